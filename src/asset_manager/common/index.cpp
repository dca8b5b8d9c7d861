#include "asset_manager/common/index.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <fstream>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/ignored_entries.hpp"
#include "asset_manager/common/index_loader.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "common/async/async_task.hpp"
#include "common/async/parallel.hpp"
#include "common/text/json_text.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;
namespace ps = path_style;

namespace {

// The entries by local path, as a map built over them in order keeps them: a later entry of
// the same path replaces an earlier one but takes the earlier one's place in the order.
// With `normal_form`, an entry is found by the normal form of its local path (an entry without
// one keeps its text, which no walked file gives). The keys are positions of entries sorted by
// their paths: over 200,000 files, 2 MB where a hash map of the paths takes 14. Views the
// entries, which must outlive it.
class EntriesByPath {
  public:
    explicit EntriesByPath(const std::vector<IndexEntry>& entries, bool normal_form = false)
        : entries_(entries), last_of_(entries.size(), kNone), taken_(entries.size(), 0) {
        if (entries.size() >= kNone)
            throw std::length_error("an index of more than 4 billion entries");
        if (normal_form)
            keep_normal_forms();
        keys_.resize(entries.size());
        std::iota(keys_.begin(), keys_.end(), std::uint32_t{0});
        std::sort(keys_.begin(), keys_.end(), [this](std::uint32_t a, std::uint32_t b) {
            const int order = key(a).compare(key(b));
            return order < 0 || (order == 0 && a < b);
        });
        // Among equal keys the first entry stands for them all, and gives up its place to the
        // last one.
        size_t kept = 0;
        for (size_t i = 0; i < keys_.size();) {
            size_t last = i;
            while (last + 1 < keys_.size() && key(keys_[last + 1]) == key(keys_[i]))
                ++last;
            last_of_[keys_[i]] = keys_[last];
            keys_[kept++] = keys_[i];
            i = last + 1;
        }
        keys_.resize(kept);
    }

    // The index of the entry of `local_path` in the entries, taken out of the map.
    std::optional<size_t> take(std::string_view local_path) {
        const auto it = std::lower_bound(
            keys_.begin(), keys_.end(), local_path,
            [this](std::uint32_t entry, std::string_view text) { return key(entry) < text; });
        if (it == keys_.end() || key(*it) != local_path || taken_[*it])
            return std::nullopt;
        taken_[*it] = 1;
        ++taken_count_;
        return last_of_[*it];
    }

    // How many entries are not taken.
    size_t left() const { return keys_.size() - taken_count_; }

    // The entries not taken, in map order.
    template <class F>
    void for_each_left(F&& f) const {
        for (size_t i = 0; i < last_of_.size(); ++i) {
            if (last_of_[i] != kNone && !taken_[i])
                f(static_cast<size_t>(last_of_[i]));
        }
    }

  private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    void keep_normal_forms() {
        for (std::uint32_t i = 0; i < entries_.size(); ++i) {
            try {
                std::string normal = normal_local_path(entries_[i].local_path);
                if (normal != entries_[i].local_path)
                    normal_forms_.emplace(i, std::move(normal));
            } catch (const fs::filesystem_error&) {
            }
        }
    }

    std::string_view key(std::uint32_t entry) const {
        if (!normal_forms_.empty()) {
            const auto it = normal_forms_.find(entry);
            if (it != normal_forms_.end())
                return it->second;
        }
        return entries_[entry].local_path;
    }

    const std::vector<IndexEntry>& entries_;
    std::vector<std::uint32_t> keys_;     // the first entry of each key, sorted by key
    std::vector<std::uint32_t> last_of_;  // by entry: for the first of a key, the last of it
    std::vector<char> taken_;             // by entry: for the first of a key, whether taken
    size_t taken_count_ = 0;
    // The keys that differ from their entries' paths.
    std::unordered_map<std::uint32_t, std::string> normal_forms_;
};

IndexEntry entry_for_file(const std::string& local_path, const std::string& version_url,
                          const fs::path& changes_dir) {
    const fs::path file = local_file_path(changes_dir, local_path);
    const auto size = fs::file_size(file);
    return IndexEntry(local_path, get_remote_path(local_path, version_url),
                      static_cast<std::int64_t>(size), calculate_checksum(file));
}

// The entries at the positions, copied or moved out of `entries`.
template <class Entries>
std::vector<IndexEntry> entries_at(Entries&& entries, const std::vector<size_t>& positions) {
    std::vector<IndexEntry> out;
    out.reserve(positions.size());
    for (const size_t position : positions) {
        if constexpr (std::is_const_v<std::remove_reference_t<Entries>>)
            out.push_back(entries[position]);
        else
            out.push_back(std::move(entries[position]));
    }
    return out;
}

// A file the index lists, found by the walk: the entry, and its relative path when that is not
// the entry's local path (one that is not in normal form). No path is copied otherwise: over
// 200,000 files, the copies alone would take 20 MB.
struct Listed {
    std::uint32_t entry;  // EntriesByPath bounds the entries' number
    ScanKind kind;
};
struct ListedFiles {
    std::vector<Listed> files;
    std::unordered_map<size_t, std::string> walked_as;  // by position in `files`

