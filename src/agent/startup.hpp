// The agent's entry: settings, log, checks, then the agent core until it closes.
#pragma once

namespace orx::agent {

// Runs the agent; returns the process exit status.
int run_agent(int argc, char** argv);

}  // namespace orx::agent
