/*
 * Holds the tool's commands in one table and runs the one an Invocation names. Each entry joins a
 * name, its positionals and options with a handler; the same entry drives the parsing of
 * arguments, the help text and the call. run_command finds the entry, parses the arguments against
 * it, and passes them with a Context to the handler, which makes its request through the
 * AssetManager and writes the answer as text and JSON through Output. Handlers look options up by
 * dest, so those strings must match the table.
 */
#include "assets_cli/commands.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "asset_manager/client/rest/exceptions.hpp"
#include "assets_cli/output.hpp"
#include "assets_cli/progress_display.hpp"
#include "common/text/strings.hpp"
#include "settings/argumentParser.hpp"
#include "utils/records/enum_field.hpp"

namespace orx::assets_cli {
namespace {

using agent::ArgumentParser;
using asset_manager::AssetManager;
using Json = nlohmann::ordered_json;

// A command's parsed arguments: its positionals in order and its options by dest.
struct Arguments {
    // Holds exactly as many entries as the command has names in the table; parse_command_arguments
    // refuses other counts, so handlers can index without a check.
    std::vector<std::string> positionals;
    std::map<std::string, ArgumentParser::Value> options;

    const std::string& at(size_t k) const { return positionals.at(k); }
    // Gives nothing when the option holds no text, but an empty text is passed on as a value. A
    // dest the command does not declare makes at() throw std::out_of_range.
    std::optional<std::string> text(const std::string& dest) const {
        if (const auto* value = std::get_if<std::string>(&options.at(dest)))
            return *value;
        return std::nullopt;
    }
    bool flag(const std::string& dest) const { return std::get<bool>(options.at(dest)); }
};

// What a handler works with besides its arguments. It owns nothing: the references point to
// objects of run_command and its caller, so a handler must not keep it beyond its own run.
struct Context {
    AssetManager& assets;
    const std::filesystem::path& assets_dir;
    Output& output;
    std::ostream& err;
    bool err_is_terminal;
};

// One row of the table. The count of positionals is also the count required, and the options'
// dests are the keys that `run` may ask Arguments for.
struct Command {
    const char* name;
    std::vector<const char*> positionals;  // their names, all required
    const char* summary;
    std::vector<ArgumentParser::Option> options;
    std::function<void(const Arguments&, Context&)> run;
};

// Joins the values with commas, each in quotes, as in "a", "b"; shared by the error in
// asset_type_of and the end of the help.
std::string type_names() {
    std::string names;
    for (const auto& entry : utils::EnumTraits<asset_manager::AssetType>::entries)
        names += (names.empty() ? "\"" : ", \"") + std::string(entry.value) + "\"";
    return names;
}

// Throws UsageError rather than a service error, so an unknown type ends with the status of a
// wrong command line, before a request is made.
asset_manager::AssetType asset_type_of(const std::string& text) {
    if (auto type = utils::enum_from_value<asset_manager::AssetType>(text))
        return *type;
    throw UsageError(fmt::format("unknown asset type \"{}\" (one of {})", text, type_names()));
}

// The JSON answer for calls that give back no object to dump: unlocking "demo" yields
// {"asset_name": "demo", "result": "unlocked"}. The ordered type keeps the keys in this order.
Json named(const char* key, const std::string& value, const char* done) {
    return Json{{key, value}, {"result", done}};
}

// The suite root holds the assets' folders: made an asset itself (or a folder above it), it
// would pack every asset in it as one.
void refuse_suite_root(const std::filesystem::path& folder,
                       const std::filesystem::path& suite_root) {
    std::error_code ec;
    // Both paths are made canonical first, since the comparison below is purely textual and would
    // otherwise miss links, "." and relative spellings. If either cannot be resolved, the function
    // returns without refusing.
    const std::filesystem::path root = std::filesystem::weakly_canonical(suite_root, ec);
    if (ec || root.empty())
        return;
    const std::filesystem::path candidate = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return;
    // The path from the candidate down to the root. With root /work/suites, the candidate
    // /work/suites gives "." and /work gives "suites", both refused; /work/suites/demo gives ".."
    // and passes. The result is empty when no relative path exists, as between two Windows drives,
    // and that passes too.
    const std::filesystem::path below = root.lexically_relative(candidate);
    if (!below.empty() && *below.begin() != "..") {
        throw asset_manager::IllegalAssetNameException(fmt::format(
            "{} is the suite root folder or holds it, not an asset folder", folder.string()));
    }
}

void create(const Arguments& args, Context& c) {
    // Dereferenced without a check, which holds because the table gives --type and --version-name
    // a text default.
    const asset_manager::AssetType type = asset_type_of(*args.text("asset_type"));
    // The asset's name is the folder's last component, also when the path ends with a separator.
    std::filesystem::path folder = args.at(0);
    // "suites/demo/" has an empty last component, and its parent path is "suites/demo". This has
    // to happen before the folder is checked and sent.
    if (!folder.has_filename())
        folder = folder.parent_path();
    refuse_suite_root(folder, c.assets_dir);
    const auto version = c.assets.create_asset(folder, asset_manager::qrt_suite_ignore_rules(),
                                               *args.text("version_name"), type);
    c.output.result(fmt::format("Created asset {}, version {}", Output::shown(version.asset.name),
                                Output::shown(version.name)),
                    version.dump());
}

void lock(const Arguments& args, Context& c) {
    // The asset name and the suite root are passed separately; in contrast to create, the user
    // names an asset here, not a path.
    const auto lock = c.assets.lock_asset(args.at(0), c.assets_dir);
    c.output.result(
        fmt::format("Locked asset {} for {} until {}", Output::shown(lock.asset_name),
                    Output::shown(lock.user), Output::shown(lock.dump().value("expires", ""))),
        lock.dump());
}

void unlock(const Arguments& args, Context& c) {
    c.assets.unlock_asset(args.at(0), c.assets_dir);
    // The call's result is not used, so the confirmation is built from the name the user typed.
    c.output.result("Unlocked asset " + Output::shown(args.at(0)),
                    named("asset_name", args.at(0), "unlocked"));
}

void save(const Arguments& args, Context& c) {
    const auto version = c.assets.save_asset(args.at(0), c.assets_dir);
    c.output.result(fmt::format("Saved asset {} as version {}", Output::shown(version.asset.name),
                                Output::shown(version.name)),
                    version.dump());
}

void publish(const Arguments& args, Context& c) {
    // The local folder plays no part: the suite root is not passed, and what gets published is a
    // version the service already has. --from defaults to the unpublished version, so the optional
    // holds a value here.
    const auto version =
        c.assets.publish_asset_version(args.at(0), args.at(1), *args.text("from_version"));
    c.output.result(fmt::format("Published asset {}", Output::name_of(version)), version.dump());
}

void save_and_publish(const Arguments& args, Context& c) {
    // Unlike publish, this takes the suite root as well, because the folder's content is saved in
    // the same step.
    const auto version =
        c.assets.save_and_publish_new_asset_version(args.at(0), c.assets_dir, args.at(1));
    c.output.result(fmt::format("Published asset {}", Output::name_of(version)), version.dump());
}

void download(const Arguments& args, Context& c) {
    // Shared between the request and this function: the download reports into it, and its list of
    // versions is read afterwards to name the dependencies.
    auto progress = std::make_shared<ProgressDisplay>(c.err, c.err_is_terminal);
    asset_manager::DownloadRequest request;
    request.assets_dir = c.assets_dir;
    request.asset_name = args.at(0);
    // Has no default in the table, so the request can tell that no version was asked for.
    request.version_name = args.text("version_name");
    // The option is worded the other way round: --keep-extra-files turns overwriting off, and
    // without it overwriting is on.
    request.overwrite = !args.flag("keep_extra_files");
    request.download_dependencies = args.flag("dependencies");
    request.progress_report = progress;
    const auto version = c.assets.download_asset(request);

    // Normalized for display: in /work, the suite root "." and asset demo give /work/demo instead
    // of /work/./demo.
    auto folder_of = [&](const asset_manager::Version& downloaded) {
        return (std::filesystem::absolute(c.assets_dir) / downloaded.asset.name)
            .lexically_normal()
            .string();
    };
    std::string lines = fmt::format("Downloaded {} into {}", Output::name_of(version),
                                    Output::shown(folder_of(version)));
    // Starts at 1 because the first entry is taken to be the requested version, which already has
    // its line. An empty list or a single entry adds nothing.
    for (size_t k = 1; k < progress->versions_to_download.size(); ++k) {
        const auto& dependency = progress->versions_to_download[k];
        lines += fmt::format("\nDownloaded dependency {} into {}", Output::name_of(dependency),
                             Output::shown(folder_of(dependency)));
    }
    // The JSON lists all the versions, including the first one that the loop skips.
    c.output.result(lines, Json{{"version", version.dump()},
                                {"versions", Output::dumps_of(progress->versions_to_download)}});
}

void report_changes(const Arguments& args, Context& c) {
    const auto report = c.assets.report_changes(args.at(0), c.assets_dir);
    std::string lines;
    // Adds one line per path, a mark and the path, with a line break before each line but the
    // first. The text therefore has no trailing break, and stays empty when there is no
    // difference.
    auto add = [&](const char* mark, const std::vector<std::string>& paths) {
        for (const std::string& path : paths)
            lines += (lines.empty() ? "" : "\n") + std::string(mark) + " " + Output::shown(path);
    };
    add("A", report.added);
    add("D", report.deleted);
    add("M", report.modified);
    // The replacement text is for readers alone; the JSON carries the report itself, also when
    // nothing changed.
    c.output.result(lines.empty() ? "No changes" : lines, report.to_json());
}

void check_dependencies(const Arguments& args, Context& c) {
    const auto check = c.assets.check_dependencies(args.at(0), args.at(1), c.assets_dir);
    // Joins names with commas and writes "none" for an empty list, so that no label stands without
    // a value.
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : ", ") + Output::shown(name);
        return text.empty() ? std::string("none") : text;
    };
    c.output.result(
        fmt::format("existing: {}\nrequired: {}\nmissing:  {}\nextra:    {}", list(check.existing),
                    list(check.required), list(check.missing), list(check.extra)),
        check.to_json());
}

