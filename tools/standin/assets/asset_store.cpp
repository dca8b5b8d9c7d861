#include "standin/assets/asset_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "asset_manager/client/ignore_rules.hpp"
#include "asset_manager/client/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info_utils.hpp"
#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "asset_manager/common/problem_types.hpp"
#include "common/json_text.hpp"
#include "common/text_file.hpp"
#include "standin/assets/upload_archive.hpp"
#include "utils/records/utc_datetime_field.hpp"

namespace orx::standin {
namespace {

namespace fs = std::filesystem;
namespace am = asset_manager;

constexpr const char* kQrtSuite = "QRT Suite";
constexpr const char* kGeneric = "Generic";

struct StoredAsset {
    std::string id;
    std::string name;
    std::string asset_type;
    bool is_archived = false;
    fs::path dir;
};

struct StoredVersion {
    std::string id;
    std::string name;
    std::string created;
    std::string user;
    std::vector<std::pair<std::string, std::string>> dependencies;  // asset id, version id
    fs::path dir;

    bool unpublished() const { return name == am::UNPUBLISHED_VERSION_NAME; }
};

struct StoredLock {
    std::string user;
    std::string created;
    std::string last_accessed;
    std::string expires;
};

Json read_json(const fs::path& file) {
    return Json::parse(text_file::read_bytes(file));
}

void write_json(const fs::path& file, const Json& value) {
    text_file::replace_file(file, json_text::compact_form(value));
}

std::string new_uuid() {
    static thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

bool is_uuid(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::optional<StoredAsset> load_asset(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / "asset.json", ec))
        return std::nullopt;
    const Json json = read_json(dir / "asset.json");
    return StoredAsset{json.at("id"), json.at("name"), json.at("asset_type"),
                       json.value("is_archived", false), dir};
}

void write_asset(const StoredAsset& asset) {
    write_json(asset.dir / "asset.json", {{"id", asset.id},
                                          {"name", asset.name},
                                          {"asset_type", asset.asset_type},
                                          {"is_archived", asset.is_archived}});
}

std::vector<StoredAsset> all_assets(const fs::path& root) {
    std::vector<StoredAsset> assets;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto asset = load_asset(it->path()))
            assets.push_back(std::move(*asset));
    }
    std::sort(assets.begin(), assets.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return assets;
}

std::optional<StoredAsset> find_asset(const fs::path& root, const std::string& name) {
    for (auto& asset : all_assets(root)) {
        if (asset.name == name)
            return std::move(asset);
    }
    return std::nullopt;
}

StoredAsset require_asset(const fs::path& root, const std::string& name) {
    if (auto asset = find_asset(root, name))
        return std::move(*asset);
    throw ServiceRefusal(404, am::ERROR_ASSET_NOT_FOUND,
                         fmt::format("Asset {} does not exist", name));
}

utils::UtcDateTime::Micros instant_of(const std::string& created) {
    return utils::parse_iso_datetime(created).instant;
}

std::optional<StoredVersion> load_version(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / "version.json", ec))
        return std::nullopt;
    const Json json = read_json(dir / "version.json");
    StoredVersion version{
        dir.filename().string(), json.at("name"), json.at("created"), json.at("user"), {}, dir};
    for (const auto& dependency : json.value("dependencies", Json::array()))
        version.dependencies.emplace_back(dependency.at("asset_id"), dependency.at("version_id"));
    return version;
}

void save_version(const StoredVersion& version) {
    Json dependencies = Json::array();
    for (const auto& [asset_id, version_id] : version.dependencies)
        dependencies.push_back({{"asset_id", asset_id}, {"version_id", version_id}});
    write_json(version.dir / "version.json", {{"name", version.name},
                                              {"created", version.created},
                                              {"user", version.user},
                                              {"dependencies", dependencies}});
}

// Every version of the asset, oldest first.
std::vector<StoredVersion> all_versions(const StoredAsset& asset) {
    std::vector<StoredVersion> versions;
    std::error_code ec;
    for (fs::directory_iterator it(asset.dir / "versions", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (auto version = load_version(it->path()))
            versions.push_back(std::move(*version));
    }
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
        return instant_of(a.created) < instant_of(b.created);
    });
    return versions;
}

