/*
 * Measures the visible console window on standard output, giving nothing when output goes to a
 * file or pipe.
 */
#include <windows.h>

#include "common/platform/terminal_width.hpp"

namespace orx::platform {

std::optional<int> stdout_terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return std::nullopt;
    // Both edges are inclusive: 0 to 79 makes 80 columns.
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0)
        return std::nullopt;
    return columns;
}

}  // namespace orx::platform