void list_assets(const Arguments& args, Context& c) {
    // Both filters are optional and go on as absent when not given. The type is passed as text,
    // without the conversion that create makes.
    c.output.assets(c.assets.list_assets(args.flag("include_archived"), args.text("asset_name"),
                                         args.text("asset_type")));
}

void list_versions(const Arguments& args, Context& c) {
    c.output.versions(c.assets.list_asset_versions(args.at(0)));
}

void archive(const Arguments& args, Context& c) {
    const auto asset = c.assets.archive_asset(args.at(0));
    c.output.result("Archived asset " + Output::shown(asset.name), asset.dump());
}

void unarchive(const Arguments& args, Context& c) {
    const auto asset = c.assets.unarchive_asset(args.at(0));
    c.output.result("Unarchived asset " + Output::shown(asset.name), asset.dump());
}

void delete_asset(const Arguments& args, Context& c) {
    c.assets.delete_asset(args.at(0));
    c.output.result("Deleted asset " + Output::shown(args.at(0)),
                    named("asset_name", args.at(0), "deleted"));
}

void ping(const Arguments&, Context& c) {
    const Json answer = c.assets.ping();
    // The answer has no fixed fields here, so the text form is its JSON on one line, escaped, and
    // the JSON form is the answer itself.
    c.output.result(Output::shown(answer.dump()), answer);
}

