#include "asset_manager/common/ignore_pattern.hpp"

#include <system_error>
#include <unordered_set>

#include "asset_manager/common/index_utils.hpp"
#include "common/async/async_task.hpp"
#include "common/files/file_search.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;
namespace ps = path_style;

namespace {

[[noreturn]] void refuse(std::string_view text, const char* reason) {
    // The pattern comes from a file: a NUL would end the message early wherever it is shown.
    std::string shown;
    for (char c : text)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw InvalidPatternError("Invalid ignore pattern '" + shown + "': " + reason);
}

// An entry selected by the components so far.
struct Selected {
    std::string relative;  // names joined by "/"; "" is the folder itself
    fs::path path;
    bool is_folder;  // a real folder, not a link to one
};

std::string joined(const std::string& relative, std::string_view name) {
    return relative.empty() ? std::string(name) : relative + "/" + std::string(name);
}

bool is_real_folder(fs::file_status status) {
    return fs::is_directory(status) && !fs::is_symlink(status);
}

}  // namespace

IgnorePattern::IgnorePattern(std::string_view text, ps::PathStyle style) : style_(style) {
    if (text.empty())
        refuse(text, "empty pattern");
    if (text.find('\0') != std::string_view::npos)
        refuse(text, "NUL character");
    if (ps::is_absolute(text, style) || !ps::drive_prefix(text, style).empty())
        refuse(text, "absolute pattern");
    components_ = ps::components(text, style);
    if (components_.empty())
        refuse(text, "no name to match");
    for (const auto& component : components_) {
        if (component != "**" && component.find("**") != std::string::npos)
            refuse(text, "'**' can only be an entire path component");
    }
}

namespace {

void check_stop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw TaskCancelled();
}

// What one component of a pattern selects, each entry once (by `style`'s case rules).
struct NextSelection {
    ps::PathStyle style;
    bool last = false;  // only the last component selects what is not a folder
    std::vector<Selected> entries;
    std::unordered_set<std::string> seen;

    // False when the entry had been selected already.
    bool add(std::string relative, fs::path path, bool is_folder) {
        if (!last && !is_folder)
            return false;
        if (!seen.insert(ps::fold_case(relative, style)).second)
            return false;
        entries.push_back({std::move(relative), std::move(path), is_folder});
        return true;
    }
};

// "**": every base, and every folder at any depth below one.
void select_any_depth(const std::vector<Selected>& current, NextSelection& next,
                      const std::stop_token& stop) {
    // Every base is selected first; each walk then stops at a folder selected already (a base
    // walked on its own turn, or a folder another walk has entered), so each folder is entered
    // once however many bases lie above it.
    for (const auto& base : current)
        next.add(base.relative, base.path, true);
    for (const auto& base : current) {
        try {
            scantree(
                base.path,
                [&](const ScanEntry& entry) {
                    check_stop(stop);
                    return entry.kind == ScanKind::Folder &&
                           next.add(joined(base.relative, entry.relative), entry.path, true);
                },
                ScanErrors::Skip);
        } catch (const fs::filesystem_error&) {
            // a folder that cannot be listed has no folders to select below it
        }
    }
}

// A name with wildcards: the entries of the base that match it.
void select_matching(const Selected& base, const std::string& component, NextSelection& next) {
    std::error_code ec;
    for (fs::directory_iterator it(base.path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = ps::from_fs_path(it->path().filename());
        if (!file_search::match_name(name, component, next.style))
            continue;
        const bool is_folder = !it->is_symlink() && it->is_directory();
        next.add(joined(base.relative, name), it->path(), is_folder);
    }
}

// A name as written: the file system decides whether it exists (in any case where names ignore
// case), and the selection keeps the pattern's spelling.
void select_named(const Selected& base, const std::string& component, NextSelection& next) {
    fs::path path = base.path / ps::to_fs_path(component, next.style);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return;
    next.add(joined(base.relative, component), std::move(path), is_real_folder(status));
}

}  // namespace

void IgnorePattern::select(const fs::path& folder, IgnoredEntries& out,
                           std::stop_token stop) const {
    std::vector<Selected> current{{"", folder, true}};
    for (size_t i = 0; i < components_.size(); ++i) {
        check_stop(stop);
        const std::string& component = components_[i];
        NextSelection next{style_, i + 1 == components_.size(), {}, {}};
        if (component == "**") {
            select_any_depth(current, next, stop);
        } else if (component != "..") {  // nothing above the folder is selected
            for (const auto& base : current) {
                check_stop(stop);
                if (file_search::has_magic(component))
                    select_matching(base, component, next);
                else
                    select_named(base, component, next);
            }
        }
        current = std::move(next.entries);
    }
    for (const auto& selected : current) {
        if (selected.is_folder)
            out.add_folder(selected.relative);
        else
            out.add_entry(selected.relative);
    }
}

}  // namespace orx::asset_manager
