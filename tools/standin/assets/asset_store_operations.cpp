// The store's writes: creating, archiving and deleting assets, locks, saving and publishing
// versions, dependencies.
#include "standin/assets/asset_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "asset_manager/common/problem_types.hpp"
#include "standin/assets/asset_store_records.hpp"
#include "standin/assets/upload_archive.hpp"

namespace orx::standin {

namespace fs = std::filesystem;
namespace am = asset_manager;

namespace {

// Names become path segments of the service's URLs: "/" would split them, "." and ".." resolve.
void check_name(const std::string& name, const char* what) {
    // The length 2 is given because a string_view built from the bare literal would end at the NUL
    // and search for "/" only. So "a/b", a name holding a NUL, ".", ".." and the empty name are
    // refused, while "v1.0" passes.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        throw ServiceRefusal(400, "error/illegal_name",
                             fmt::format("{} is not a legal {} name", name, what));
    }
}

// A name a version can be published under: the unpublished version's name is taken.
void check_version_name(const std::string& name) {
    check_name(name, "version");
    // The reserved name is what marks a version as unpublished: publish_version turns such a
    // version into a published one by changing nothing but its name. A version published under
    // that name would still count as unpublished.
    if (name == am::UNPUBLISHED_VERSION_NAME) {
        throw ServiceRefusal(400, "error/illegal_name",
                             fmt::format("{} is reserved for the unpublished version", name));
    }
}

// Refuses a caller when somebody else holds a lock that has not expired.
void refuse_other_holder(const StoredAsset& asset, const std::optional<StoredLock>& held,
                         const Caller& caller, std::chrono::system_clock::time_point now) {
    // Three cases pass: no lock, the caller's own lock even when it has expired, and an expired
    // lock of another user. After this call, a lock that belongs to somebody else is therefore
    // known to be expired.
    if (held && held->user != caller.user && !lock_expired(*held, now)) {
        throw ServiceRefusal(423, am::ERROR_ASSET_LOCKED,
                             fmt::format("Asset {} is locked by {}", asset.name, held->user));
    }
}

// Refuses a version URL that is not the one of the caller's latest version.
void refuse_not_latest(const StoredAsset& asset, const std::optional<StoredVersion>& latest,
                       const std::string& url) {
    // An asset without a version visible to the caller is refused too, so callers may dereference
    // the same optional once this returns.
    if (!latest || version_url(asset, *latest) != url) {
        throw ServiceRefusal(
            409, am::ERROR_VERSION_NOT_LATEST,
            fmt::format("{} is not the latest version of asset {}", url, asset.name));
    }
}