    const std::string& relative(const std::vector<IndexEntry>& entries, size_t i) const {
        const auto it = walked_as.find(i);
        return it == walked_as.end() ? entries[files[i].entry].local_path : it->second;
    }
};

// For each listed file, in walk order, whether it differs from its entry: modified when its size
// differs; when the size agrees, its SHA-1 decides. The files are looked at on all cores; a
// file's failure is met in walk order all the same.
std::vector<char> find_differing(const std::vector<IndexEntry>& entries, const ListedFiles& listed,
                                 const fs::path& path) {
    std::vector<char> differs(listed.files.size(), 0);  // not vector<bool>: threads write it
    parallel::for_each_index(
        listed.files.size(),
        [&](size_t i) {
            const IndexEntry& entry = entries[listed.files[i].entry];
            const fs::path file =
                path / ps::to_fs_path(listed.relative(entries, i), ps::PathStyle::Posix);
            // A link is followed only to a regular file: a link to a folder or to nothing is
            // not the entry's file. A folder or special file the index lists fails here.
            if (listed.files[i].kind == ScanKind::Link) {
                std::error_code ec;
                if (!fs::is_regular_file(fs::status(file, ec))) {
                    differs[i] = 1;
                    return;
                }
            }
            differs[i] = entry.is_modified(file, fs::file_size(file));
        },
        std::max(1u, std::thread::hardware_concurrency()));
    return differs;
}

// The entries at the positions, in that order, moved to the front of `entries`, which is then
// cut to them and handed over: no second list of every entry while a first download moves them
// all on. Positions out of order (a path listed twice) are moved out into a new list instead.
std::vector<IndexEntry> keep_only(std::vector<IndexEntry>&& entries,
                                  const std::vector<size_t>& positions) {
    if (!std::is_sorted(positions.begin(), positions.end()) ||
        std::adjacent_find(positions.begin(), positions.end()) != positions.end()) {
        return entries_at(entries, positions);
    }
    // Ascending: each entry moves down to a place already read, never over one still to come.
    for (size_t k = 0; k < positions.size(); ++k) {
        if (positions[k] != k)
            entries[k] = std::move(entries[positions[k]]);
    }
    entries.resize(positions.size());
    return std::move(entries);
}

}  // namespace

Index::ChangePositions Index::find_change_positions(const fs::path& path,
                                                    const IgnoreRules& ignore_rules,
                                                    path_style::PathStyle style,
                                                    std::stop_token stop) const {
    EntriesByPath by_path(entries, true);
    const IgnoredEntries ignored = ignore_rules.ignored_entries(path, style, stop);

    ListedFiles listed;
    std::vector<std::string> added;
    scantree(path, [&](const ScanEntry& found) {
        if (stop.stop_requested())
            throw TaskCancelled();
        if (found.kind == ScanKind::Folder)
            return !ignored.covers(found.relative);
        if (ignored.covers(found.relative))
            return false;
        // The walk's relative path is in normal form already, unless a name holds a backslash:
        // an index's backslash separates names, so such a file stands for no entry.
        const bool stands_for_entry = found.relative.find('\\') == std::string::npos;
        const auto entry =
            stands_for_entry ? by_path.take(found.relative) : std::optional<size_t>();
        if (!entry) {
            added.push_back(found.relative);
            return false;
        }
        if (found.relative != entries[*entry].local_path)
            listed.walked_as.emplace(listed.files.size(), found.relative);
        listed.files.push_back({static_cast<std::uint32_t>(*entry), found.kind});
        return false;
    });

    const std::vector<char> differs = find_differing(entries, listed, path);

    ChangePositions changes;
    changes.added = std::move(added);
    for (size_t i = 0; i < listed.files.size(); ++i) {
        if (differs[i])
            changes.modified.push_back(listed.files[i].entry);
    }
    changes.deleted.reserve(by_path.left());
    by_path.for_each_left([&](size_t entry) { changes.deleted.push_back(entry); });
    return changes;
}

Changes Index::find_changes(const fs::path& path, const IgnoreRules& ignore_rules,
                            path_style::PathStyle style, std::stop_token stop) const& {
    ChangePositions found = find_change_positions(path, ignore_rules, style, stop);
    Changes changes;
    changes.added = std::move(found.added);
    changes.modified = entries_at(entries, found.modified);
    changes.deleted = entries_at(entries, found.deleted);
    return changes;
}

Changes Index::find_changes(const fs::path& path, const IgnoreRules& ignore_rules,
                            path_style::PathStyle style, std::stop_token stop) && {
    ChangePositions found = find_change_positions(path, ignore_rules, style, stop);
    Changes changes;
    changes.added = std::move(found.added);
    changes.modified = entries_at(entries, found.modified);  // moved out first: not among these
    changes.deleted = keep_only(std::move(entries), found.deleted);
    entries = {};
    return changes;
}

