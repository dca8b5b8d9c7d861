/*
 * Finds paths by wildcard pattern, working on one component at a time. Searcher::iglob splits off
 * the last component, calls itself for the folder part while that still holds wildcards, and runs
 * in_dir on each folder it gets back. There the component is handled by recursion, a filtered
 * listing or a plain existence test. Names travel back through emit callbacks, which put folder
 * names in front of them, until search collects the paths. File system errors are not reported;
 * they leave a listing shorter or a test false.
 */
#include "common/files/file_search.hpp"

#include "common/text/utf8.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace orx::file_search {

namespace fs = std::filesystem;
namespace ps = path_style;

bool has_magic(std::string_view text) {
    return text.find_first_of("*?[") != std::string_view::npos;
}

namespace {

struct Range {
    char32_t lo, hi;
};

enum class Kind { Literal, Any, Star, Set };

struct Token {
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges = {};
};

// The set that opens at p[i - 1] ("["): added to the tokens, and the position after its "]"
// returned. Without a closing "]" the "[" is a literal.
size_t compile_set(const std::u32string& p, size_t i, std::vector<Token>& tokens) {
    // The first pass only looks for the closing bracket, stepping over a leading "!" and then one
    // "]", since a "]" in that place is a member. For "[]a]" the set ends at the second "]" and
    // holds "]" and "a".
    const size_t n = p.size();
    size_t j = i;
    if (j < n && p[j] == U'!')
        ++j;
    if (j < n && p[j] == U']')
        ++j;
    while (j < n && p[j] != U']')
        ++j;
    if (j >= n) {
        // Returning i unchanged lets the text after the bracket be compiled as ordinary pattern
        // text: "[ab" gives three literals.
        tokens.push_back({Kind::Literal, U'['});
        return i;
    }
    Token set{Kind::Set};
    size_t k = i;
    if (p[k] == U'!') {
        set.negated = true;
        ++k;
    }
    // A "]" right after the opening (or "!") is a member; "-" between two members makes a range,
    // elsewhere it is a member; reversed ranges hold nothing.
    bool first = true;
    while (k < j) {
        char32_t lo = p[k];
        if (!first && lo == U']')
            break;
        first = false;
        // The upper end of a range must lie before the closing bracket. In "[a-c]" it does and one
        // range is stored; in "[a-]" it does not, so "a" and "-" are stored as two members.
        if (k + 2 < j && p[k + 1] == U'-') {
            char32_t hi = p[k + 2];
            if (lo <= hi)
                set.ranges.push_back({lo, hi});
            k += 3;
        } else {
            set.ranges.push_back({lo, lo});
            ++k;
        }
    }
    tokens.push_back(std::move(set));
    return j + 1;
}

std::vector<Token> compile(const std::u32string& p) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < p.size()) {
        char32_t c = p[i++];
        if (c == U'*') {
            // A run of "*" collapses into one Star, so a "**" that is compiled here matches just
            // as "*" does.
            if (tokens.empty() || tokens.back().kind != Kind::Star)
                tokens.push_back({Kind::Star});
        } else if (c == U'?') {
            tokens.push_back({Kind::Any});
        } else if (c == U'[') {
            i = compile_set(p, i, tokens);
        } else {
            tokens.push_back({Kind::Literal, c});
        }
    }
    return tokens;
}

bool token_matches(const Token& t, char32_t c) {
    switch (t.kind) {
        case Kind::Literal:
            return t.ch == c;
        case Kind::Any:
            return true;
        case Kind::Set:
            // An empty set such as "[z-a]" matches no character, and its negation "[!z-a]" matches
            // every one.
            return std::any_of(t.ranges.begin(), t.ranges.end(),
                               [c](const Range& r) { return c >= r.lo && c <= r.hi; }) != t.negated;
        case Kind::Star:
            break;
    }
    return false;
}

