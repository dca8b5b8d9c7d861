#include "agent/startup.hpp"

namespace orx::agent {

int run_agent(int, char**) { return 0; }

}  // namespace orx::agent
