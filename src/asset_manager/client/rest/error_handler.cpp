#include "asset_manager/client/rest/error_handler.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/problem_types.hpp"
#include "common/logging.hpp"
#include "utils/records/problem.hpp"

namespace orx::asset_manager {

const std::map<std::string, ExceptionFactory, std::less<>> ERROR_TO_EXCEPTION_MAP = {
    {ERROR_VERSION_NOT_LATEST, &make_asset_exception<VersionIsNotLatestException>},
    {ERROR_VERSION_NOT_FOUND, &make_asset_exception<VersionDoesNotExistException>},
    {ERROR_LOCK_NOT_FOUND, &make_asset_exception<AssetLockDoesNotExistException>},
    {ERROR_ASSET_NOT_FOUND, &make_asset_exception<AssetDoesNotExistException>},
    {ERROR_ASSET_ALREADY_EXISTS, &make_asset_exception<AssetAlreadyExistsException>},
    {ERROR_VERSION_ALREADY_EXISTS, &make_asset_exception<VersionAlreadyExistsException>},
    {ERROR_ASSET_LOCK_REQUIRED, &make_asset_exception<AssetLockRequiredException>},
    {ERROR_ASSET_LOCKED, &make_asset_exception<AssetLockedException>},
    {ERROR_AUTHORIZATION, &make_asset_exception<AuthorizationException>},
    {ERROR_ILLEGAL_TAR, &make_asset_exception<IllegalTarException>},
    {ERROR_ILLEGAL_DEPENDENCY, &make_asset_exception<IllegalDependencyException>},
    {ERROR_ASSET_ARCHIVED, &make_asset_exception<AssetArchivedException>},
    {ERROR_ADMIN_REQUIRED, &make_asset_exception<AdminRequiredException>},
    {ERROR_ASSET_TYPE_NOT_FOUND, &make_asset_exception<AssetTypeDoesNotExistException>},
    {ERROR_ASSET_DEPENDENCY_NOT_FOUND, &make_asset_exception<AssetDependencyDoesNotExistException>},
    {ERROR_VERSION_DEPENDENCY_NOT_FOUND,
     &make_asset_exception<VersionDependencyDoesNotExistException>},
    {ERROR_INVALID_UUID, &make_asset_exception<InvalidUUIDException>},
    {ERROR_ASSET_HAS_DEPENDANTS, &make_asset_exception<AssetHasDependantsException>},
};

void translate_exception(const http::HttpStatusError& error) {
    const std::exception_ptr cause = std::make_exception_ptr(error);
    utils::Problem problem;
    try {
        problem = utils::Problem::loads(error.body());
    } catch (const utils::JsonDecodeError& e) {
        LOG_EXCEPTION_AT(logging::get(SERVICE_NAME), spdlog::level::err, e,
                         "Failed to deserialize exception");
        throw AssetManagerException(error.what(), cause);
    } catch (const utils::ValidationError& e) {
        LOG_EXCEPTION_AT(logging::get(SERVICE_NAME), spdlog::level::err, e,
                         "Failed to deserialize exception");
        throw AssetManagerException(error.what(), cause);
    }
    // An empty message would reach the user (and the agent's server) as no reason at all.
    const std::string message = problem.detail.empty() ? std::string(error.what()) : problem.detail;
    const auto found = ERROR_TO_EXCEPTION_MAP.find(problem.type_);
    if (found == ERROR_TO_EXCEPTION_MAP.end())
        throw AssetManagerException(message, cause);
    std::rethrow_exception(found->second(message, cause));
}

}  // namespace orx::asset_manager
