// Arbitrary texts into the message dispatcher, as if the server had sent them. The engine is a
// port where nothing listens (every relay call fails and becomes the failure pair) and the link is
// not open (every reply fails like a send on a closed link); the dispatcher must neither crash nor
// leak. Actions that write or delete files are left out so that fuzzing cannot touch the machine.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/top.hpp"
#include "common/logging.hpp"
#include "common/text/json_reader.hpp"

#include <spdlog/sinks/null_sink.h>

namespace {

orx::agent::Top& top() {
    static orx::agent::Top* instance = [] {
        orx::agent::AgentSettings settings;
        settings.server = "127.0.0.1:9";
        settings.port = 9;  // discard: nothing listens there
        settings.ssl = false;
        settings.env_name = "fuzz";
        settings.startqrt = false;
        orx::agent::TopSeams seams;
        seams.engine_timings.XMLRPC_TIMEOUT = std::chrono::milliseconds(200);
        return new orx::agent::Top(settings, nullptr, {}, seams);
    }();
    return *instance;
}

// File actions may only look inside a small tree of the fuzzer's own: a listing of "/" would
// walk the whole machine, and writes or deletions are never allowed.
constexpr const char* kTree = "/tmp/orx-fuzz-tree";

bool inside_tree(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return text.rfind(kTree, 0) == 0 && text.find("..") == std::string::npos;
    }
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value) {
            if (!inside_tree(item))
                return false;
        }
    }
    return true;
}

// Read as the dispatcher reads it (byte escapes included), so that no request slips past.
bool touches_files(const std::string& text) {
    nlohmann::ordered_json request;
    try {
        request = orx::json_reader::parse(text);
    } catch (const orx::json_reader::JsonReadError&) {
        return false;
    }
    if (!request.is_object())
        return false;
    if (request.contains("cmd") && request["cmd"] == "scriptFile") {
        return !inside_tree(request.value("arg", nlohmann::ordered_json()));
    }
    if (!request.contains("action"))
        return false;
    const auto& action = request["action"];
    if (action == "saveFile" || action == "delFile")
        return true;
    return !inside_tree(request.value("path", nlohmann::ordered_json())) ||
           !inside_tree(request.value("arg", nlohmann::ordered_json()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        orx::logging::redirect_to_sink(std::make_shared<spdlog::sinks::null_sink_mt>(),
                                       spdlog::level::off);
        return true;
    }();
    (void)quiet;
    static const bool tree = [] {
        std::filesystem::create_directories(std::string(kTree) + "/Suite/Sub");
        std::ofstream(std::string(kTree) + "/Suite/main.script") << "put 1\r\n";
        std::ofstream(std::string(kTree) + "/Suite/Sub/data.csv") << "a,b\n";
        return true;
    }();
    (void)tree;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (touches_files(text))
        return 0;
    try {
        top().wsMessageReceived(text);
    } catch (const std::exception&) {
        // The link logs such failures and leaves the message without a reply.
    }
    return 0;
}
