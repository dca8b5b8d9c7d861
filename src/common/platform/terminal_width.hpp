// The width of the terminal that standard output writes to, for laying out help text.
// Stateless; safe from any thread.
#pragma once

#include <optional>

namespace orx::platform {

// Columns of the terminal behind standard output; nothing when it is not a terminal.
std::optional<int> stdout_terminal_columns();

}  // namespace orx::platform
