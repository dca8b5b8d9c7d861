// A stand-in for the server link inside the agent core, for tests of Top: each run() opens (or
// fails to open, as the test says), hands the test's texts to the dispatcher one by one and then
// reports the closure. Everything sent is kept. Used on the thread that runs Top.
#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/link/link.hpp"

namespace orx::test {

// What every link of one test shares: the texts each connection delivers and what was sent.
struct FakeServer {
    // One entry per connection attempt: the texts it delivers; an attempt without an entry fails
    // to open.
    std::deque<std::vector<std::string>> connections;
    std::vector<agent::Json> sent;
    int attempts = 0;
    int closes = 0;
};

class FakeLink : public agent::Link {
  public:
    FakeLink(std::shared_ptr<FakeServer> server, const agent::Json& qrtIdent, Callbacks callbacks)
        : server_(std::move(server)), qrtIdent_(qrtIdent), callbacks_(std::move(callbacks)) {}

    static agent::LinkFactory factory(std::shared_ptr<FakeServer> server) {
        return [server](const agent::Json& qrtIdent, Callbacks callbacks) {
            return std::make_unique<FakeLink>(server, qrtIdent, std::move(callbacks));
        };
    }

    void run() override {
        ++server_->attempts;
        if (!server_->connections.empty()) {
            std::vector<std::string> texts = std::move(server_->connections.front());
            server_->connections.pop_front();
            open_ = true;
            send(agent::Json{{"register", true}});
            callbacks_.open();
            for (const auto& text : texts) {
                if (!open_)
                    break;
                callbacks_.message(text);
            }
        }
        open_ = false;
        callbacks_.closure();
    }
    void send(agent::Json message) override {
        if (!open_)
            throw std::runtime_error("the link is not open");
        for (const auto& [key, value] : qrtIdent_.items())
            message[key] = value;
        server_->sent.push_back(std::move(message));
    }
    void close() override {
        ++server_->closes;
        open_ = false;
    }
    void interrupt(Callback callback) override { callback(); }

  private:
    std::shared_ptr<FakeServer> server_;
    const agent::Json& qrtIdent_;
    Callbacks callbacks_;
    bool open_ = false;
};

}  // namespace orx::test
