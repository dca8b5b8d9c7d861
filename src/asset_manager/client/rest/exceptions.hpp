// The asset client's exceptions. AssetManagerException is the base of all and is raised itself
// for local problems and for service refusals it cannot name; every other kind derives from it
// directly. Each may carry its cause: the failure it was made from (a transport error, a
// SuiteInfo read error, ...). Values; safe to share once thrown.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace orx::asset_manager {

class AssetManagerException : public std::runtime_error {
  public:
    explicit AssetManagerException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), message_(message), cause_(std::move(cause)) {}

    // The whole message, also when it holds a NUL (what() ends at the first one).
    const std::string& message() const { return message_; }
    // The failure this one was made from, or null.
    const std::exception_ptr& cause() const { return cause_; }

  private:
    std::string message_;
    std::exception_ptr cause_;
};

// Refusals the service names by a problem type (ERROR_TO_EXCEPTION_MAP).
struct VersionIsNotLatestException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct VersionDoesNotExistException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetLockDoesNotExistException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetDoesNotExistException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetAlreadyExistsException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct VersionAlreadyExistsException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetLockRequiredException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetLockedException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AuthorizationException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct IllegalTarException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct IllegalDependencyException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetArchivedException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AdminRequiredException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetTypeDoesNotExistException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetDependencyDoesNotExistException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct VersionDependencyDoesNotExistException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct InvalidUUIDException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
struct AssetHasDependantsException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};

// Client-side failures.
// The service cannot be reached.
struct ConnectionException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
// A request, an upload or a download took too long.
struct TimeoutException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
// An answer of the service was larger than the client allows (AssetManagerSettings'
// max_answer_size, max_index_answer_size): it was not read further.
struct AnswerTooLargeException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
// An asset name is not a legal folder name on every supported system.
struct IllegalAssetNameException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};
// A SuiteInfo file cannot be read.
struct UnableToLoadSuiteInfoException : AssetManagerException {
    using AssetManagerException::AssetManagerException;
};

}  // namespace orx::asset_manager
