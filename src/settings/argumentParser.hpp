// A small command-line parser with the conventions users of the agent's command line rely on:
// unique long-option prefixes, "--opt=value", "-p5401", values read from the environment as if
// typed, "--" ending the options, unknown arguments handed back in order. Not thread-safe; build
// one per parse.
#pragma once

#include "common/text/python_text.hpp"

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace orx::agent {

// Ends the parse: -h/--help or --version (status 0, `text` is the help or the version for
// stdout) or a syntax error
// (status 2, `text` is the usage line and the error line for stderr). `text` ends with "\n".
struct ArgumentParserExit : std::exception {
    ArgumentParserExit(int exit_status, std::string exit_text)
        : status(exit_status), text(std::move(exit_text)) {}
    const char* what() const noexcept override { return text.c_str(); }
    int status;
    std::string text;
};

class ArgumentParser {
  public:
    // Version: prints the text of set_version and ends the parse (status 0), when it comes
    // before the first positional argument; after one (a command's own option of that name) it
    // is handed back among the extras.
    enum class Kind { Text, Integer, StoreTrue, StoreFalse, Help, Version };
    using Value = std::variant<std::monostate, bool, int, std::string>;

    struct Option {
        std::vector<std::string> flags;  // "-s", "--server", ...
        std::string dest;
        Kind kind = Kind::Text;
        std::string help;
        // The value when the option is absent. A text default of an Integer option is converted
        // as if typed (environment defaults); a bad one is a syntax error.
        Value default_value;
    };

    struct Result {
        std::map<std::string, Value> values;  // by dest
        std::vector<std::string> extras;      // unknown arguments and "--" onwards, in order
    };

    ArgumentParser(std::string prog, std::string description);

    void add_option(Option option);
    // Names shown after the options in the usage line ("COMMAND", "[ARGUMENT ...]"); the parse
    // hands such arguments back among the extras.
    void add_positional_usage(std::string name) { positional_usage_.push_back(std::move(name)); }
    // Text shown as it is after the options in the help.
    void set_epilog(std::string epilog) { epilog_ = std::move(epilog); }
    // The text a Version option prints (ending with "\n").
    void set_version(std::string version) { version_ = std::move(version); }

    // Throws ArgumentParserExit for help and syntax errors. `width` is the text width for help
    // and usage (terminal columns minus 2).
    Result parse_known_args(const std::vector<std::string>& args, int width) const;

    std::string format_usage(int width) const;
    std::string format_help(int width) const;

  private:
    struct Match {
        const Option* option = nullptr;  // nullptr: an unknown option
        std::string flag;
        std::optional<std::string> explicit_arg;
    };

    // An option found on the command line, with its value when it takes one.
    using Action = std::pair<const Option*, std::optional<std::string>>;

    std::optional<Match> classify(const std::string& arg, int width) const;
    // The actions of the option at args[i] (several for a cluster of short flags); moves i past
    // the option and its value.
    std::vector<Action> take_actions(const std::vector<std::string>& args,
                                     const std::vector<std::optional<Match>>& classes,
                                     size_t end_of_options, size_t& i, int width) const;
    Match next_in_cluster(const Match& match, int width) const;
    void apply(const std::vector<Action>& actions, Result& result, std::set<std::string>& given,
               int width) const;
    void apply_text_defaults(Result& result, const std::set<std::string>& given, int width) const;
    std::vector<Match> prefix_matches(const std::string& arg) const;
    const Option* find_flag(const std::string& flag) const;
    [[noreturn]] void fail(const std::string& message, int width) const;
    [[noreturn]] void fail_argument(const Option& option, const std::string& message,
                                    int width) const;
    Value convert(const Option& option, const std::string& text, int width) const;

    std::string prog_;
    std::string description_;
    std::vector<Option> options_;
    std::vector<std::string> positional_usage_;
    std::string epilog_;
    std::string version_;
    std::vector<std::pair<std::string, size_t>> flags_;  // every flag in order, with its option
};

}  // namespace orx::agent
