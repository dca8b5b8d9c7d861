#include "asset_manager/common/index.hpp"

#include <algorithm>
#include <deque>
#include <fstream>
#include <set>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/ignored_entries.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "common/async/async_task.hpp"
#include "common/async/parallel.hpp"
#include "common/text/json_text.hpp"
#include "utils/records/json_list_stream.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;
namespace ps = path_style;

namespace {

// The entries by local path, as a map built over them in order keeps them: a later entry of
// the same path replaces an earlier one but takes the earlier one's place in the order.
// With `normal_form`, an entry is found by the normal form of its local path (an entry without
// one keeps its text, which no walked file gives).
class EntriesByPath {
  public:
    explicit EntriesByPath(const std::vector<IndexEntry>& entries, bool normal_form = false) {
        slot_of_.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            std::string_view key = entries[i].local_path;
            if (normal_form) {
                try {
                    std::string normal = normal_local_path(key);
                    if (normal != key)
                        key = normal_forms_.emplace_back(std::move(normal));
                } catch (const fs::filesystem_error&) {
                }
            }
            auto [it, inserted] = slot_of_.try_emplace(key, slots_.size());
            if (inserted)
                slots_.push_back({i, false});
            else
                slots_[it->second].entry = i;
        }
    }

    // The index of the entry of `local_path` in the entries, taken out of the map.
    std::optional<size_t> take(std::string_view local_path) {
        auto it = slot_of_.find(local_path);
        if (it == slot_of_.end() || slots_[it->second].taken)
            return std::nullopt;
        slots_[it->second].taken = true;
        return slots_[it->second].entry;
    }

    // How many entries are not taken.
    size_t left() const {
        return static_cast<size_t>(
            std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.taken; }));
    }

    // The entries not taken, in map order.
    template <class F>
    void for_each_left(F&& f) const {
        for (const auto& slot : slots_) {
            if (!slot.taken)
                f(slot.entry);
        }
    }

  private:
    struct Slot {
        size_t entry;
        bool taken;
    };
    // Keys view the entries' own local paths: no copy of 20,000 paths.
    std::unordered_map<std::string_view, size_t> slot_of_;
    std::deque<std::string> normal_forms_;  // the keys that differ from their entries' paths
    std::vector<Slot> slots_;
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

// A file the index lists, found by the walk. The path stays relative and plain text: a path
// object also holds its parsed components, ten times the memory over 20,000 files.
struct Listed {
    size_t entry;
    std::string relative;
    ScanKind kind;
};

