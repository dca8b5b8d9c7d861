// The index of one version of an asset: every file with where it lies, where the service stores
// its content, its size and SHA-1. Stored as ".jir/index.json" in the asset folder and compared
// with the folder to find what changed. A value; not shared between threads while it changes
// (find_changes uses threads of its own inside the call).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/index_entry.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager {

// apply_changes met a modified or deleted entry whose local path the index does not hold.
struct MissingIndexEntryError : std::out_of_range {
    using std::out_of_range::out_of_range;
};

// An index whose local paths do not name distinct files of its asset folder.
struct IndexPathError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class Index : public utils::Record<Index> {
  public:
    Index() = default;
    Index(std::string asset_name_, std::string version_url_, std::vector<IndexEntry> entries_ = {})
        : asset_name(std::move(asset_name_)),
          version_url(std::move(version_url_)),
          entries(std::move(entries_)) {}

    std::string asset_name;
    std::string version_url;          // the `url` of the version described
    std::vector<IndexEntry> entries;  // in the service's order

    // Compares the index with the asset folder at `path`, leaving out what the rules ignore.
    // Added: local paths of files the index lacks, in walk order; modified: entries whose file
    // differs in size or SHA-1 (checksums only where sizes agree, computed on all cores);
    // deleted: entries without a file, in index order. A local path compares in its normal form
    // (normal_local_path), with case, on every system; a local file whose name holds a backslash
    // stands for no entry (its local path keeps the backslash). A link the index lists counts as
    // modified unless it leads to a regular file (whose content is compared); nothing is read
    // through a link to a folder or to nothing. Ignored paths compare as `style` compares paths.
    // Throws std::filesystem::filesystem_error when the folder cannot be walked or a file cannot be
    // read, InvalidPatternError for an invalid ignore pattern, TaskCancelled once `stop` is
    // requested (checked while the rules are matched and the folder is walked); nothing is
    // returned then.
    Changes find_changes(const std::filesystem::path& path, const IgnoreRules& ignore_rules,
                         path_style::PathStyle style = path_style::host_path_style(),
                         std::stop_token stop = {}) const&;
    // The same, with the modified and deleted entries moved out of the index instead of copied
    // (a first download would otherwise hold every entry twice). The index is used up.
    Changes find_changes(const std::filesystem::path& path, const IgnoreRules& ignore_rules,
                         path_style::PathStyle style = path_style::host_path_style(),
                         std::stop_token stop = {}) &&;

    // Checks that every entry names its own file of the asset folder, outside the metadata
    // folder ".jir": each local path must have a normal form (normal_local_path), must not lie
    // in or be ".jir" (by `style`'s case rules), and no two entries may give the same normal
    // form (again by `style`'s case rules: "a/b", "a//b", "./a\b" are one file, and "A/b" is
    // too where names compare without case). Throws IndexPathError naming the first entry that
    // fails.
    void check_local_paths(path_style::PathStyle style = path_style::host_path_style()) const;

    // Makes the index describe a new version: the files changed by `changes`, new and changed
    // ones read from `changes_dir` (their entries name `version_url`), the others unchanged.
    // All or nothing: on MissingIndexEntryError or std::filesystem::filesystem_error the index
    // is left as it was.
    void apply_changes(const Changes& changes, const std::string& version_url,
                       const std::filesystem::path& changes_dir);

    // The first entry whose local path is exactly `local_path`.
    std::optional<IndexEntry> get_entry(std::string_view local_path) const;
    // The entry of the ignore file ".jirignore".
    std::optional<IndexEntry> get_ignore_rules_entry() const;

    // As loads(), with the same errors, but each entry is loaded as soon as the parser has read
    // it: the index never exists as one JSON tree, which takes several times the text's size.
    // Throws utils::JsonDecodeError or utils::ValidationError. (IndexLoader reads a text that
    // comes in pieces.)
    static Index loads_streamed(std::string_view text);
    // Writes exactly the text of dumps(), entry by entry, without building it first.
    void dump_streamed(std::ostream& out) const;
    // As dump_to_file_path(): creates or empties the file and writes dumps() into it, here
    // entry by entry. Throws std::ios_base::failure.
    void dump_to_file_path_streamed(const std::filesystem::path& path) const;

    static const utils::CustomSchema<Index>& schema();

  private:
    // What find_changes finds: the added local paths, and the positions in `entries` of the
    // modified and of the deleted entries, in the order find_changes gives them.
    struct ChangePositions {
        std::vector<std::string> added;
        std::vector<std::size_t> modified;
        std::vector<std::size_t> deleted;
    };
    ChangePositions find_change_positions(const std::filesystem::path& path,
                                          const IgnoreRules& ignore_rules,
                                          path_style::PathStyle style, std::stop_token stop) const;
};

}  // namespace orx::asset_manager