namespace {

// The file an entry names, as check_local_paths compares them: its normal form, case folded as
// `style` compares names, "/" between names; a view of the entry's own path where that is it
// already, else kept in `own`. Throws IndexPathError for an entry that names no file of the
// folder or one in the metadata folder.
std::string_view file_key(const IndexEntry& entry, path_style::PathStyle style,
                          std::string_view metadata, std::deque<std::string>& own) {
    std::string key;
    try {
        key = ps::fold_case(normal_local_path(entry.local_path), style);
    } catch (const fs::filesystem_error&) {
        throw IndexPathError("the index path \"" + entry.local_path +
                             "\" names no file inside the asset folder");
    }
    std::replace(key.begin(), key.end(), '\\', '/');
    if (key == metadata || (key.starts_with(metadata) && key[metadata.size()] == '/')) {
        throw IndexPathError("the index path \"" + entry.local_path +
                             "\" lies in the metadata folder .jir");
    }
    if (key == entry.local_path)
        return entry.local_path;
    return own.emplace_back(std::move(key));
}

}  // namespace

void Index::check_local_paths(path_style::PathStyle style) const {
    const std::string metadata = ps::fold_case(JIR_DIR_NAME, style);
    // Each entry's key, with its position: sorted, equal keys stand side by side. Views of the
    // entries' paths, so that a large index is not copied to be checked.
    std::deque<std::string> own;
    std::vector<std::pair<std::string_view, size_t>> keys;
    keys.reserve(entries.size());
    std::exception_ptr refusal;  // of the first entry refused by itself; later ones do not count
    for (size_t i = 0; i < entries.size() && !refusal; ++i) {
        try {
            keys.emplace_back(file_key(entries[i], style, metadata, own), i);
        } catch (const IndexPathError&) {
            refusal = std::current_exception();
        }
    }
    std::sort(keys.begin(), keys.end());
    // The first entry, in index order, that names the file of an earlier one.
    std::optional<size_t> repeated;
    for (size_t k = 1; k < keys.size(); ++k) {
        const bool second_of_its_key =
            keys[k].first == keys[k - 1].first && (k == 1 || keys[k - 2].first != keys[k].first);
        if (second_of_its_key && (!repeated || keys[k].second < *repeated))
            repeated = keys[k].second;
    }
    if (repeated) {
        throw IndexPathError("the index path \"" + entries[*repeated].local_path +
                             "\" names the same file as an earlier entry");
    }
    if (refusal)
        std::rethrow_exception(refusal);
}

void Index::apply_changes(const Changes& changes, const std::string& new_version_url,
                          const fs::path& changes_dir) {
    EntriesByPath by_path(entries);
    std::vector<IndexEntry> updated;
    for (const auto& local_path : changes.added)
        updated.push_back(entry_for_file(local_path, new_version_url, changes_dir));
    auto take = [&](const IndexEntry& entry) {
        if (!by_path.take(entry.local_path))
            throw MissingIndexEntryError("'" + entry.local_path + "'");
    };
    for (const auto& entry : changes.modified) {
        take(entry);
        updated.push_back(entry_for_file(entry.local_path, new_version_url, changes_dir));
    }
    for (const auto& entry : changes.deleted)
        take(entry);
    by_path.for_each_left([&](size_t entry) { updated.push_back(entries[entry]); });

    version_url = new_version_url;
    entries = std::move(updated);
}

std::optional<IndexEntry> Index::get_entry(std::string_view local_path) const {
    for (const auto& entry : entries) {
        if (entry.local_path == local_path)
            return entry;
    }
    return std::nullopt;
}

std::optional<IndexEntry> Index::get_ignore_rules_entry() const {
    return get_entry(JIR_IGNORE_NAME);
}

Index Index::loads_streamed(std::string_view text) {
    IndexLoader loader;
    loader.feed(text);
    return loader.finish();
}

void Index::dump_streamed(std::ostream& out) const {
    using utils::Json;
    // The members of the index without its entries, sorted as record texts sort keys; the
    // entries are written in their place one at a time.
    const Json rest = schema().dump(Index(asset_name, version_url));
    std::vector<Json::const_iterator> members;
    for (auto it = rest.begin(); it != rest.end(); ++it)
        members.push_back(it);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.key() < b.key(); });
    out << '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            out << ", ";
        out << json_text::quote(members[i].key()) << ": ";
        if (members[i].key() != "entries") {
            out << json_text::record_form(members[i].value());
            continue;
        }
        out << '[';
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (e > 0)
                out << ", ";
            out << json_text::record_form(entries[e].dump());
        }
        out << ']';
    }
    out << '}';
}

void Index::dump_to_file_path_streamed(const fs::path& path) const {
    std::ofstream out;
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out.open(path, std::ios::binary | std::ios::trunc);
    dump_streamed(out);
    out.close();
}

const utils::CustomSchema<Index>& Index::schema() {
    using utils::field;
    static const utils::CustomSchema<Index> schema({
        field("asset_name", &Index::asset_name).required(),
        field<utils::UrlField>("version_url", &Index::version_url).required(),
        field("entries", &Index::entries).required(),
    });
    return schema;
}

}  // namespace orx::asset_manager