std::optional<StoredLock> load_lock(const StoredAsset& asset) {
    std::error_code ec;
    if (!fs::is_regular_file(asset.dir / "lock.json", ec))
        return std::nullopt;
    const Json json = read_json(asset.dir / "lock.json");
    return StoredLock{json.at("user"), json.at("created"), json.at("last_accessed"),
                      json.at("expires")};
}

bool holds_lock(const StoredAsset& asset, const Caller& caller) {
    const auto lock = load_lock(asset);
    return lock && lock->user == caller.user;
}

// The versions the caller may see, oldest first.
std::vector<StoredVersion> visible_versions(const StoredAsset& asset, const Caller& caller) {
    const bool holder = holds_lock(asset, caller);
    std::vector<StoredVersion> versions = all_versions(asset);
    std::erase_if(versions, [&](const auto& v) { return v.unpublished() && !holder; });
    return versions;
}

StoredVersion require_version(const StoredAsset& asset, const std::string& name,
                              const Caller& caller) {
    for (auto& version : visible_versions(asset, caller)) {
        if (version.name == name)
            return std::move(version);
    }
    throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                         fmt::format("Version {} of asset {} does not exist", name, asset.name));
}

// The holder's unpublished version when there is one, else the newest published version.
std::optional<StoredVersion> latest_visible(const StoredAsset& asset, const Caller& caller) {
    auto versions = visible_versions(asset, caller);
    for (auto& version : versions) {
        if (version.unpublished())
            return std::move(version);
    }
    if (versions.empty())
        return std::nullopt;
    return std::move(versions.back());
}

std::string version_url(const StoredAsset& asset, const StoredVersion& version) {
    return "/" + asset.id + "/versions/" + version.id;
}

Json asset_without_version_json(const StoredAsset& asset) {
    return {{"name", asset.name},
            {"id", asset.id},
            {"is_archived", asset.is_archived},
            {"asset_type", asset.asset_type}};
}

Json version_without_asset_json(const StoredAsset& asset, const StoredVersion& version) {
    return {{"name", version.name},
            {"url", version_url(asset, version)},
            {"created", version.created},
            {"user", version.user}};
}

Json version_json(const StoredAsset& asset, const StoredVersion& version) {
    Json json = version_without_asset_json(asset, version);
    json["asset"] = asset_without_version_json(asset);
    return json;
}

Json asset_json(const StoredAsset& asset, const Caller& caller) {
    Json json = asset_without_version_json(asset);
    const auto latest = latest_visible(asset, caller);
    json["latest_version"] = latest ? version_without_asset_json(asset, *latest) : Json(nullptr);
    return json;
}

// The asset and version that a stored dependency names, when both still exist.
std::optional<std::pair<StoredAsset, StoredVersion>> resolve(const fs::path& root,
                                                             const std::string& asset_id,
                                                             const std::string& version_id) {
    if (!is_uuid(asset_id) || !is_uuid(version_id))
        return std::nullopt;
    auto asset = load_asset(root / asset_id);
    if (!asset)
        return std::nullopt;
    auto version = load_version(asset->dir / "versions" / version_id);
    if (!version)
        return std::nullopt;
    return std::make_pair(std::move(*asset), std::move(*version));
}

// Every file below the folder but its metadata folder, as local paths.
std::vector<std::string> files_to_import(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& file : am::IgnoreRules().get_noticed_files(folder))
        paths.push_back(fs::relative(file, folder).generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The suites a suite's helper suite paths name, as the client names them ("/" and "\\" both
// separate; a separator at the end is dropped).
std::set<std::string> helper_suite_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::exists(folder / "SuiteInfo", ec))
        return names;
    am::SuiteInfoDict dict = am::ReadWriteSuiteInfo(folder / "SuiteInfo").get_suite_info_dict();
    for (const auto& path : am::SuiteInfoModifier(dict).get_helper_suites())
        names.insert(am::helper_suite_name(path, path_style::PathStyle::Windows));
    return names;
}

// Names become path segments of the service's URLs: "/" would split them, "." and ".." resolve.
void check_name(const std::string& name, const char* what) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        throw ServiceRefusal(400, "error/illegal_name",
                             fmt::format("{} is not a legal {} name", name, what));
    }
}

// A name a version can be published under: the unpublished version's name is taken.
void check_version_name(const std::string& name) {
    check_name(name, "version");
    if (name == am::UNPUBLISHED_VERSION_NAME) {
        throw ServiceRefusal(400, "error/illegal_name",
                             fmt::format("{} is reserved for the unpublished version", name));
    }
}