// Refuses a caller that does not hold the lock; the holder's lock is used, so it lasts longer.
void require_holder(const StoredAsset& asset, const Caller& caller,
                    std::chrono::system_clock::time_point now, std::chrono::seconds lifetime) {
    // The order of the two checks decides the answer: a live lock of somebody else gives 423,
    // while no lock or a foreign expired one gives 409. The caller's own lock is accepted even
    // after its expiry, as long as nobody has taken it over.
    auto held = load_lock(asset);
    refuse_other_holder(asset, held, caller, now);
    if (!held || held->user != caller.user) {
        throw ServiceRefusal(
            409, am::ERROR_ASSET_LOCK_REQUIRED,
            fmt::format("Asset {} must be locked by {} first", asset.name, caller.user));
    }
    // The creation time stays; only the access and expiry times move. With a lifetime of 3600 s, a
    // call at 10:30 on a lock made at 10:00 moves the expiry from 11:00 to 11:30. The renewal is
    // written at once, so it stands even when the operation is refused by a later check.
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

// Callers run this before they look the asset up, so a user without the right gets 403 whether or
// not the asset exists.
void require_admin(const Caller& caller) {
    if (!caller.is_admin) {
        throw ServiceRefusal(403, am::ERROR_ADMIN_REQUIRED,
                             fmt::format("User {} is not an administrator", caller.user));
    }
}

// Turns whatever standard exception the parser throws for a malformed change set into a 400, so
// that bad input is answered as a refusal like the others.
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
    // The staging folder lies in the asset's "versions" folder, next to the version folders, and
    // has a fresh UUID in its name, so it cannot collide with a version or with the remains of an
    // earlier upload.
    const fs::path staging = version_dir.parent_path() / (".upload-" + new_uuid());
    // Set up before the unpacking starts, so the folder goes on every way out: success, a refusal
    // or an archive that fails halfway. The error_code overload keeps a failed removal from
    // throwing out of the destructor, which would end the program during unwinding.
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
    // Only added and modified files need contents from the archive; deleted paths are not looked
    // for in it.
    std::vector<std::string> changed = changes.added;
    for (const auto& path : changes.modified_local_paths())
        changed.push_back(path);
    // This pass only checks. The copying waits for the second loop, so a bad path or a missing
    // file at the end of the list leaves the version's folder as it was.
    for (const auto& local_path : changed) {
        std::error_code ec;
        fs::path file;
        try {
            file = am::local_file_path(staging, local_path);
        } catch (const fs::filesystem_error&) {
            throw ServiceRefusal(400, am::ERROR_ILLEGAL_TAR,
                                 fmt::format("{} is not a legal file path", local_path));
        }
        // A directory at that path counts as missing, and so does a path whose status cannot be
        // read, since the error_code overload then returns false.
        if (!fs::is_regular_file(file, ec)) {
            throw ServiceRefusal(400, am::ERROR_ILLEGAL_TAR,
                                 fmt::format("The archive lacks the changed file {}", local_path));
        }
    }
    // Works on a copy of the base index, so entries of unchanged files are carried over. Only
    // changed files are copied into this version's folder: if the base holds a.txt and b.txt and
    // the changes modify b.txt, the new "files" folder gets b.txt alone, and a.txt must still be
    // served from the version that stored it.
    am::Index index = base_index;
    try {
        // The files are read from the staging folder because they have not joined the version yet.
        // This is also the last check: a change to a path the base index does not have is answered
        // as a conflict with the latest version, not as a bad archive.
        index.apply_changes(changes, url, staging);
    } catch (const am::MissingIndexEntryError& e) {
        throw ServiceRefusal(
            409, am::ERROR_VERSION_NOT_LATEST,
            fmt::format("The changes do not fit the latest version: {}", e.what()));
    }
    // The copied index still carries the base version's URL.
    index.version_url = url;
    // Every check has passed, so writing starts here. Overwriting is needed when an unpublished
    // version is saved again: its folder may already hold the same path from an earlier save.
    for (const auto& local_path : changed) {
        const fs::path target = am::local_file_path(version_dir / "files", local_path);
        fs::create_directories(target.parent_path());
        fs::copy_file(am::local_file_path(staging, local_path), target,
                      fs::copy_options::overwrite_existing);
    }
    return index;
}

// Writes the index of `version`: the one of `base` after the changes, whose files come from the
// archive.
void write_changed_index(const StoredAsset& asset, const StoredVersion& base,
                         const StoredVersion& version, const am::Changes& changes,
                         const ArchiveBytes& archive) {
    // When an unpublished version is saved again, base and version share one folder and this is
    // the very file written below. It is loaded whole before anything replaces it.
    const am::Index base_index = am::Index::load_from_file_path(base.dir / "index.json");
    const am::Index index =
        build_changed_index(base_index, changes, archive, version.dir, version_url(asset, version));
    // A change set that only deletes files copies nothing, so for a new version neither its folder
    // nor "files" would exist yet and the index would have no folder to go into.
    fs::create_directories(version.dir / "files");
    index.dump_to_file_path(version.dir / "index.json");
}

