/*
 * Passes the arguments after the program name, the environment and the standard streams to
 * run_assets_tool and returns its result.
 */
#include <unistd.h>

#include <iostream>

#include "assets_cli/assets_tool.hpp"

int main(int argc, char** argv) {
    return orx::assets_cli::run_assets_tool(std::vector<std::string>(argv + 1, argv + argc),
                                            orx::agent::process_environment(), std::cout, std::cerr,
                                            isatty(STDERR_FILENO) != 0);
}