void write_lock(const StoredAsset& asset, const StoredLock& lock) {
    write_json(asset.dir / "lock.json", {{"user", lock.user},
                                         {"created", lock.created},
                                         {"last_accessed", lock.last_accessed},
                                         {"expires", lock.expires}});
}

bool lock_expired(const StoredLock& lock, std::chrono::system_clock::time_point now) {
    return now > instant_of(lock.expires);
}

// The lock goes, and the unpublished version with it.
void release_lock(const StoredAsset& asset) {
    std::error_code ec;
    fs::remove(asset.dir / "lock.json", ec);
    for (const auto& version : all_versions(asset)) {
        if (version.unpublished())
            fs::remove_all(version.dir, ec);
    }
}

Json lock_json(const StoredAsset& asset, const StoredLock& lock) {
    return {{"asset_name", asset.name},
            {"user", lock.user},
            {"created", lock.created},
            {"last_accessed", lock.last_accessed},
            {"expires", lock.expires}};
}

std::string time_text(std::chrono::system_clock::time_point when) {
    return utils::format_utc(
        utils::UtcDateTime{std::chrono::floor<std::chrono::microseconds>(when), {}});
}

// Refuses a caller that does not hold the lock; the holder's lock is used, so it lasts longer.
void require_holder(const StoredAsset& asset, const Caller& caller,
                    std::chrono::system_clock::time_point now, std::chrono::seconds lifetime) {
    auto held = load_lock(asset);
    if (held && held->user != caller.user && !lock_expired(*held, now)) {
        throw ServiceRefusal(423, am::ERROR_ASSET_LOCKED,
                             fmt::format("Asset {} is locked by {}", asset.name, held->user));
    }
    if (!held || held->user != caller.user) {
        throw ServiceRefusal(
            409, am::ERROR_ASSET_LOCK_REQUIRED,
            fmt::format("Asset {} must be locked by {} first", asset.name, caller.user));
    }
    held->last_accessed = time_text(now);
    held->expires = time_text(now + lifetime);
    write_lock(asset, *held);
}

void refuse_archived(const StoredAsset& asset) {
    if (asset.is_archived) {
        throw ServiceRefusal(409, am::ERROR_ASSET_ARCHIVED,
                             fmt::format("Asset {} is archived", asset.name));
    }
}

void require_admin(const Caller& caller) {
    if (!caller.is_admin) {
        throw ServiceRefusal(403, am::ERROR_ADMIN_REQUIRED,
                             fmt::format("User {} is not an administrator", caller.user));
    }
}

// A version of another asset by name, as everybody sees it (never an unpublished one).
StoredVersion published_version(const StoredAsset& asset, const std::string& name) {
    return require_version(asset, name, Caller{"", false});
}

am::Changes load_changes(const Json& changes) {
    try {
        return am::Changes::load(changes);
    } catch (const std::exception& e) {
        throw ServiceRefusal(400, "about:blank", fmt::format("Invalid change set: {}", e.what()));
    }
}

// The index of `base_index` after `changes`, for the version at `url` stored in `version_dir`:
// the archive is unpacked beside the version, every added and modified file must be in it (at a
// path inside the asset), and those files join the version's files. Nothing of the version is
// written before every check has passed.
am::Index build_changed_index(const am::Index& base_index, const am::Changes& changes,
                              const ArchiveBytes& archive, const fs::path& version_dir,
                              const std::string& url) {
    const fs::path staging = version_dir.parent_path() / (".upload-" + new_uuid());
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{staging};
    try {
        unpack_archive(archive, staging);
    } catch (const IllegalArchive& e) {
        throw ServiceRefusal(400, am::ERROR_ILLEGAL_TAR, e.what());
    }
    std::vector<std::string> changed = changes.added;
    for (const auto& path : changes.modified_local_paths())
        changed.push_back(path);
    for (const auto& local_path : changed) {
        std::error_code ec;
        fs::path file;
        try {
            file = am::local_file_path(staging, local_path);
        } catch (const fs::filesystem_error&) {
            throw ServiceRefusal(400, am::ERROR_ILLEGAL_TAR,
                                 fmt::format("{} is not a legal file path", local_path));
        }
        if (!fs::is_regular_file(file, ec)) {
            throw ServiceRefusal(400, am::ERROR_ILLEGAL_TAR,
                                 fmt::format("The archive lacks the changed file {}", local_path));
        }
    }
    am::Index index = base_index;
    try {
        index.apply_changes(changes, url, staging);
    } catch (const am::MissingIndexEntryError& e) {
        throw ServiceRefusal(
            409, am::ERROR_VERSION_NOT_LATEST,
            fmt::format("The changes do not fit the latest version: {}", e.what()));
    }
    index.version_url = url;
    for (const auto& local_path : changed) {
        const fs::path target = am::local_file_path(version_dir / "files", local_path);
        fs::create_directories(target.parent_path());
        fs::copy_file(am::local_file_path(staging, local_path), target,
                      fs::copy_options::overwrite_existing);
    }
    return index;
}