// Writes the index of every file of a new version whose files were just unpacked, with the
// sizes and SHA-1s taken then, and then the version itself.
void write_full_version(const StoredAsset& asset, const StoredVersion& version,
                        const std::vector<UnpackedFile>& files) {
    am::Index index(asset.name, version_url(asset, version));
    // A name that the archive holds twice is the file as last written, at both of its entries.
    std::map<std::string_view, const UnpackedFile*> last;
    // Later entries overwrite earlier ones in the map. If a.txt comes first with 3 bytes and again
    // with 5, both index entries get the size and SHA-1 of the 5-byte file, which is the one on
    // disk. The keys and pointers refer into `files`, which must stay unchanged while the map is
    // in use.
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

// Refuses an asset that a version of another asset depends on.
void refuse_dependants(const fs::path& root, const StoredAsset& asset) {
    // Goes through every version of every other asset. An edge is matched by asset id alone, so a
    // dependency on an old version blocks the deletion as much as one on the latest. The message
    // names the first dependant found.
    for (const auto& other : all_assets(root)) {
        if (other.id == asset.id)
            continue;
        for (const auto& version : all_versions(other)) {
            const auto& edges = version.dependencies;
            if (std::any_of(edges.begin(), edges.end(),
                            [&](const auto& edge) { return edge.first == asset.id; })) {
                throw ServiceRefusal(409, am::ERROR_ASSET_HAS_DEPENDANTS,
                                     fmt::format("Version {} of asset {} depends on asset {}",
                                                 version.name, other.name, asset.name));
            }
        }
    }
}

// The dependencies of a new version of `asset_name` on the latest versions of the named assets.
std::vector<std::pair<std::string, std::string>> dependency_edges(
    const fs::path& root, const std::vector<std::string>& names, const std::string& asset_name) {
    std::vector<std::pair<std::string, std::string>> edges;
    for (const auto& name : names) {
        if (name == asset_name) {
            throw ServiceRefusal(400, am::ERROR_ILLEGAL_DEPENDENCY,
                                 fmt::format("Asset {} cannot depend on itself", name));
        }
        const auto other = find_asset(root, name);
        // A caller without a name holds no lock and so sees published versions only. An asset that
        // has nothing but an unpublished version is thus reported as a missing dependency, like
        // one that does not exist.
        const auto latest = other ? latest_visible(*other, Caller{"", false}) : std::nullopt;
        if (!latest) {
            throw ServiceRefusal(404, am::ERROR_ASSET_DEPENDENCY_NOT_FOUND,
                                 fmt::format("Dependency asset {} does not exist", name));
        }
        // The edge stores ids, so it stays on the version that is the latest now, even when the
        // other asset gets newer versions later.
        edges.emplace_back(other->id, latest->id);
    }
    return edges;
}

}  // namespace

void refuse_unknown_type(const std::string& asset_type) {
    if (asset_type != kQrtSuite && asset_type != kGeneric) {
        throw ServiceRefusal(404, am::ERROR_ASSET_TYPE_NOT_FOUND,
                             fmt::format("Asset type {} does not exist", asset_type));
    }
}

// Also right for a version that is being published: it still bears the reserved name at this
// point, so it does not clash with itself.
void refuse_taken_version_name(const StoredAsset& asset, const std::string& name) {
    for (const auto& other : all_versions(asset)) {
        if (other.name == name) {
            throw ServiceRefusal(
                409, am::ERROR_VERSION_ALREADY_EXISTS,
                fmt::format("Version {} of asset {} already exists", name, asset.name));
        }
    }
}

// Has a lasting effect besides the lookup: require_holder writes the renewed lock to disk. The
// archived check comes first, so a refused call on an archived asset does not renew anything.
StoredAsset AssetStore::held_asset(const Caller& caller, const std::string& asset_name) {
    StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    require_holder(asset, caller, now(), options_.lock_lifetime);
    return asset;
}

HeldVersion AssetStore::held_version(const Caller& caller, const std::string& asset_name,
                                     const std::string& version_name) {
    StoredAsset asset = held_asset(caller, asset_name);
    // Looked up after the lock check, so the caller is known to be the holder and the unpublished
    // version can be found by its reserved name.
    StoredVersion version = require_version(asset, version_name, caller);
    return {std::move(asset), std::move(version)};
}