// Builds a text option for the table. Handlers that dereference text() directly, as create and
// publish do, need a default text given here; without one, they must cope with an absent value.
ArgumentParser::Option text_option(std::vector<std::string> flags, std::string dest,
                                   std::string help, ArgumentParser::Value default_value = {}) {
    return {std::move(flags), std::move(dest), ArgumentParser::Kind::Text, std::move(help),
            std::move(default_value)};
}

// `absent` is the value when the switch is not given, so it has to be the opposite of what `kind`
// stores: false with StoreTrue, true with StoreFalse.
ArgumentParser::Option flag_option(std::vector<std::string> flags, std::string dest,
                                   ArgumentParser::Kind kind, std::string help, bool absent) {
    return {std::move(flags), std::move(dest), kind, std::move(help), absent};
}

// The commands that change an asset: create, lock, save, publish.
std::vector<Command> authoring_commands() {
    return {
        {"create",
         {"FOLDER"},
         "Create an asset from a folder (named after it) as its first version",
         {text_option({"--version-name"}, "version_name", "first version's name",
                      std::string(asset_manager::DEFAULT_FIRST_VERSION_NAME)),
          text_option({"--type"}, "asset_type", "asset type",
                      std::string(utils::enum_value(asset_manager::default_asset_type())))},
         create},
        {"lock",
         {"ASSET"},
         "Lock an asset to change it (its folder must hold the latest version)",
         {},
         lock},
        {"unlock",
         {"ASSET"},
         "Unlock an asset; a saved version that was not published is dropped",
         {},
         unlock},
        {"save",
         {"ASSET"},
         "Upload the folder's changes as the locked asset's unpublished version",
         {},
         save},
        {"publish",
         {"ASSET", "NEW_VERSION"},
         "Publish the unpublished version under a name",
         {text_option({"--from"}, "from_version", "version to publish",
                      std::string(asset_manager::UNPUBLISHED_VERSION_NAME))},
         publish},
        {"save-and-publish",
         {"ASSET", "NEW_VERSION"},
         "Lock, save, publish and unlock in one step",
         {},
         save_and_publish},
    };
}