// Writes the index of every file of a new version (its files already in place) and then the
// version itself.
void write_full_version(const StoredAsset& asset, const StoredVersion& version,
                        const std::vector<std::string>& local_paths) {
    am::Index index(asset.name, version_url(asset, version));
    index.apply_changes(am::Changes(local_paths, {}, {}), index.version_url, version.dir / "files");
    index.dump_to_file_path(version.dir / "index.json");
    save_version(version);
}

// The same for a version whose files were just unpacked, with the sizes and SHA-1s taken then.
void write_full_version(const StoredAsset& asset, const StoredVersion& version,
                        const std::vector<UnpackedFile>& files) {
    am::Index index(asset.name, version_url(asset, version));
    // A name that the archive holds twice is the file as last written, at both of its entries.
    std::map<std::string_view, const UnpackedFile*> last;
    for (const auto& file : files)
        last[file.local_path] = &file;
    index.entries.reserve(files.size());
    for (const auto& file : files) {
        const UnpackedFile& written = *last[file.local_path];
        index.entries.emplace_back(file.local_path,
                                   am::get_remote_path(file.local_path, index.version_url),
                                   static_cast<std::int64_t>(written.size), written.sha1);
    }
    index.dump_to_file_path(version.dir / "index.json");
    save_version(version);
}

}  // namespace

AssetStore::AssetStore(fs::path root, AssetStoreOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
    if (!options_.clock)
        options_.clock = [] { return std::chrono::system_clock::now(); };
    fs::create_directories(root_);
}

std::string AssetStore::now_text(std::chrono::seconds later) const {
    return time_text(now() + later);
}

std::string AssetStore::next_creation_time() {
    auto instant = std::chrono::floor<std::chrono::microseconds>(now());
    if (instant <= last_created_)
        instant = last_created_ + std::chrono::microseconds(1);
    last_created_ = instant;
    return utils::format_utc(utils::UtcDateTime{instant, std::chrono::minutes(0)});
}

Json AssetStore::list_assets(const Caller& caller, bool include_archived,
                             const std::optional<std::string>& asset_name,
                             const std::optional<std::string>& asset_type_name) const {
    std::lock_guard lock(mutex_);
    if (asset_type_name && *asset_type_name != kQrtSuite && *asset_type_name != kGeneric) {
        throw ServiceRefusal(404, am::ERROR_ASSET_TYPE_NOT_FOUND,
                             fmt::format("Asset type {} does not exist", *asset_type_name));
    }
    Json list = Json::array();
    for (const auto& asset : all_assets(root_)) {
        if ((asset.is_archived && !include_archived) || (asset_name && asset.name != *asset_name) ||
            (asset_type_name && asset.asset_type != *asset_type_name)) {
            continue;
        }
        list.push_back(asset_json(asset, caller));
    }
    return list;
}

Json AssetStore::get_asset(const Caller& caller, const std::string& asset_name) const {
    std::lock_guard lock(mutex_);
    return asset_json(require_asset(root_, asset_name), caller);
}

Json AssetStore::list_versions(const Caller& caller, const std::string& asset_name) const {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    Json list = Json::array();
    for (const auto& version : visible_versions(asset, caller))
        list.push_back(version_json(asset, version));
    return list;
}

Json AssetStore::get_version(const Caller& caller, const std::string& asset_name,
                             const std::string& version_name) const {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    return version_json(asset, require_version(asset, version_name, caller));
}

Json AssetStore::get_latest_version(const Caller& caller, const std::string& asset_name) const {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const auto latest = latest_visible(asset, caller);
    if (!latest) {
        throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                             fmt::format("Asset {} has no version", asset_name));
    }
    return version_json(asset, *latest);
}