// Greedy matching with one point of return. A star first takes nothing; on a later mismatch the
// latest star takes one character more and matching resumes behind it. For "*ab" on "aab", "b"
// fails at index 1, the star takes the first "a", and "ab" then fits the rest. Earlier stars need
// no retry, because a later star can absorb whatever they would have taken.
bool match_tokens(const std::vector<Token>& tokens, const std::u32string& s) {
    size_t ti = 0, si = 0;
    std::optional<size_t> star_ti;
    size_t star_si = 0;
    while (si < s.size()) {
        if (ti < tokens.size() && tokens[ti].kind == Kind::Star) {
            star_ti = ti++;
            star_si = si;
        } else if (ti < tokens.size() && token_matches(tokens[ti], s[si])) {
            ++ti;
            ++si;
        } else if (star_ti) {
            ti = *star_ti + 1;
            si = ++star_si;
        } else {
            return false;
        }
    }
    // Once the name is used up, only stars may be left, as they alone match nothing.
    while (ti < tokens.size() && tokens[ti].kind == Kind::Star)
        ++ti;
    return ti == tokens.size();
}

bool is_hidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

struct DirEntry {
    std::string name;
    bool is_dir;  // after following links
    bool is_link;
};

// A folder that cannot be opened gives an empty list, just as an empty folder does. An empty `dir`
// means the current folder, since a pattern like "*.c" has no folder text.
std::vector<DirEntry> list_dir(const std::string& dir, bool dironly, PathStyle style) {
    std::vector<DirEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : ps::to_fs_path(dir, style), ec);
    if (ec)
        return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code ec2;
        // This follows links, so a link to a folder passes the dironly filter. A dangling link
        // does not, as it counts as no folder.
        bool is_dir = it->is_directory(ec2);
        if (dironly && !is_dir)
            continue;
        bool is_link = it->is_symlink(ec2);
        out.push_back({ps::from_fs_path(it->path().filename()), is_dir, is_link});
    }
    return out;
}

// Looks at a link itself rather than its target, so a dangling link counts as existing.
bool lexists(const std::string& path, PathStyle style) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(ps::to_fs_path(path, style), ec));
}

bool isdir(const std::string& path, PathStyle style) {
    std::error_code ec;
    return fs::is_directory(
        fs::status(path.empty() ? fs::path(".") : ps::to_fs_path(path, style), ec));
}

using Emit = std::function<void(std::string)>;

class Searcher {
  public:
    Searcher(bool recursive, PathStyle style) : recursive_(recursive), style_(style) {}

    void iglob(const std::string& pattern, bool dironly, const Emit& emit) {
        auto [dirname, basename] = ps::split(pattern, style_);
        if (!has_magic(pattern)) {
            if (!basename.empty()) {
                if (lexists(pattern, style_))
                    emit(pattern);
            } else if (isdir(dirname, style_)) {
                emit(pattern);
            }
            return;
        }
        // Only a component that is exactly "**" recurses; "a**" goes through glob1 and matches
        // like "a*".
        const bool recursive_part = recursive_ && basename == "**";
        if (dirname.empty()) {
            in_dir("", basename, dironly, recursive_part, emit);
            return;
        }
        std::vector<std::string> dirs;
        // A Windows pattern that is all prefix, such as "\\*\s", splits into itself and an empty
        // name. Without the comparison with `pattern` the call would repeat itself forever.
        if (dirname != pattern && has_magic(dirname)) {
            iglob(dirname, true, [&](std::string d) { dirs.push_back(std::move(d)); });
        } else {
            dirs.push_back(dirname);
        }
        for (const auto& dir : dirs) {
            in_dir(dir, basename, dironly, recursive_part,
                   [&](const std::string& name) { emit(ps::join(dir, name, style_)); });
        }
    }

