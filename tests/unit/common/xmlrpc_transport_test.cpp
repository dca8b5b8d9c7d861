#include "common/xmlrpc/transport.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "test_http_server.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using orx::xmlrpc::HttpTransport;

// An engine that serves every connection on a thread of its own, so that a call it holds does
// not keep the others waiting. The document decides the answer: "hold" waits for release(),
// "status:N" answers HTTP N, anything else is echoed back. It counts the connections.
class ConcurrentEngine {
  public:
    ConcurrentEngine() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accepting_ = std::thread([this] { accept(); });
    }
    ~ConcurrentEngine() {
        release();
        stopping_ = true;
        tcp::socket wake(ioc_);  // ends the blocking accept
        boost::system::error_code ec;
        wake.connect(acceptor_.local_endpoint(), ec);
        accepting_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : serving_)
            t.join();
    }

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
    }
    int connections() const { return connections_; }
    int held() const { return held_; }
    void release() {
        std::call_once(released_once_, [this] { released_.set_value(); });
    }

  private:
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread accepting_;
    std::mutex mutex_;  // guards serving_
    std::vector<std::thread> serving_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> held_{0};
    std::promise<void> released_;
    std::shared_future<void> release_signal_ = released_.get_future().share();
    std::once_flag released_once_;

    void accept() {
        for (;;) {
            tcp::socket socket(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_)
                return;
            ++connections_;
            std::lock_guard lock(mutex_);
            serving_.emplace_back([this, s = std::move(socket)]() mutable { serve(s); });
        }
    }

    void serve(tcp::socket& socket) {
        boost::system::error_code ec;
        asio::streambuf buffer;
        const size_t head_size = asio::read_until(socket, buffer, "\r\n\r\n", ec);
        if (ec)
            return;
        std::string head(asio::buffers_begin(buffer.data()),
                         asio::buffers_begin(buffer.data()) + static_cast<long>(head_size));
        buffer.consume(head_size);
        const size_t length_at = head.find("Content-Length: ");
        const size_t length =
            length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
        if (buffer.size() < length)
            asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), ec);
        const std::string body(asio::buffers_begin(buffer.data()),
                               asio::buffers_begin(buffer.data()) + static_cast<long>(length));
        int status = 200;
        if (body == "hold") {
            ++held_;
            release_signal_.wait();
        } else if (body.rfind("status:", 0) == 0) {
            status = std::stoi(body.substr(7));
        }
        const std::string answer = "answer to " + body;
        const std::string reply =
            "HTTP/1.1 " + std::to_string(status) +
            " X\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(answer.size()) +
            "\r\nConnection: close\r\n\r\n" + answer;
        asio::write(socket, asio::buffer(reply), ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
};

TEST(XmlRpcTransport, EveryCallHasAConnectionOfItsOwn) {
    ConcurrentEngine engine;
    HttpTransport transport(engine.url(), 10s);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(transport.post("call " + std::to_string(i)),
                  "answer to call " + std::to_string(i));
    EXPECT_EQ(engine.connections(), 5);
}

// A "Quit" from the shutdown thread must not wait behind a command that the engine is working
// on: the two calls run side by side, each on its own connection.
TEST(XmlRpcTransport, ASecondCallDoesNotWaitForTheFirst) {
    ConcurrentEngine engine;
    HttpTransport transport(engine.url(), 30s);
    auto first = std::async(std::launch::async, [&] { return transport.post("hold"); });
    for (int i = 0; i < 1000 && engine.held() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(engine.held(), 1);
    // The deadline only bounds a failure: a second call that waits for the first never ends.
    auto second = std::async(std::launch::async, [&] { return transport.post("quit"); });
    if (second.wait_for(10s) != std::future_status::ready) {
        engine.release();
        FAIL() << "the second call waited for the first";
    }
    EXPECT_EQ(second.get(), "answer to quit");
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);  // still held by the engine
    engine.release();
    EXPECT_EQ(first.get(), "answer to hold");
    // Both handles are kept; later calls still work on either.
    EXPECT_EQ(transport.post("a"), "answer to a");
    EXPECT_EQ(transport.post("b"), "answer to b");
}

// A reused handle starts clean: a failure of one call leaves nothing behind for the next.
TEST(XmlRpcTransport, FailuresKeepTheirKindsAndLeaveTheHandleClean) {
    ConcurrentEngine engine;
    HttpTransport transport(engine.url(), 300ms);
    EXPECT_THROW(transport.post("status:500"), orx::xmlrpc::ProtocolError);
    EXPECT_EQ(transport.post("after a protocol error"), "answer to after a protocol error");
    try {
        transport.post("hold");
        ADD_FAILURE() << "a held call ended without its time-out";
    } catch (const orx::xmlrpc::ProtocolError&) {
        ADD_FAILURE() << "a time-out taken for a protocol error";
    } catch (const orx::xmlrpc::TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    engine.release();
    EXPECT_EQ(transport.post("after a time-out"), "answer to after a time-out");

    HttpTransport refused(
        "http://127.0.0.1:" + std::to_string(orx::test::TestHttpServer::unused_port()) + "/", 10s);
    EXPECT_THROW(refused.post("x"), orx::xmlrpc::ConnectionRefused);
    EXPECT_THROW(refused.post("x"), orx::xmlrpc::ConnectionRefused);
}

}  // namespace