Json AssetStore::get_version_by_id(const Caller& caller, const std::string& version_id) const {
    std::lock_guard lock(mutex_);
    if (!is_uuid(version_id)) {
        throw ServiceRefusal(400, am::ERROR_INVALID_UUID,
                             fmt::format("{} is not a valid UUID", version_id));
    }
    for (const auto& asset : all_assets(root_)) {
        const auto version = load_version(asset.dir / "versions" / version_id);
        if (version && (!version->unpublished() || holds_lock(asset, caller)))
            return version_json(asset, *version);
    }
    throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                         fmt::format("Version {} does not exist", version_id));
}

Json AssetStore::get_index(const Caller& caller, const std::string& asset_name,
                           const std::string& version_name) const {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const StoredVersion version = require_version(asset, version_name, caller);
    if (asset.is_archived) {
        throw ServiceRefusal(409, am::ERROR_ASSET_ARCHIVED,
                             fmt::format("Asset {} is archived", asset_name));
    }
    return read_json(version.dir / "index.json");
}

Json AssetStore::list_dependencies(const Caller& caller, const std::string& asset_name,
                                   const std::string& version_name) const {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const StoredVersion version = require_version(asset, version_name, caller);
    Json list = Json::array();
    for (const auto& [asset_id, version_id] : version.dependencies) {
        if (const auto target = resolve(root_, asset_id, version_id))
            list.push_back(version_json(target->first, target->second));
    }
    return list;
}

Json AssetStore::list_dependants(const Caller& caller, const std::string& asset_name,
                                 const std::string& version_name) const {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const StoredVersion version = require_version(asset, version_name, caller);
    Json list = Json::array();
    for (const auto& other : all_assets(root_)) {
        for (const auto& candidate : visible_versions(other, caller)) {
            const std::pair<std::string, std::string> edge{asset.id, version.id};
            if (std::find(candidate.dependencies.begin(), candidate.dependencies.end(), edge) !=
                candidate.dependencies.end()) {
                list.push_back(version_json(other, candidate));
            }
        }
    }
    return list;
}

Json AssetStore::get_lock(const Caller&, const std::string& asset_name) const {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const auto held = load_lock(asset);
    if (!held) {
        throw ServiceRefusal(404, am::ERROR_LOCK_NOT_FOUND,
                             fmt::format("Asset {} is not locked", asset_name));
    }
    return lock_json(asset, *held);
}

Json AssetStore::import_version(const ImportRequest& request) {
    std::lock_guard lock(mutex_);
    if (!fs::is_directory(request.folder)) {
        throw fs::filesystem_error("cannot import a folder that is not one", request.folder,
                                   std::make_error_code(std::errc::not_a_directory));
    }
    std::string type = request.asset_type;
    if (type.empty())
        type = fs::exists(request.folder / "SuiteInfo") ? kQrtSuite : kGeneric;
    if (type != kQrtSuite && type != kGeneric) {
        throw ServiceRefusal(404, am::ERROR_ASSET_TYPE_NOT_FOUND,
                             fmt::format("Asset type {} does not exist", type));
    }

    // The dependencies, resolved before anything is written.
    std::vector<std::pair<std::string, std::string>> dependencies;
    auto depend_on = [&](const StoredAsset& other, const std::string& version_name) {
        const Caller nobody{"", false};
        const auto version = version_name.empty()
                                 ? latest_visible(other, nobody)
                                 : std::optional(require_version(other, version_name, nobody));
        if (version)
            dependencies.emplace_back(other.id, version->id);
    };
    for (const auto& [asset_name, version_name] : request.dependencies) {
        const auto other = find_asset(root_, asset_name);
        if (!other) {
            throw ServiceRefusal(404, am::ERROR_ASSET_DEPENDENCY_NOT_FOUND,
                                 fmt::format("Dependency asset {} does not exist", asset_name));
        }
        depend_on(*other, version_name);
    }
    if (request.dependencies.empty() && request.dependencies_from_suite_info && type == kQrtSuite) {
        for (const auto& name : helper_suite_names(request.folder)) {
            if (const auto other = find_asset(root_, name); other && name != request.asset_name)
                depend_on(*other, "");
        }
    }

    StoredAsset asset;
    if (auto existing = find_asset(root_, request.asset_name)) {
        asset = std::move(*existing);
        for (const auto& version : all_versions(asset)) {
            if (version.name == request.version_name) {
                throw ServiceRefusal(409, am::ERROR_VERSION_ALREADY_EXISTS,
                                     fmt::format("Version {} of asset {} already exists",
                                                 request.version_name, request.asset_name));
            }
        }
    } else {
        asset.id = new_uuid();
        asset.name = request.asset_name;
        asset.asset_type = type;
        asset.dir = root_ / asset.id;
        fs::create_directories(asset.dir / "versions");
        write_asset(asset);
    }

    StoredVersion version{new_uuid(),   request.version_name, next_creation_time(),
                          request.user, dependencies,         {}};
    version.dir = asset.dir / "versions" / version.id;
    const fs::path files = version.dir / "files";
    fs::create_directories(files);
    std::vector<std::string> added = files_to_import(request.folder);
    for (const auto& local_path : added) {
        fs::create_directories((files / local_path).parent_path());
        fs::copy_file(request.folder / local_path, files / local_path,
                      fs::copy_options::overwrite_existing);
    }
    if (!fs::exists(files / ".jirignore")) {
        std::ofstream out(files / ".jirignore", std::ios::binary);
        (type == kQrtSuite ? am::qrt_suite_ignore_rules() : am::IgnoreRules())
            .write_jir_ignore(out);
        added.push_back(".jirignore");
    }
    write_full_version(asset, version, added);
    return version_json(asset, version);
}