  private:
    void in_dir(const std::string& dir, const std::string& basename, bool dironly,
                bool recursive_part, const Emit& emit) {
        if (recursive_part) {
            // The empty name stands for the folder itself. Joined to "src" it gives "src/", and a
            // next component "x" joined to that gives "src/x" with a single separator.
            emit("");
            std::vector<fs::path> chain;
            std::error_code ec;
            fs::path root = dir.empty() ? fs::path(".") : ps::to_fs_path(dir, style_);
            // Link targets are compared with the chain in resolved form, so the root is resolved
            // too; the path as given takes its place if that fails.
            fs::path canonical = fs::canonical(root, ec);
            chain.push_back(ec ? root : canonical);
            rlistdir(dir, dironly, chain, emit);
        } else if (has_magic(basename)) {
            glob1(dir, basename, dironly, emit);
        } else if (basename.empty()) {
            if (isdir(dir, style_))
                emit("");
        } else if (lexists(ps::join(dir, basename, style_), style_)) {
            emit(basename);
        }
    }

    void glob1(const std::string& dir, const std::string& pattern, bool dironly, const Emit& emit) {
        // Only a literal leading dot asks for hidden names: "[.]x" does not begin with one, so it
        // never finds ".x".
        const bool allow_hidden = is_hidden(pattern);
        const auto tokens = compile(utf8::to_code_points(ps::fold_case(pattern, style_)));
        for (auto& entry : list_dir(dir, dironly, style_)) {
            if (!allow_hidden && is_hidden(entry.name))
                continue;
            // Folded text serves the comparison only; the name is emitted in its own spelling.
            if (match_tokens(tokens, utf8::to_code_points(ps::fold_case(entry.name, style_)))) {
                emit(std::move(entry.name));
            }
        }
    }

    // Every non-hidden entry below `dir`, relative to it, each folder followed at once by its
    // own contents. `chain` holds the resolved folders from the search root down to `dir`.
    void rlistdir(const std::string& dir, bool dironly, std::vector<fs::path>& chain,
                  const Emit& emit) {
        for (const auto& entry : list_dir(dir, dironly, style_)) {
            if (is_hidden(entry.name))
                continue;
            if (!entry.is_dir) {
                emit(entry.name);
                continue;
            }
            std::string path = dir.empty() ? entry.name : ps::join(dir, entry.name, style_);
            // The chain's last folder is already resolved, so adding the name of a plain folder
            // keeps it so without asking the file system again.
            fs::path resolved = chain.back() / ps::to_fs_path(entry.name, style_);
            if (entry.is_link) {
                std::error_code ec;
                resolved = fs::canonical(ps::to_fs_path(path, style_), ec);
                bool cycle = static_cast<bool>(ec);
                // With the chain /t/a, /t/a/b, a link in b that leads to /t/a is a cycle, while
                // one to /t/c is entered. A link that cannot be resolved is treated as a cycle as
                // well.
                for (const auto& ancestor : chain)
                    cycle = cycle || ancestor == resolved;
                if (cycle) {
                    // A link back up is a name like any other, but as a folder to search in it
                    // would only repeat what is being searched already.
                    if (!dironly)
                        emit(entry.name);
                    continue;
                }
            }
            emit(entry.name);
            // The push and the pop must stay paired around the call: a folder left in the chain
            // would make links to it from its siblings look like cycles.
            chain.push_back(resolved);
            rlistdir(path, dironly, chain,
                     [&](const std::string& sub) { emit(ps::join(entry.name, sub, style_)); });
            chain.pop_back();
        }
    }

    bool recursive_;
    PathStyle style_;
};

}  // namespace

bool match_name(std::string_view name, std::string_view pattern, PathStyle style) {
    return match_tokens(compile(utf8::to_code_points(ps::fold_case(pattern, style))),
                        utf8::to_code_points(ps::fold_case(name, style)));
}

std::vector<std::string> search(std::string_view pattern, bool recursive, PathStyle style) {
    std::vector<std::string> out;
    Searcher(recursive, style).iglob(std::string(pattern), false, [&](std::string path) {
        out.push_back(std::move(path));
    });
    return out;
}

}  // namespace orx::file_search
