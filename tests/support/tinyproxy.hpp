// Debian's tinyproxy, started by a test on a loopback port with a configuration of its own: open,
// with basic authentication, or refusing every CONNECT. Its log tells which requests it carried.
// The proxy stops when the object is destroyed. Safe to read from any thread.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"

namespace orx::test {

class Tinyproxy {
  public:
    struct Options {
        std::string user;  // with a password: basic authentication is required
        std::string password;
        bool refuse_connect = false;
    };

    // The binary where Debian puts it; nothing when the package is not installed.
    static std::optional<std::string> binary() {
        for (const char* path : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
            if (::access(path, X_OK) == 0)
                return std::string(path);
        }
        return std::nullopt;
    }

    Tinyproxy() : Tinyproxy(Options{}) {}
    explicit Tinyproxy(const Options& options) : dir_("orx-proxy") {
        // tinyproxy needs a port named in its configuration: a free one, tried again when
        // another process took it meanwhile.
        for (int attempt = 0; attempt < 5 && !child_; ++attempt)
            start(options);
        if (!child_)
            throw std::runtime_error("tinyproxy did not start");
    }
    ~Tinyproxy() {
        if (child_)
            child_->kill();
    }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    uint16_t port() const { return port_; }
    // "http://[user_info@]127.0.0.1:port".
    std::string url(const std::string& user_info = "") const {
        return "http://" + (user_info.empty() ? "" : user_info + "@") +
               "127.0.0.1:" + std::to_string(port_);
    }
    // The requests it received, in order: "CONNECT 127.0.0.1:4321 HTTP/1.1", "GET http://...".
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "tinyproxy.log");
        const std::string marker = "Request (file descriptor ";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(marker);
            if (at == std::string::npos)
                continue;
            const size_t text = line.find("): ", at);
            if (text != std::string::npos)
                out.push_back(line.substr(text + 3));
        }
        return out;
    }
    // How many requests name this text ("127.0.0.1:4321", "/ai/auth").
    size_t requests_naming(const std::string& text) const {
        size_t count = 0;
        for (const auto& request : requests())
            count += request.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    std::string log() const {
        std::ifstream in(dir_ / "tinyproxy.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    void start(const Options& options) {
        port_ = TestHttpServer::unused_port();
        {
            std::ofstream conf(dir_ / "tinyproxy.conf");
            conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                 << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\nLogLevel Connect\n"
                 << "PidFile \"" << (dir_ / "tinyproxy.pid").string() << "\"\n";
            if (!options.user.empty())
                conf << "BasicAuth " << options.user << " " << options.password << "\n";
            if (options.refuse_connect)
                conf << "ConnectPort 0\n";
        }
        auto child = process::ChildProcess::spawn(
            {*binary(), "-d", "-c", (dir_ / "tinyproxy.conf").string()}, {});
        for (int i = 0; i < 500; ++i) {
            if (accepts())
                break;
            if (!child->running())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (accepts())
            child_ = std::move(child);
        else
            child->kill();
    }

    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<process::ChildProcess> child_;
};

}  // namespace orx::test
