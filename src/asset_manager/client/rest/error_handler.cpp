/*
 * Turns the exception being handled around a service call into one of the asset client's own,
 * keeping the original as its cause. rethrow_translated picks a helper by the kind of call; the
 * helper throws the current exception again to sort it by type, and what it has no clause for
 * leaves unchanged. Refusals by status go through translate_exception, which reads the problem
 * record in the answer's body and looks its type up in the map. All of this except
 * translate_exception must therefore run inside a catch block.
 */
#include "asset_manager/client/rest/error_handler.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/problem_types.hpp"
#include "common/http/transfer_batch.hpp"
#include "common/logging.hpp"
#include "utils/records/problem.hpp"

namespace orx::asset_manager {

// Keyed by the problem record's type. Each factory returns its exception as a pointer instead of
// throwing it, so the lookup and the throw stay separate. A type without an entry still reaches
// the caller, as a plain AssetManagerException.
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
    // Taken before parsing, since inside the catch blocks below the current exception is the parse
    // error, not the refusal that callers need as the cause.
    const std::exception_ptr cause = std::make_exception_ptr(error);
    utils::Problem problem;
    try {
        problem = utils::Problem::loads(error.body());
    } catch (const utils::JsonDecodeError& e) {
        LOG_EXCEPTION_AT(logging::get(SERVICE_NAME), spdlog::level::err, e,
                         "Failed to deserialize exception");
        // The body may be no JSON at all, such as an HTML error page. The parse error goes only to
        // the log; the caller gets the text of the HTTP error.
        throw AssetManagerException(error.what(), cause);
    } catch (const utils::ValidationError& e) {
        // JSON that does not fit the problem record is treated like unreadable text.
        LOG_EXCEPTION_AT(logging::get(SERVICE_NAME), spdlog::level::err, e,
                         "Failed to deserialize exception");
        throw AssetManagerException(error.what(), cause);
    }
    // An empty message would reach the user (and the agent's server) as no reason at all.
    const std::string message = problem.detail.empty() ? std::string(error.what()) : problem.detail;
    const auto found = ERROR_TO_EXCEPTION_MAP.find(problem.type_);
    if (found == ERROR_TO_EXCEPTION_MAP.end())
        throw AssetManagerException(message, cause);
    // Rethrowing through the pointer keeps the concrete type, so a caller can catch
    // AssetLockedException, say, and not just a common base.
    std::rethrow_exception(found->second(message, cause));
}

namespace {

// The bare throw picks up the exception the caller is handling; with none active it would end the
// program through std::terminate. The other helpers here rely on the same rule.
[[noreturn]] void rethrow_request_failure() {
    try {
        throw;
    } catch (const http::HttpConnectionError& e) {
        throw ConnectionException(fmt::format("Failed to connect to {}: {}", e.url(), e.detail()),
                                  std::current_exception());
    } catch (const http::HttpTimeoutError& e) {
        throw TimeoutException(fmt::format("Request timed out: {}: {}", e.url(), e.detail()),
                               std::current_exception());
    } catch (const http::HttpStatusError& e) {
        // Every path through translate_exception throws, which this function's [[noreturn]]
        // depends on: a return from it would be undefined behaviour.
        translate_exception(e);
    }
}

// Time-outs and connection failures both become TimeoutException, and only the message tells them
// apart: "Timed out:" appears for the former alone. A refusal by status passes through as
// HttpStatusError.
[[noreturn]] void rethrow_download_step_failure(const std::string& name) {
    try {
        throw;
    } catch (const http::HttpTimeoutError& e) {
        throw TimeoutException(
            fmt::format("Failed to download asset {}. Timed out: {}", name, e.detail()),
            std::current_exception());
    } catch (const http::HttpConnectionError& e) {
        throw TimeoutException(fmt::format("Failed to download asset {}: {}", name, e.detail()),
                               std::current_exception());
    }
}

// Only a time-out is given the asset's name here. Refusals and connection failures leave as they
// came, for the caller to translate.
[[noreturn]] void rethrow_upload_failure(const std::string& name) {
    try {
        throw;
    } catch (const http::HttpTimeoutError&) {
        throw TimeoutException(fmt::format("Failed to upload asset {}. Request timed out", name),
                               std::current_exception());
    }
}

[[noreturn]] void rethrow_transfer_failure() {
    try {
        throw;
    } catch (const http::TransferTimeoutError&) {
        // Needs its own clause ahead of the catch-all to get the download wording; the message
        // names no asset because this helper is not given one.
        throw TimeoutException("Failed to download asset. Timed out", std::current_exception());
    } catch (const http::HttpConnectionError&) {
        // Let through unchanged on purpose of its place before the catch-all, where
        // rethrow_request_failure would make a ConnectionException of it.
        throw;
    } catch (...) {
        // The exception is still being handled at this point, so the bare throw in the called
        // helper finds it again. An HttpStatusError from a transfer is thus translated by its
        // problem type, as for a plain request.
        rethrow_request_failure();
    }
}

}  // namespace

void rethrow_translated(const ServiceCall& call) {
    // The cases need no break because their helpers never return; a helper that could return would
    // fall through into the next kind's translation.
    switch (call.kind) {
        case ServiceCall::Kind::DownloadStep:
            rethrow_download_step_failure(call.asset_name);
        case ServiceCall::Kind::Upload:
            rethrow_upload_failure(call.asset_name);
        case ServiceCall::Kind::FileTransfers:
            rethrow_transfer_failure();
        case ServiceCall::Kind::Request:
            break;
    }
    // Reached for plain requests, and for a kind value that matches no case.
    rethrow_request_failure();
}

}  // namespace orx::asset_manager
