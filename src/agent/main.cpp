/*
 * Hands the command line to run_agent and returns its exit status.
 */
#include "agent/startup.hpp"

int main(int argc, char** argv) {
    return orx::agent::run_agent(argc, argv);
}