// The commands that compare or fill the local folder with the service's versions.
std::vector<Command> folder_commands() {
    using Kind = ArgumentParser::Kind;
    // --version can be a text option here because each command gets a parser of its own, apart
    // from the tool's version switch.
    return {
        {"download",
         {"ASSET"},
         "Download a version (the latest by default) with the versions it depends on",
         {text_option({"--version"}, "version_name", "version to download"),
          flag_option({"--keep-extra-files"}, "keep_extra_files", Kind::StoreTrue,
                      "keep local files the version does not have, and changed files", false),
          flag_option({"--no-dependencies"}, "dependencies", Kind::StoreFalse,
                      "download the version alone", true)},
         download},
        {"report-changes",
         {"ASSET"},
         "List the folder's differences to the latest version",
         {},
         report_changes},
        {"check-dependencies",
         {"ASSET", "VERSION"},
         "Compare a suite's helper suites with the dependencies the service records",
         {},
         check_dependencies},
    };
}

// The commands that list and administer the service's assets.
std::vector<Command> service_commands() {
    using Kind = ArgumentParser::Kind;
    return {
        {"list-assets",
         {},
         "List the assets",
         {flag_option({"--include-archived"}, "include_archived", Kind::StoreTrue,
                      "list archived assets too", false),
          text_option({"--name"}, "asset_name", "only the asset of this name"),
          text_option({"--type"}, "asset_type", "only assets of this type")},
         list_assets},
        {"list-versions", {"ASSET"}, "List an asset's versions", {}, list_versions},
        {"archive", {"ASSET"}, "Archive a locked asset (administrators)", {}, archive},
        {"unarchive", {"ASSET"}, "Unarchive an asset (administrators)", {}, unarchive},
        {"delete",
         {"ASSET"},
         "Delete an asset with all its versions (administrators)",
         {},
         delete_asset},
        {"ping", {}, "Ask the asset service whether it is up", {}, ping},
    };
}