Json AssetStore::create_asset(const Caller& caller, const std::string& asset_name,
                              const std::string& version_name, const std::string& asset_type,
                              const std::vector<std::string>& dependencies,
                              const ArchiveBytes& archive) {
    MutexLock lock(mutex_);
    check_name(asset_name, "asset");
    check_version_name(version_name);
    refuse_unknown_type(asset_type);
    if (find_asset(root_, asset_name)) {
        throw ServiceRefusal(409, am::ERROR_ASSET_ALREADY_EXISTS,
                             fmt::format("Asset {} already exists", asset_name));
    }
    // Names, type and dependencies are all settled before the first write, so these refusals leave
    // nothing on disk.
    const auto edges = dependency_edges(root_, dependencies, asset_name);
    StoredAsset asset{new_uuid(), asset_name, asset_type, false, {}};
    asset.dir = root_ / asset.id;
    StoredVersion version{new_uuid(), version_name, next_creation_time(), caller.user, edges, {}};
    version.dir = asset.dir / "versions" / version.id;
    std::vector<UnpackedFile> files;
    try {
        files = unpack_archive(archive, version.dir / "files");
    } catch (const IllegalArchive& e) {
        // The asset is new, so its whole folder can go with whatever was unpacked. A failure to
        // remove it is ignored in order that the caller still gets the refusal about the archive.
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
    MutexLock lock(mutex_);
    require_admin(caller);
    StoredAsset asset = require_asset(root_, asset_name);
    // Archiving needs the lock as well as the administrator's right, and gives the lock up, with
    // any unpublished version. Nothing is asked when the asset is already archived or is being
    // restored: an archived asset cannot be locked, so demanding a lock would make restoring
    // impossible.
    if (is_archived && !asset.is_archived) {
        require_holder(asset, caller, now(), options_.lock_lifetime);
        release_lock(asset);
    }
    asset.is_archived = is_archived;
    write_asset(asset);
    return asset_json(asset, caller);
}

void AssetStore::delete_asset(const Caller& caller, const std::string& asset_name) {
    MutexLock lock(mutex_);
    require_admin(caller);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_dependants(root_, asset);
    // Removed first, so the asset is gone for the readers even when the removal of the rest stops
    // halfway.
    fs::remove(asset.dir / "asset.json");
    fs::remove_all(asset.dir);
}

Json AssetStore::lock_asset(const Caller& caller, const std::string& asset_name,
                            const std::string& version_url_) {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    const auto held = load_lock(asset);
    refuse_other_holder(asset, held, caller, now());
    // The expired lock is released, not just overwritten, because its unpublished version goes
    // with it. Otherwise the new holder would see that version as the latest and build on another
    // user's unfinished work.
    if (held && held->user != caller.user)
        release_lock(asset);  // an expired lock of somebody else
    // The latest version is the one this caller sees: a holder who locks again after a save must
    // give the URL of the unpublished version, not of the last published one.
    refuse_not_latest(asset, latest_visible(asset, caller), version_url_);
    const std::string time = now_text();
    // Locking again keeps the first creation time and restarts the lifetime. With 3600 s, a lock
    // made at 10:00 and taken again at 10:30 still says 10:00 as created and expires at 11:30.
    StoredLock fresh{caller.user, held && held->user == caller.user ? held->created : time, time,
                     now_text(options_.lock_lifetime)};
    write_lock(asset, fresh);
    return lock_json(asset, fresh);
}

void AssetStore::unlock_asset(const Caller& caller, const std::string& asset_name) {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const StoredLock held = require_lock(asset, asset_name);
    // Refused only when all three hold: another user's lock, no administrator, not yet expired.
    if (held.user != caller.user && !caller.is_admin && !lock_expired(held, now())) {
        throw ServiceRefusal(423, am::ERROR_ASSET_LOCKED,
                             fmt::format("Asset {} is locked by {}", asset_name, held.user));
    }
    release_lock(asset);
}

Json AssetStore::save_asset(const Caller& caller, const std::string& asset_name,
                            const Json& changes, const ArchiveBytes& archive) {
    MutexLock lock(mutex_);
    const StoredAsset asset = held_asset(caller, asset_name);
    const am::Changes change_set = load_changes(changes);
    // For the holder this is the unpublished version if there is one, so repeated saves build on
    // each other.
    const auto base = latest_visible(asset, caller);
    if (!base) {
        throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                             fmt::format("Asset {} has no version", asset_name));
    }
    StoredVersion version = *base;
    // On a published base, the save makes a new version with its own id that takes over the base's
    // dependencies. On an unpublished base, the copy keeps its id, folder, creation time and
    // dependencies, and is updated in place.
    if (!base->unpublished()) {
        version = StoredVersion{new_uuid(),  am::UNPUBLISHED_VERSION_NAME, next_creation_time(),
                                caller.user, base->dependencies,           {}};
        version.dir = asset.dir / "versions" / version.id;
    }
    // Comes before save_version because it can still refuse the upload; the version's record is
    // then neither created nor changed.
    write_changed_index(asset, *base, version, change_set, archive);
    save_version(version);
    return version_json(asset, version);
}

