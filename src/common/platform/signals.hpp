// Console interrupt and termination signals. The first one runs the registered action (the agent
// closes as the server's "error" message closes it); a second one ends the process at once.
// Thread-safe.
#pragma once

#include <functional>

namespace orx::signals {

// Call on the main thread before any other thread starts: the signals are then delivered to a
// watcher thread only.
void start_watching();

// What the first signal does. Replaces any earlier action once an action under way has returned,
// so that what the earlier action used may go right after (an action must not set actions itself).
void on_first_signal(std::function<void()> action);

// What a second signal does before the process ends (with 128 + the signal's number). Replaces
// as on_first_signal does.
void on_second_signal(std::function<void()> action);

// True once a first signal has come. Checked after on_first_signal, it tells whether a signal
// came before the action was in place (the watcher records the signal and takes the action in
// one step).
bool received();

}  // namespace orx::signals
