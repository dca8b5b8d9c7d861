// The problem types by which the asset service names its refusals (the "type" of its Problem
// bodies). Constants; safe from any thread.
#pragma once

#include "utils/auth/auth_errors.hpp"

namespace orx::asset_manager {

// These are plain character pointers: == between two of them compares addresses, so compare the
// contents, for instance through std::string_view. The values are shared with the service, so
// changing one here alone makes the two sides disagree.
inline constexpr const char* ERROR_VERSION_NOT_LATEST = "error/version/not_latest";
inline constexpr const char* ERROR_VERSION_NOT_FOUND = "error/version/not_found";
inline constexpr const char* ERROR_LOCK_NOT_FOUND = "error/lock/not_found";
inline constexpr const char* ERROR_ASSET_NOT_FOUND = "error/asset/not_found";
inline constexpr const char* ERROR_ASSET_ALREADY_EXISTS = "error/asset/already_exists";
inline constexpr const char* ERROR_VERSION_ALREADY_EXISTS = "error/version/already_exists";
inline constexpr const char* ERROR_ASSET_LOCK_REQUIRED = "error/asset/lock_required";
// Match whole values: the prefix "error/asset/lock" fits this one and "error/asset/lock_required"
// alike.
inline constexpr const char* ERROR_ASSET_LOCKED = "error/asset/locked";
using utils::ERROR_AUTHORIZATION;
inline constexpr const char* ERROR_ILLEGAL_TAR = "error/illegal_tar";
inline constexpr const char* ERROR_ILLEGAL_DEPENDENCY = "error/illegal_dependency";
inline constexpr const char* ERROR_ASSET_ARCHIVED = "error/asset/archived";
inline constexpr const char* ERROR_ADMIN_REQUIRED = "error/admin_required";
// The prefix "error/asset" without a closing slash also fits this value and
// "error/asset_dependency/not_found".
inline constexpr const char* ERROR_ASSET_TYPE_NOT_FOUND = "error/asset_type/not_found";
inline constexpr const char* ERROR_ASSET_DEPENDENCY_NOT_FOUND = "error/asset_dependency/not_found";
inline constexpr const char* ERROR_VERSION_DEPENDENCY_NOT_FOUND =
    "error/version_dependency/not_found";
inline constexpr const char* ERROR_INVALID_UUID = "error/invalid_uuid";
// The spelling "dependants" is part of the value and has to stay as it is.
inline constexpr const char* ERROR_ASSET_HAS_DEPENDANTS = "error/asset/has_dependants";

}  // namespace orx::asset_manager