Json AssetStore::publish_version(const Caller& caller, const std::string& asset_name,
                                 const std::string& version_name, const std::string& new_name) {
    MutexLock lock(mutex_);
    HeldVersion held = held_version(caller, asset_name, version_name);
    const StoredAsset& asset = held.asset;
    StoredVersion& version = held.version;
    if (!version.unpublished()) {
        throw ServiceRefusal(
            409, "error/version/published",
            fmt::format("Version {} of asset {} is published already", version_name, asset_name));
    }
    check_version_name(new_name);
    refuse_taken_version_name(asset, new_name);
    // Publishing is only this change of name. The id, and with it the URL, the index and the
    // stored files stay as they are, so the remote paths in the index remain valid. The caller
    // keeps the lock.
    version.name = new_name;
    save_version(version);
    return version_json(asset, version);
}

Json AssetStore::save_and_publish(const Caller& caller, const std::string& asset_name,
                                  const std::string& version_url_, const std::string& version_name,
                                  const std::vector<std::string>& dependencies, const Json& changes,
                                  const ArchiveBytes& archive) {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    refuse_archived(asset);
    // The caller need not hold a lock: none, its own or an expired one will do. No lock is written
    // for the step either, since the mutex is held from start to end and no other operation can
    // come between.
    refuse_other_holder(asset, load_lock(asset), caller, now());
    const auto base = latest_visible(asset, caller);
    // Also guarantees that `base` holds a version, which the code below dereferences.
    refuse_not_latest(asset, base, version_url_);
    check_version_name(version_name);
    refuse_taken_version_name(asset, version_name);
    const auto edges = dependency_edges(root_, dependencies, asset.name);
    const am::Changes change_set = load_changes(changes);
    // The holder's unpublished version becomes the new one; otherwise a version is made.
    StoredVersion version = *base;
    if (!base->unpublished()) {
        version =
            StoredVersion{new_uuid(), version_name, next_creation_time(), caller.user, {}, {}};
        version.dir = asset.dir / "versions" / version.id;
    }
    // Runs while an unpublished version still has its reserved name, so a refused upload leaves it
    // unpublished. The index does not depend on the name, because version URLs are made of ids.
    write_changed_index(asset, *base, version, change_set, archive);
    version.name = version_name;
    version.user = caller.user;
    // The request's list replaces the dependencies of the base instead of adding to them; an empty
    // list leaves the new version with none.
    version.dependencies = edges;
    // Must come before release_lock: a version still stored under the reserved name would be
    // removed together with the lock.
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
    MutexLock lock(mutex_);
    HeldVersion held = held_version(caller, asset_name, version_name);
    const StoredAsset& asset = held.asset;
    StoredVersion& version = held.version;
    const StoredAsset other = require_asset(root_, depends_on_asset);
    if (other.id == asset.id) {
        throw ServiceRefusal(400, am::ERROR_ILLEGAL_DEPENDENCY,
                             fmt::format("Asset {} cannot depend on itself", asset_name));
    }
    // The target has to be published, since an unpublished version disappears with its lock and
    // would leave the edge pointing at nothing.
    const StoredVersion target = published_version(other, depends_on_version);
    const std::pair<std::string, std::string> edge{other.id, target.id};
    // Adding an edge that is already there writes nothing and gives the same answer, so the call
    // can be repeated.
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
    MutexLock lock(mutex_);
    StoredVersion version = held_version(caller, asset_name, version_name).version;
    const auto before = version.dependencies.size();
    // Edges hold ids but the request gives names, so each edge is resolved before comparing. One
    // whose target cannot be resolved matches no name and is kept.
    std::erase_if(version.dependencies, [&](const auto& edge) {
        const auto target = resolve(root_, edge.first, edge.second);
        return target && target->first.name == depends_on_asset &&
               target->second.name == depends_on_version;
    });
    // An unchanged size means that no edge matched. The refusal comes before the save, so the
    // stored version is not rewritten.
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