// For each listed file, in walk order, whether it differs from its entry: modified when its size
// differs; when the size agrees, its SHA-1 decides. The files are looked at on all cores; a
// file's failure is met in walk order all the same.
std::vector<char> find_differing(const std::vector<IndexEntry>& entries,
                                 const std::vector<Listed>& listed, const fs::path& path) {
    std::vector<char> differs(listed.size(), 0);  // not vector<bool>: threads write it
    parallel::for_each_index(
        listed.size(),
        [&](size_t i) {
            const IndexEntry& entry = entries[listed[i].entry];
            const fs::path file = path / ps::to_fs_path(listed[i].relative, ps::PathStyle::Posix);
            // A link is followed only to a regular file: a link to a folder or to nothing is
            // not the entry's file. A folder or special file the index lists fails here.
            if (listed[i].kind == ScanKind::Link) {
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

// The change set of the positions found, its entries copied from (or moved out of) `entries`.
template <class Found, class Entries>
Changes changes_at(Found& found, Entries&& entries) {
    Changes changes;
    changes.added = std::move(found.added);
    changes.modified = entries_at(entries, found.modified);
    changes.deleted = entries_at(entries, found.deleted);
    return changes;
}

}  // namespace

Index::ChangePositions Index::find_change_positions(const fs::path& path,
                                                    const IgnoreRules& ignore_rules,
                                                    path_style::PathStyle style,
                                                    std::stop_token stop) const {
    EntriesByPath by_path(entries, true);
    const IgnoredEntries ignored = ignore_rules.ignored_entries(path, style, stop);

    std::vector<Listed> listed;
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
        if (entry)
            listed.push_back({*entry, found.relative, found.kind});
        else
            added.push_back(found.relative);
        return false;
    });

    const std::vector<char> differs = find_differing(entries, listed, path);

    ChangePositions changes;
    changes.added = std::move(added);
    for (size_t i = 0; i < listed.size(); ++i) {
        if (differs[i])
            changes.modified.push_back(listed[i].entry);
    }
    changes.deleted.reserve(by_path.left());
    by_path.for_each_left([&](size_t entry) { changes.deleted.push_back(entry); });
    return changes;
}

Changes Index::find_changes(const fs::path& path, const IgnoreRules& ignore_rules,
                            path_style::PathStyle style, std::stop_token stop) const& {
    ChangePositions found = find_change_positions(path, ignore_rules, style, stop);
    return changes_at(found, entries);
}

Changes Index::find_changes(const fs::path& path, const IgnoreRules& ignore_rules,
                            path_style::PathStyle style, std::stop_token stop) && {
    ChangePositions found = find_change_positions(path, ignore_rules, style, stop);
    Changes changes = changes_at(found, entries);
    entries = {};
    return changes;
}

void Index::check_local_paths(path_style::PathStyle style) const {
    const std::string metadata = ps::fold_case(JIR_DIR_NAME, style);
    std::set<std::string> seen;
    for (const IndexEntry& entry : entries) {
        std::string normal;
        try {
            normal = normal_local_path(entry.local_path);
        } catch (const fs::filesystem_error&) {
            throw IndexPathError("the index path \"" + entry.local_path +
                                 "\" names no file inside the asset folder");
        }
        std::string key = ps::fold_case(normal, style);
        std::replace(key.begin(), key.end(), '\\', '/');
        if (key == metadata || key.starts_with(metadata + "/")) {
            throw IndexPathError("the index path \"" + entry.local_path +
                                 "\" lies in the metadata folder .jir");
        }
        if (!seen.insert(std::move(key)).second) {
            throw IndexPathError("the index path \"" + entry.local_path +
                                 "\" names the same file as an earlier entry");
        }
    }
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
    using utils::Json;
    constexpr std::string_view kEntriesKey = "entries";
    // The entries and their refusals, as the list field would collect them from a tree.
    std::vector<IndexEntry> loaded;
    // Reserved, so that the entries are not moved and doubled as they arrive. Every entry is an
    // object of four members: the text's opening braces bound their number (names may hold
    // more), and so does its length (a text of braces alone reserves nothing much).
    constexpr std::size_t kShortestEntry =
        std::string_view(R"({"checksum":"","local_path":"","remote_path":"","size":0})").size();
    loaded.reserve(std::min(static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')),
                            text.size() / kShortestEntry));
    Json entry_errors = Json::object();
    std::size_t position = 0;
    const utils::StreamedList list{
        kEntriesKey,
        [&] {
            loaded.clear();
            entry_errors = Json::object();
            position = 0;
        },
        [&](Json&& element) {
            Json errors = Json::object();
            IndexEntry entry = IndexEntry::schema().load_collecting(element, errors);
            if (errors.empty())
                loaded.push_back(std::move(entry));
            else
                entry_errors[std::to_string(position)] = std::move(errors);
            ++position;
        },
    };
    // The rest of the index loads through the schema as ever, its entries an empty list here.
    const Json rest = utils::parse_json_text_streaming_list(text, list);
    Json errors = Json::object();
    Index index = schema().load_collecting(rest, errors);
    if (!entry_errors.empty())
        errors[std::string(kEntriesKey)] = std::move(entry_errors);
    if (!errors.empty())
        throw utils::ValidationError(std::move(errors));
    index.entries = std::move(loaded);
    return index;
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
