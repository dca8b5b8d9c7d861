/*
 * Asks the terminal driver for its window size; a reported width of zero counts as unknown.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/platform/terminal_width.hpp"

namespace orx::platform {

std::optional<int> stdout_terminal_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return static_cast<int>(size.ws_col);
}

}  // namespace orx::platform
