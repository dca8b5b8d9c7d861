// Scripted conversations with the agent: a JSON array of steps that the stand-in server plays.
//   {"wait_for": "register"}         a new frame holding that member (optional "timeout_s")
//   {"wait_reply": 7}                a new frame whose "vexDriveMsgIdent" is 7
//                                    ("save_sutscreen": FILE writes the reply's screen PNG)
//   {"send": {...}}                  a message to the agent
//   {"poll": {...}, "until": {...}}  sends the message again and again ("first_ident": N, then
//                                    N+1, ...; "every_ms" apart) until the "msg" of its reply
//                                    holds the members of "until"

//   {"drop": true}                   break the link without a closing handshake
//   {"wait_connections": 2}          until that many links have been accepted
//   {"wait_closed": true}            until the link has closed
//   {"refuse": true}                 stop (false: resume) accepting connections
//   {"sleep_ms": 500}
// Not thread-safe: one scenario at a time per server.
#pragma once

#include <ostream>

#include "standin/server/standin_server.hpp"

namespace orx::standin {

// Plays the steps; writes what happens to `out`; false as soon as a step fails.
bool run_scenario(StandinServer& server, const Json& steps, std::ostream& out);

}  // namespace orx::standin