Json AssetStore::create_asset(const Caller& caller, const std::string& asset_name,
                              const std::string& version_name, const std::string& asset_type,
                              const std::vector<std::string>& dependencies,
                              const ArchiveBytes& archive) {
    std::lock_guard lock(mutex_);
    check_name(asset_name, "asset");
    check_version_name(version_name);
    if (asset_type != kQrtSuite && asset_type != kGeneric) {
        throw ServiceRefusal(404, am::ERROR_ASSET_TYPE_NOT_FOUND,
                             fmt::format("Asset type {} does not exist", asset_type));
    }
    if (find_asset(root_, asset_name)) {
        throw ServiceRefusal(409, am::ERROR_ASSET_ALREADY_EXISTS,
                             fmt::format("Asset {} already exists", asset_name));
    }
    std::vector<std::pair<std::string, std::string>> edges;
    for (const auto& name : dependencies) {
        if (name == asset_name) {
            throw ServiceRefusal(400, am::ERROR_ILLEGAL_DEPENDENCY,
                                 fmt::format("Asset {} cannot depend on itself", name));
        }
        const auto other = find_asset(root_, name);
        const auto latest = other ? latest_visible(*other, Caller{"", false}) : std::nullopt;
        if (!latest) {
            throw ServiceRefusal(404, am::ERROR_ASSET_DEPENDENCY_NOT_FOUND,
                                 fmt::format("Dependency asset {} does not exist", name));
        }
        edges.emplace_back(other->id, latest->id);
    }
    StoredAsset asset{new_uuid(), asset_name, asset_type, false, {}};
    asset.dir = root_ / asset.id;
    StoredVersion version{new_uuid(), version_name, next_creation_time(), caller.user, edges, {}};
    version.dir = asset.dir / "versions" / version.id;
    std::vector<UnpackedFile> files;
    try {
        files = unpack_archive(archive, version.dir / "files");
    } catch (const IllegalArchive& e) {
        std::error_code ec;
        fs::remove_all(asset.dir, ec);
        throw ServiceRefusal(400, am::ERROR_ILLEGAL_TAR, e.what());
    }
    write_full_version(asset, version, files);
    write_asset(asset);  // last: an asset without asset.json does not exist for the readers
    return version_json(asset, version);
}

Json AssetStore::update_asset(const Caller& caller, const std::string& asset_name,
                              bool is_archived) {
    std::lock_guard lock(mutex_);
    require_admin(caller);
    StoredAsset asset = require_asset(root_, asset_name);
    if (is_archived && !asset.is_archived) {
        require_holder(asset, caller, now(), options_.lock_lifetime);
        release_lock(asset);
    }
    asset.is_archived = is_archived;
    write_asset(asset);
    return asset_json(asset, caller);
}

