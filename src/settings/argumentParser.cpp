/*
 * Turns a command line into option values and leftover arguments, and lays out the usage and help
 * texts. parse_known_args first classifies the arguments before "--" as known option, unknown
 * option or plain value. Then it walks them in order: take_actions collects an option with its
 * value, apply converts and stores it, and the rest goes to the extras. Defaults given as text are
 * converted last. Help, version and syntax errors leave by throwing ArgumentParserExit, which the
 * caller must catch.
 */
#include "settings/argumentParser.hpp"
#include "common/text/strings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <set>

#include <fmt/format.h>

namespace orx::agent {
namespace {

bool takes_value(const ArgumentParser::Option& option) {
    return option.kind == ArgumentParser::Kind::Text ||
           option.kind == ArgumentParser::Kind::Integer;
}

std::string metavar(const ArgumentParser::Option& option) {
    return text::to_upper(option.dest);
}

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// "-5", "-12", "-.5", "-1.5": negative numbers are values, never options.
bool looks_like_negative_number(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    std::string_view rest(arg.data() + 1, arg.size() - 1);
    auto all_digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    if (all_digits(rest))
        return true;
    auto dot = rest.find('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view before = rest.substr(0, dot);
    // The part before the dot may be empty, but digits must follow it: "-.5" is a number and "-5."
    // is not.
    return (before.empty() || all_digits(before)) && all_digits(rest.substr(dot + 1));
}

// An integer as typed: blanks around it, an optional sign, digits with single "_" between them.
std::optional<int> parse_int(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    // Only the digits are collected, since from_chars takes neither "_" nor "+". " 1_000 " becomes
    // 1000, while "_1", "1__0" and "1_" are refused because a "_" must stand between digits.
    std::string digits;
    bool negative = false;
    size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool last_was_digit = false;
    for (; i < end; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            last_was_digit = true;
        } else if (c == '_' && last_was_digit) {
            last_was_digit = false;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty() || !last_was_digit)
        return std::nullopt;
    // Read without the sign into the wider type, so that 2147483648 can still be negated to the
    // smallest int. More digits than long long holds make from_chars report an error.
    long long value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

// Greedy wrap at blanks after collapsing every whitespace run into one blank; a word longer
// than the width is cut.
std::vector<std::string> wrap(const std::string& text, size_t width) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_blank(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));

    // With a width of 0 the cutting loop below would erase nothing and never end.
    width = std::max<size_t>(width, 1);
    std::vector<std::string> lines;
    std::string line;
    // At width 5, "aa bb cccccc" gives "aa bb", "ccccc" and "c": the first two words with their
    // blank fill the line exactly, and the rest of a cut word stays open for the words after it.
    for (std::string& w : words) {
        if (!line.empty() && line.size() + 1 + w.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty())
            line += ' ';
        line += w;
        while (line.size() > width) {
            lines.push_back(line.substr(0, width));
            line.erase(0, width);
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace

ArgumentParser::ArgumentParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
    // Registered first, so help leads the usage line and its flags win over a later option that
    // repeats them.
    add_option({{"-h", "--help"}, "help", Kind::Help, "show this help message and exit", {}});
}

// An option needs at least one flag, because format_usage reads the first. flags_ holds indexes
// rather than pointers, as options_ may move its elements when it grows.
void ArgumentParser::add_option(Option option) {
    options_.push_back(std::move(option));
    flags_.clear();
    for (size_t i = 0; i < options_.size(); ++i) {
        for (const std::string& flag : options_[i].flags)
            flags_.emplace_back(flag, i);
    }
}

// Exact match only. The first registered flag wins on a duplicate, and the pointer is good until
// the next add_option.
const ArgumentParser::Option* ArgumentParser::find_flag(const std::string& flag) const {
    for (const auto& [name, index] : flags_) {
        if (name == flag)
            return &options_[index];
    }
    return nullptr;
}

// Collects the flags an argument could stand for when it is no exact flag. Matches are counted per
// flag, so two long flags of one option that share the prefix are ambiguous as well. If "--server"
// alone starts that way, "--ser=h" gives that flag with the value "h".
std::vector<ArgumentParser::Match> ArgumentParser::prefix_matches(const std::string& arg) const {
    std::vector<Match> result;
    if (arg.size() >= 2 && arg[1] == '-') {
        // Long options are only abbreviated; their value follows "=".
        std::string prefix = arg;
        std::optional<std::string> explicit_arg;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            prefix = arg.substr(0, eq);
            explicit_arg = arg.substr(eq + 1);
        }
        for (const auto& [flag, index] : flags_) {
            if (flag.starts_with(prefix))
                result.push_back({&options_[index], flag, explicit_arg});
        }
    } else if (arg.size() >= 2) {
        // A short option may carry its value glued on: -p5401.
        std::string short_flag = arg.substr(0, 2);
        for (const auto& [flag, index] : flags_) {
            if (flag == short_flag) {
                result.push_back({&options_[index], flag, arg.substr(2)});
            } else if (flag.starts_with(arg)) {
                result.push_back({&options_[index], flag, std::nullopt});
            }
        }
    }
    return result;
}

// No result means a plain value; a Match without an option means an unknown option. The order of
// the tests matters: an exact flag wins even when it is the prefix of a longer one, and registered
// flags are tried before the negative-number test.
std::optional<ArgumentParser::Match> ArgumentParser::classify(const std::string& arg,
                                                              int width) const {
    if (arg.empty() || arg[0] != '-')
        return std::nullopt;
    if (const Option* option = find_flag(arg))
        return Match{option, arg, std::nullopt};
    if (arg.size() == 1)
        return std::nullopt;
    // The split is at the first "=", so "--url=a=b" carries "a=b" if "--url" is a flag.
    if (auto eq = arg.find('='); eq != std::string::npos) {
        std::string flag = arg.substr(0, eq);
        if (const Option* option = find_flag(flag))
            return Match{option, flag, arg.substr(eq + 1)};
    }
    std::vector<Match> matches = prefix_matches(arg);
    if (matches.size() > 1) {
        std::string names;
        for (const Match& m : matches)
            names += (names.empty() ? "" : ", ") + m.flag;
        fail(fmt::format("ambiguous option: {} could match {}", arg, names), width);
    }
    if (matches.size() == 1)
        return matches.front();
    if (looks_like_negative_number(arg))
        return std::nullopt;
    // An argument with a blank in it that matched no flag is taken as text, not as an unknown
    // option.
    if (arg.find(' ') != std::string::npos)
        return std::nullopt;
    return Match{nullptr, arg, std::nullopt};
}

void ArgumentParser::fail(const std::string& message, int width) const {
    throw ArgumentParserExit(2, format_usage(width) + prog_ + ": error: " + message + "\n");
}

void ArgumentParser::fail_argument(const Option& option, const std::string& message,
                                   int width) const {
    std::string names;
    for (const std::string& flag : option.flags)
        names += (names.empty() ? "" : "/") + flag;
    fail("argument " + names + ": " + message, width);
}

ArgumentParser::Value ArgumentParser::convert(const Option& option, const std::string& text,
                                              int width) const {
    if (option.kind != Kind::Integer)
        return text;
    std::optional<int> number = parse_int(text);
    if (!number)
        fail_argument(option, "invalid int value: " + python_text::repr(text), width);
    return *number;
}

ArgumentParser::Result ArgumentParser::parse_known_args(const std::vector<std::string>& args,
                                                        int width) const {
    // Classify everything before "--" first, as ambiguity is an error wherever it appears.
    const size_t end_of_options =
        static_cast<size_t>(std::find(args.begin(), args.end(), "--") - args.begin());
    std::vector<std::optional<Match>> classes(args.size());
    for (size_t i = 0; i < end_of_options; ++i)
        classes[i] = classify(args[i], width);

    Result result;
    std::set<std::string> given;
    // try_emplace keeps the first default when several options share a dest, as a StoreTrue and a
    // StoreFalse option may.
    for (const Option& option : options_) {
        if (option.kind != Kind::Help && option.kind != Kind::Version)
            result.values.try_emplace(option.dest, option.default_value);
    }

    size_t i = 0;
    bool positional_seen = false;
    while (i < args.size()) {
        if (i >= end_of_options) {
            result.extras.insert(result.extras.end(), args.begin() + static_cast<long>(i),
                                 args.end());
            break;
        }
        // take_actions steps over the values of options, so they do not count as positional. If -s
        // takes a value, in "-s host run --version" only "run" counts, and the "--version" after
        // it goes to the extras.
        positional_seen = positional_seen || !classes[i];
        if (!classes[i] || classes[i]->option == nullptr ||
            (positional_seen && classes[i]->option->kind == Kind::Version)) {
            result.extras.push_back(args[i]);
            ++i;
            continue;
        }
        // Applied at once, so -h ends the parse before a bad number further right is converted. An
        // ambiguous option has already failed during classification.
        apply(take_actions(args, classes, end_of_options, i, width), result, given, width);
    }
    apply_text_defaults(result, given, width);
    return result;
}

// classes[i] must hold a known option. One argument can yield several actions: with a switch -v
// and an integer option -p, "-vp5401" starts as -v carrying "p5401", next_in_cluster turns that
// into -p carrying "5401", and both actions come back while i moves by one.
std::vector<ArgumentParser::Action> ArgumentParser::take_actions(
    const std::vector<std::string>& args, const std::vector<std::optional<Match>>& classes,
    size_t end_of_options, size_t& i, int width) const {
    Match match = *classes[i];
    std::vector<Action> actions;
    while (true) {
        // Refers to the option itself and not to match, so it still names the current option after
        // match has moved on within the cluster.
        const Option& option = *match.option;
        // Presence counts, not content: "--server=" gives a text option the empty string.
        if (match.explicit_arg) {
            if (takes_value(option)) {
                actions.emplace_back(&option, *match.explicit_arg);
                ++i;
                return actions;
            }
            match = next_in_cluster(match, width);
            actions.emplace_back(&option, std::nullopt);
            continue;
        }
        if (takes_value(option)) {
            // The value must lie before "--" and be classified as plain. "-p -5" works when no
            // flag matches "-5"; "-p --other" is an error even if "--other" is unknown.
            bool has_value = i + 1 < end_of_options && !classes[i + 1];
            if (!has_value)
                fail_argument(option, "expected one argument", width);
            actions.emplace_back(&option, args[i + 1]);
            i += 2;
        } else {
            actions.emplace_back(&option, std::nullopt);
            ++i;
        }
        return actions;
    }
}

// Reached when a flag that takes no value has text attached. Only short flags can cluster, so
// "--help=x" fails, and so does a next letter that is no flag.
ArgumentParser::Match ArgumentParser::next_in_cluster(const Match& match, int width) const {
    // Short flags may be clustered: -hs value.
    const Option& option = *match.option;
    const std::string& rest = *match.explicit_arg;
    if (match.flag[1] == '-' || rest.empty())
        fail_argument(option, "ignored explicit argument " + python_text::repr(rest), width);
    std::string next_flag = std::string("-") + rest[0];
    const Option* next = find_flag(next_flag);
    if (next == nullptr)
        fail_argument(option, "ignored explicit argument " + python_text::repr(rest), width);
    std::optional<std::string> next_rest;
    if (rest.size() > 1)
        next_rest = rest.substr(1);
    return Match{next, next_flag, next_rest};
}

// A later option overwrites an earlier one with the same dest. Help and version throw, so the
// values gathered so far never reach the caller.
void ArgumentParser::apply(const std::vector<Action>& actions, Result& result,
                           std::set<std::string>& given, int width) const {
    for (const auto& [option, text] : actions) {
        switch (option->kind) {
            case Kind::Help:
                throw ArgumentParserExit(0, format_help(width));
            case Kind::Version:
                throw ArgumentParserExit(0, version_);
            case Kind::StoreTrue:
                result.values[option->dest] = true;
                break;
            case Kind::StoreFalse:
                result.values[option->dest] = false;
                break;
            case Kind::Text:
            case Kind::Integer:
                result.values[option->dest] = convert(*option, *text, width);
                given.insert(option->dest);
                break;
        }
    }
}

void ArgumentParser::apply_text_defaults(Result& result, const std::set<std::string>& given,
                                         int width) const {
    // Text defaults (from the environment) are read as if typed, unless the option was given.
    for (const Option& option : options_) {
        // A typed value shields the parse from a bad environment default, which would otherwise
        // end it as a syntax error.
        if (option.kind != Kind::Integer || given.contains(option.dest))
            continue;
        if (const auto* text = std::get_if<std::string>(&option.default_value))
            result.values[option.dest] = convert(option, *text, width);
    }
}

std::string ArgumentParser::format_usage(int width) const {
    const std::string prefix = "usage: ";
    std::vector<std::string> parts;
    for (const Option& option : options_) {
        std::string part = "[" + option.flags.front();
        if (takes_value(option))
            part += " " + metavar(option);
        parts.push_back(part + "]");
    }
    parts.insert(parts.end(), positional_usage_.begin(), positional_usage_.end());
    const size_t text_width = static_cast<size_t>(std::max(width, 11));
    // Greedy lines of parts; `used` counts each part with the blank before it.
    auto lay_out = [&](const std::vector<std::string>& items, size_t indent, size_t first_used) {
        std::vector<std::string> lines;
        std::string line;
        size_t used = first_used;
        for (const std::string& item : items) {
            if (!line.empty() && used + 1 + item.size() > text_width) {
                lines.push_back(line);
                line.clear();
                // One less than the indent, because the first part on a line is counted with a
                // blank it does not have: at indent 11 a part of 4 gives 10 + 5 = 15 columns.
                used = indent - 1;
            }
            line += (line.empty() ? "" : " ") + item;
            used += item.size() + 1;
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    };

    std::string text = prefix;
    // A long program name gets a line of its own. At width 80 the limit is 60, so with the 7
    // characters of the prefix a name of up to 53 shares its line with the options.
    if (prefix.size() + prog_.size() <= text_width * 3 / 4) {
        const size_t indent = prefix.size() + prog_.size() + 1;
        std::vector<std::string> items = {prog_};
        items.insert(items.end(), parts.begin(), parts.end());
        auto lines = lay_out(items, indent, prefix.size() - 1);
        for (size_t k = 0; k < lines.size(); ++k) {
            text += (k == 0 ? "" : "\n" + std::string(indent, ' ')) + lines[k];
        }
    } else {
        const size_t indent = prefix.size();
        text += prog_;
        for (const std::string& line : lay_out(parts, indent, indent - 1)) {
            text += "\n" + std::string(indent, ' ') + line;
        }
    }
    return text + "\n";
}

std::string ArgumentParser::format_help(int width) const {
    const int text_width = std::max(width, 11);
    // The help column lies at 24 at most and moves left on narrow terminals: width 78 allows 24,
    // width 30 allows 10. It never falls below 4, so the unsigned subtraction of 4 below cannot
    // wrap around.
    const int max_help_position = std::min(24, std::max(text_width - 20, 4));
    std::vector<std::string> invocations;
    size_t longest = 0;
    for (const Option& option : options_) {
        std::string invocation;
        for (const std::string& flag : option.flags) {
            invocation += (invocation.empty() ? "" : ", ") + flag;
        }
        if (takes_value(option))
            invocation += " " + metavar(option);
        longest = std::max(longest, invocation.size() + 2);
        invocations.push_back(std::move(invocation));
    }
    const size_t help_position = std::min(longest + 2, static_cast<size_t>(max_help_position));
    const size_t help_width = std::max<size_t>(text_width - help_position, 11);
    // Leaves two blanks before the option and two after it. If the longest invocation has 19
    // characters, longest is 21, the help column 23 and this width 19 again.
    const size_t invocation_width = help_position - 4;

    std::string text = format_usage(width) + "\n";
    for (const std::string& line : wrap(description_, static_cast<size_t>(text_width))) {
        text += line + "\n";
    }
    text += "\noptions:\n";
    for (size_t k = 0; k < options_.size(); ++k) {
        const std::string& invocation = invocations[k];
        std::vector<std::string> lines = wrap(options_[k].help, help_width);
        if (invocation.size() <= invocation_width) {
            text += "  " + invocation + std::string(invocation_width - invocation.size() + 2, ' ');
        } else {
            text += "  " + invocation + "\n";
            if (!lines.empty())
                text += std::string(help_position, ' ');
        }
        for (size_t l = 0; l < lines.size(); ++l) {
            if (l > 0)
                text += std::string(help_position, ' ');
            text += lines[l] + "\n";
        }
        if (lines.empty())
            text += "\n";
    }
    // Added without wrapping, so the epilog must bring its own line breaks, the final one
    // included.
    if (!epilog_.empty())
        text += "\n" + epilog_;
    return text;
}

}  // namespace orx::agent
