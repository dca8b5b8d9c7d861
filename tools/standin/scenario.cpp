#include "standin/scenario.hpp"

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
        const auto frames = server.frames();
        for (size_t i = cursor; i < frames.size(); ++i) {
            if (match(frames[i])) {
                cursor = i + 1;
                return frames[i];
            }
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Matches the agent's reply to the message with that identifier.
std::function<bool(const Frame&)> reply_to(const Json& ident) {
    return [ident](const Frame& f) {
        Json j = f.json();
        return j.is_object() && j.contains("vexDriveMsgIdent") && j["vexDriveMsgIdent"] == ident;
    };
}

// Whether every member of `wanted` is in `got` with the same value.
bool holds_members(const Json& got, const Json& wanted) {
    if (!got.is_object())
        return false;
    for (const auto& [key, value] : wanted.items()) {
        if (!got.contains(key) || got[key] != value)
            return false;
    }
    return true;
}

}  // namespace

bool run_scenario(StandinServer& server, const Json& steps, std::ostream& out) {
    size_t cursor = 0;
    for (const auto& step : steps) {
        const auto timeout =
            std::chrono::milliseconds(static_cast<int64_t>(step.value("timeout_s", 30.0) * 1000));
        if (step.contains("wait_for")) {
            const std::string key = step["wait_for"];
            auto frame = wait_new_frame(
                server, cursor, [&](const Frame& f) { return frame_has(f, key); }, timeout);
            if (!frame) {
                out << "scenario: no frame with \"" << key << "\" arrived" << std::endl;
                return false;
            }
        } else if (step.contains("wait_reply")) {
            const Json& ident = step["wait_reply"];
            auto frame = wait_new_frame(server, cursor, reply_to(ident), timeout);
            if (!frame) {
                out << "scenario: no reply to " << ident.dump() << " arrived" << std::endl;
                return false;
            }
            if (step.contains("save_sutscreen")) {
                const Json reply = frame->json();
                if (!reply.contains("sutscreen")) {
                    out << "scenario: the reply holds no screen" << std::endl;
                    return false;
                }
                const std::string path = step["save_sutscreen"];
                std::ofstream(path, std::ios::binary)
                    << base64::decode(reply["sutscreen"].get<std::string>());
                out << "scenario: saved the screen to " << path << std::endl;
            }
        } else if (step.contains("poll")) {
            // The same request again and again, each with the next message identifier, until
            // its reply's "msg" holds the wanted members.
            Json ident = step.value("first_ident", 1);
            const auto deadline = Clock::now() + timeout;
            for (;;) {
                Json request = step["poll"];
                request["vexDriveMsgIdent"] = ident;
                if (!server.send(request)) {
                    out << "scenario: no link to send on" << std::endl;
                    return false;
                }
                auto frame = wait_new_frame(server, cursor, reply_to(ident), timeout);
                if (!frame) {
                    out << "scenario: no reply to " << ident.dump() << " arrived" << std::endl;
                    return false;
                }
                if (holds_members(frame->json().value("msg", Json()), step["until"]))
                    break;
                if (Clock::now() >= deadline) {
                    out << "scenario: no reply held " << step["until"].dump() << std::endl;
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(step.value("every_ms", 100)));
                ident = ident.get<int>() + 1;
            }
        } else if (step.contains("send")) {
            if (!server.send(step["send"])) {
                out << "scenario: no link to send on" << std::endl;
                return false;
            }
        } else if (step.contains("drop")) {
            server.drop_link();
        } else if (step.contains("wait_connections")) {
            if (!server.wait_for_connections(step["wait_connections"].get<int>(), timeout)) {
                out << "scenario: the agent did not connect again" << std::endl;
                return false;
            }
        } else if (step.contains("wait_closed")) {
            if (!server.wait_for_link_closed(timeout)) {
                out << "scenario: the link stayed open" << std::endl;
                return false;
            }
        } else if (step.contains("refuse")) {
            server.refuse_connections(step["refuse"].get<bool>());
        } else if (step.contains("sleep_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
        } else {
            out << "scenario: unknown step " << step.dump() << std::endl;
            return false;
        }
    }
    out << "scenario: complete" << std::endl;
    return true;
}

}  // namespace orx::standin