void AssetStore::delete_asset(const Caller& caller, const std::string& asset_name) {
    std::lock_guard lock(mutex_);
    require_admin(caller);
    const StoredAsset asset = require_asset(root_, asset_name);
    for (const auto& other : all_assets(root_)) {
        if (other.id == asset.id)
            continue;
        for (const auto& version : all_versions(other)) {
            for (const auto& [asset_id, version_id] : version.dependencies) {
                if (asset_id == asset.id) {
                    throw ServiceRefusal(409, am::ERROR_ASSET_HAS_DEPENDANTS,
                                         fmt::format("Version {} of asset {} depends on asset {}",
                                                     version.name, other.name, asset.name));
                }
            }
        }
    }
    fs::remove(asset.dir / "asset.json");
    fs::remove_all(asset.dir);
}

Json AssetStore::lock_asset(const Caller& caller, const std::string& asset_name,
                            const std::string& version_url_) {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    const auto held = load_lock(asset);
    if (held && held->user != caller.user && !lock_expired(*held, now())) {
        throw ServiceRefusal(423, am::ERROR_ASSET_LOCKED,
                             fmt::format("Asset {} is locked by {}", asset_name, held->user));
    }
    if (held && held->user != caller.user)
        release_lock(asset);  // an expired lock of somebody else
    const auto latest = latest_visible(asset, caller);
    if (!latest || version_url(asset, *latest) != version_url_) {
        throw ServiceRefusal(
            409, am::ERROR_VERSION_NOT_LATEST,
            fmt::format("{} is not the latest version of asset {}", version_url_, asset_name));
    }
    const std::string time = now_text();
    StoredLock fresh{caller.user, held && held->user == caller.user ? held->created : time, time,
                     now_text(options_.lock_lifetime)};
    write_lock(asset, fresh);
    return lock_json(asset, fresh);
}

void AssetStore::unlock_asset(const Caller& caller, const std::string& asset_name) {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const auto held = load_lock(asset);
    if (!held) {
        throw ServiceRefusal(404, am::ERROR_LOCK_NOT_FOUND,
                             fmt::format("Asset {} is not locked", asset_name));
    }
    if (held->user != caller.user && !caller.is_admin && !lock_expired(*held, now())) {
        throw ServiceRefusal(423, am::ERROR_ASSET_LOCKED,
                             fmt::format("Asset {} is locked by {}", asset_name, held->user));
    }
    release_lock(asset);
}

Json AssetStore::save_asset(const Caller& caller, const std::string& asset_name,
                            const Json& changes, const ArchiveBytes& archive) {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    require_holder(asset, caller, now(), options_.lock_lifetime);
    const am::Changes change_set = load_changes(changes);
    const auto base = latest_visible(asset, caller);
    if (!base) {
        throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                             fmt::format("Asset {} has no version", asset_name));
    }
    StoredVersion version = *base;
    if (!base->unpublished()) {
        version = StoredVersion{new_uuid(),  am::UNPUBLISHED_VERSION_NAME, next_creation_time(),
                                caller.user, base->dependencies,           {}};
        version.dir = asset.dir / "versions" / version.id;
    }
    const am::Index base_index = am::Index::load_from_file_path(base->dir / "index.json");
    const am::Index index = build_changed_index(base_index, change_set, archive, version.dir,
                                                version_url(asset, version));
    fs::create_directories(version.dir / "files");
    index.dump_to_file_path(version.dir / "index.json");
    save_version(version);
    return version_json(asset, version);
}

Json AssetStore::publish_version(const Caller& caller, const std::string& asset_name,
                                 const std::string& version_name, const std::string& new_name) {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    require_holder(asset, caller, now(), options_.lock_lifetime);
    StoredVersion version = require_version(asset, version_name, caller);
    if (!version.unpublished()) {
        throw ServiceRefusal(
            409, "error/version/published",
            fmt::format("Version {} of asset {} is published already", version_name, asset_name));
    }
    check_version_name(new_name);
    for (const auto& other : all_versions(asset)) {
        if (other.name == new_name) {
            throw ServiceRefusal(
                409, am::ERROR_VERSION_ALREADY_EXISTS,
                fmt::format("Version {} of asset {} already exists", new_name, asset_name));
        }
    }
    version.name = new_name;
    save_version(version);
    return version_json(asset, version);
}