// The table is built on the first call and kept until the program ends, so references into it,
// such as the one command_named returns, stay valid. Its order is the order of the help.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = [] {
        std::vector<Command> all = authoring_commands();
        // The list holds function pointers, so a further group needs the same signature. Each
        // group is moved into the table, sparing copies of its strings and options.
        for (auto* group : {&folder_commands, &service_commands}) {
            std::vector<Command> more = (*group)();
            all.insert(all.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
        }
        return all;
    }();
    return table;
}

// Checks the name again although parse_invocation already did, since run_command takes any
// Invocation and needs an entry to refer to.
const Command& command_named(const std::string& name) {
    const auto& table = commands();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const Command& command) { return command.name == name; });
    if (it == table.end())
        throw UsageError(fmt::format("unknown command \"{}\"", name));
    return *it;
}

// The usage line of one command, with options in brackets and a text option's dest in capitals as
// its value: download gives "download ASSET [--version VERSION_NAME] [--keep-extra-files]
// [--no-dependencies]".
std::string synopsis(const Command& command) {
    std::string text = command.name;
    for (const char* positional : command.positionals)
        text += std::string(" ") + positional;
    for (const auto& option : command.options) {
        text += " [" + option.flags.front();
        if (option.kind == ArgumentParser::Kind::Text) {
            text += " " + orx::text::to_upper(option.dest);
        }
        text += "]";
    }
    return text;
}

Arguments parse_command_arguments(const Command& command, const std::vector<std::string>& args) {
    ArgumentParser parser(std::string("orx-assets ") + command.name, command.summary);
    for (const auto& option : command.options)
        parser.add_option(option);
    // Leftovers are not an error yet: they hold the positionals, mixed with whatever options the
    // command does not know.
    ArgumentParser::Result result = parser.parse_known_args(args, 78);
    Arguments parsed;
    parsed.options = std::move(result.values);
    for (const std::string& arg : result.extras) {
        // A lone "-" counts as a positional; anything longer that starts with a dash is refused. A
        // folder called "-x" can be given to create as "./-x".
        if (arg.size() > 1 && arg.starts_with('-'))
            throw UsageError(fmt::format("{}: unknown option \"{}\"", command.name, arg));
        parsed.positionals.push_back(arg);
    }
    // This check is what makes Arguments::at(k) valid in the handlers. "publish demo" fails with
    // "publish takes 2 arguments: publish ASSET NEW_VERSION [--from FROM_VERSION]".
    if (parsed.positionals.size() != command.positionals.size()) {
        throw UsageError(
            fmt::format("{} takes {} argument{}: {}", command.name, command.positionals.size(),
                        command.positionals.size() == 1 ? "" : "s", synopsis(command)));
    }
    return parsed;
}

}  // namespace

// Lets parse_invocation refuse an unknown name early, before connection settings are needed.
bool is_command(const std::string& name) {
    const auto& table = commands();
    return std::any_of(table.begin(), table.end(),
                       [&](const Command& command) { return command.name == name; });
}

std::string commands_help() {
    std::string text;
    for (const Command& command : commands()) {
        text += "  " + synopsis(command) + "\n";
        text += std::string("      ") + command.summary + "\n";
        for (const auto& option : command.options) {
            text += "      " + option.flags.front() + ": " + option.help;
            // A default is shown when it is a text; switches and options without a default get
            // none.
            if (const auto* value = std::get_if<std::string>(&option.default_value))
                text += " (default \"" + *value + "\")";
            text += "\n";
        }
    }
    text +=
        "\nASSET is a folder below --suite-root-folder; asset types are " + type_names() + ".\n";
    return text;
}

void run_command(const Invocation& invocation, AssetManager& assets, std::ostream& out,
                 std::ostream& err, bool err_is_terminal) {
    const Command& command = command_named(invocation.command);
    // Wrong arguments throw here, before the handler runs, so they cause no request to the
    // service.
    const Arguments args = parse_command_arguments(command, invocation.arguments);
    Output output(out, invocation.json);
    // Refers to locals of this function, which works because the handler is called directly and
    // has returned before they go.
    Context context{assets, invocation.assets_dir, output, err, err_is_terminal};
    command.run(args, context);
}

}  // namespace orx::assets_cli
