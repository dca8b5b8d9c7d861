// The problem type that the services answer when the caller's token does not permit an action,
// shared by the authentication code and its clients. A constant; safe from any thread.
#pragma once

namespace orx::utils {

inline constexpr const char* ERROR_AUTHORIZATION = "error/authorization";

}  // namespace orx::utils