Json AssetStore::save_and_publish(const Caller& caller, const std::string& asset_name,
                                  const std::string& version_url_, const std::string& version_name,
                                  const std::vector<std::string>& dependencies, const Json& changes,
                                  const ArchiveBytes& archive) {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    const auto held = load_lock(asset);
    if (held && held->user != caller.user && !lock_expired(*held, now())) {
        throw ServiceRefusal(423, am::ERROR_ASSET_LOCKED,
                             fmt::format("Asset {} is locked by {}", asset_name, held->user));
    }
    const auto base = latest_visible(asset, caller);
    if (!base || version_url(asset, *base) != version_url_) {
        throw ServiceRefusal(
            409, am::ERROR_VERSION_NOT_LATEST,
            fmt::format("{} is not the latest version of asset {}", version_url_, asset_name));
    }
    check_version_name(version_name);
    for (const auto& other : all_versions(asset)) {
        if (other.name == version_name) {
            throw ServiceRefusal(
                409, am::ERROR_VERSION_ALREADY_EXISTS,
                fmt::format("Version {} of asset {} already exists", version_name, asset_name));
        }
    }
    std::vector<std::pair<std::string, std::string>> edges;
    for (const auto& name : dependencies) {
        const auto other = find_asset(root_, name);
        const auto latest = other ? latest_visible(*other, Caller{"", false}) : std::nullopt;
        if (!latest) {
            throw ServiceRefusal(404, am::ERROR_ASSET_DEPENDENCY_NOT_FOUND,
                                 fmt::format("Dependency asset {} does not exist", name));
        }
        if (other->id == asset.id) {
            throw ServiceRefusal(400, am::ERROR_ILLEGAL_DEPENDENCY,
                                 fmt::format("Asset {} cannot depend on itself", name));
        }
        edges.emplace_back(other->id, latest->id);
    }
    const am::Changes change_set = load_changes(changes);
    // The holder's unpublished version becomes the new one; otherwise a version is made.
    StoredVersion version = *base;
    if (!base->unpublished()) {
        version =
            StoredVersion{new_uuid(), version_name, next_creation_time(), caller.user, {}, {}};
        version.dir = asset.dir / "versions" / version.id;
    }
    const am::Index base_index = am::Index::load_from_file_path(base->dir / "index.json");
    const am::Index index = build_changed_index(base_index, change_set, archive, version.dir,
                                                version_url(asset, version));
    fs::create_directories(version.dir / "files");
    index.dump_to_file_path(version.dir / "index.json");
    version.name = version_name;
    version.user = caller.user;
    version.dependencies = edges;
    save_version(version);
    // Unlocked as by unlock_asset: an unpublished version left by an expired lock of somebody
    // else goes too, or the next holder of the lock would inherit it.
    release_lock(asset);
    return version_json(asset, version);
}

Json AssetStore::create_dependency(const Caller& caller, const std::string& asset_name,
                                   const std::string& version_name,
                                   const std::string& depends_on_asset,
                                   const std::string& depends_on_version) {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    require_holder(asset, caller, now(), options_.lock_lifetime);
    StoredVersion version = require_version(asset, version_name, caller);
    const StoredAsset other = require_asset(root_, depends_on_asset);
    if (other.id == asset.id) {
        throw ServiceRefusal(400, am::ERROR_ILLEGAL_DEPENDENCY,
                             fmt::format("Asset {} cannot depend on itself", asset_name));
    }
    const StoredVersion target = published_version(other, depends_on_version);
    const std::pair<std::string, std::string> edge{other.id, target.id};
    if (std::find(version.dependencies.begin(), version.dependencies.end(), edge) ==
        version.dependencies.end()) {
        version.dependencies.push_back(edge);
        save_version(version);
    }
    return {{"version", version_json(asset, version)},
            {"depends_on_version", version_json(other, target)}};
}

void AssetStore::delete_dependency(const Caller& caller, const std::string& asset_name,
                                   const std::string& version_name,
                                   const std::string& depends_on_asset,
                                   const std::string& depends_on_version) {
    std::lock_guard lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    require_holder(asset, caller, now(), options_.lock_lifetime);
    StoredVersion version = require_version(asset, version_name, caller);
    const auto before = version.dependencies.size();
    std::erase_if(version.dependencies, [&](const auto& edge) {
        const auto target = resolve(root_, edge.first, edge.second);
        return target && target->first.name == depends_on_asset &&
               target->second.name == depends_on_version;
    });
    if (version.dependencies.size() == before) {
        throw ServiceRefusal(
            404, am::ERROR_VERSION_DEPENDENCY_NOT_FOUND,
            fmt::format("Version {} of asset {} does not depend on version {} "
                        "of asset {}",
                        version_name, asset_name, depends_on_version, depends_on_asset));
    }
    save_version(version);
}

}  // namespace orx::standin
