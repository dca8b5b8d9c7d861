/*
 * Plays a JSON list of steps against the server, one after another on the calling thread, which
 * blocks while a step waits. run_scenario looks each step up in kSteps and calls its function with
 * the one Player of the run. Steps that wait for frames share the player's cursor, so a frame that
 * one step has matched or passed over is not seen by a later one. The first failing step writes
 * its reason and ends the run.
 */
#include "standin/scenario.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

#include "common/text/base64.hpp"

namespace orx::standin {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for a frame at or after `cursor` that matches; moves the cursor past it.
std::optional<Frame> wait_new_frame(const StandinServer& server, size_t& cursor,
                                    const std::function<bool(const Frame&)>& match,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Taken anew each round, as a copy whose indexes stay good while more frames arrive. The
        // cursor is a position in this list and relies on the list only growing.
        const auto frames = server.frames();
        for (size_t i = cursor; i < frames.size(); ++i) {
            if (match(frames[i])) {
                // Also gives up the frames before the match: with the cursor at 2 and a match at
                // 4, frames 2 and 3 are skipped and the next wait starts at 5.
                cursor = i + 1;
                return frames[i];
            }
        }
        // Tested after the scan, so even a timeout of 0 looks once at the frames already there.
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Matches the agent's reply to the message with that identifier.
std::function<bool(const Frame&)> reply_to(const Json& ident) {
    // Holds its own copy of the identifier, because the function outlives this call.
    return [ident](const Frame& f) {
        Json j = f.json();
        return j.is_object() && j.contains("vexDriveMsgIdent") && j["vexDriveMsgIdent"] == ident;
    };
}

// Whether every member of `wanted` is in `got` with the same value.
bool holds_members(const Json& got, const Json& wanted) {
    if (!got.is_object())
        return false;
    // Extra members in `got` do not matter: {"a":1} is held by {"a":1,"b":2}. A nested object must
    // be equal as a whole, and an empty `wanted` is held by any object.
    for (const auto& [key, value] : wanted.items()) {
        if (!got.contains(key) || got[key] != value)
            return false;
    }
    return true;
}

// The scenario under way: where it has read up to, and where it reports.
struct Player {
    StandinServer& server;
    std::ostream& out;
    size_t cursor = 0;
    std::chrono::milliseconds timeout{0};  // of the step under way

    // Returns false in every case, so that a step can report and end in one return statement.
    bool fail(const std::string& why) {
        out << "scenario: " << why << std::endl;
        return false;
    }
};

bool wait_for(Player& p, const Json& step) {
    const std::string key = step["wait_for"];
    auto frame = wait_new_frame(
        p.server, p.cursor, [&](const Frame& f) { return frame_has(f, key); }, p.timeout);
    return frame ? true : p.fail("no frame with \"" + key + "\" arrived");
}

bool wait_reply(Player& p, const Json& step) {
    const Json& ident = step["wait_reply"];
    auto frame = wait_new_frame(p.server, p.cursor, reply_to(ident), p.timeout);
    if (!frame)
        return p.fail("no reply to " + ident.dump() + " arrived");
    if (!step.contains("save_sutscreen"))
        return true;
    const Json reply = frame->json();
    if (!reply.contains("sutscreen"))
        return p.fail("the reply holds no screen");
    const std::string path = step["save_sutscreen"];
    // Binary mode keeps the decoded image bytes from being changed as line ends on Windows.
    std::ofstream(path, std::ios::binary) << base64::decode(reply["sutscreen"].get<std::string>());
    p.out << "scenario: saved the screen to " << path << std::endl;
    return true;
}

// The same request again and again, each with the next message identifier, until its reply's
// "msg" holds the wanted members.
bool poll(Player& p, const Json& step) {
    Json ident = step.value("first_ident", 1);
    // The timeout bounds the polling and also each single wait for a reply. A request sent just
    // before the deadline may wait a full timeout more, so 30 seconds can become about 60.
    const auto deadline = Clock::now() + p.timeout;
    for (;;) {
        Json request = step["poll"];
        // Replaces an identifier the message may carry; a new one each round keeps a late reply to
        // an earlier request from being taken for this one.
        request["vexDriveMsgIdent"] = ident;
        if (!p.server.send(request))
            return p.fail("no link to send on");
        auto frame = wait_new_frame(p.server, p.cursor, reply_to(ident), p.timeout);
        if (!frame)
            return p.fail("no reply to " + ident.dump() + " arrived");
        // A reply without "msg" yields null, which is no object, so the polling goes on.
        if (holds_members(frame->json().value("msg", Json()), step["until"]))
            return true;
        if (Clock::now() >= deadline)
            return p.fail("no reply held " + step["until"].dump());
        std::this_thread::sleep_for(std::chrono::milliseconds(step.value("every_ms", 100)));
        // Needs a number: "first_ident" must be an integer for a second round to work.
        ident = ident.get<int>() + 1;
    }
}

bool send(Player& p, const Json& step) {
    return p.server.send(step["send"]) ? true : p.fail("no link to send on");
}

// Takes a step it does not read, because the entries of kSteps share one signature.
bool drop(Player& p, const Json&) {
    p.server.drop_link();
    return true;
}

bool wait_connections(Player& p, const Json& step) {
    return p.server.wait_for_connections(step["wait_connections"].get<int>(), p.timeout)
               ? true
               : p.fail("the agent did not connect again");
}

bool wait_closed(Player& p, const Json&) {
    return p.server.wait_for_link_closed(p.timeout) ? true : p.fail("the link stayed open");
}

bool refuse(Player& p, const Json& step) {
    p.server.refuse_connections(step["refuse"].get<bool>());
    return true;
}

bool sleep_for(Player&, const Json& step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    return true;
}

// A step is the first of these whose member it holds.
struct StepKind {
    const char* member;
    bool (*play)(Player& player, const Json& step);
};

// The order decides when a step holds several of these members: one with both "poll" and "send" is
// played as a poll. A new kind of step needs its function and an entry here.
constexpr StepKind kSteps[] = {
    {"wait_for", wait_for},
    {"wait_reply", wait_reply},
    {"poll", poll},
    {"send", send},
    {"drop", drop},
    {"wait_connections", wait_connections},
    {"wait_closed", wait_closed},
    {"refuse", refuse},
    {"sleep_ms", sleep_for},
};

}  // namespace

bool run_scenario(StandinServer& server, const Json& steps, std::ostream& out) {
    // The cursor starts at 0, so frames that arrived before the run can still satisfy its first
    // wait.
    Player player{server, out};
    for (const auto& step : steps) {
        // Set anew for each step, so one step's timeout does not carry over to the next; 0.5
        // becomes 500 ms.
        player.timeout =
            std::chrono::milliseconds(static_cast<int64_t>(step.value("timeout_s", 30.0) * 1000));
        const auto kind = std::find_if(std::begin(kSteps), std::end(kSteps),
                                       [&](const StepKind& k) { return step.contains(k.member); });
        if (kind == std::end(kSteps))
            return player.fail("unknown step " + step.dump());
        if (!kind->play(player, step))
            return false;
    }
    out << "scenario: complete" << std::endl;
    return true;
}

}  // namespace orx::standin
