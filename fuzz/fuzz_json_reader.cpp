// Arbitrary bytes into the reader of the server's frames: it must refuse or read them without a
// crash, and whatever it reads must come back unchanged through every JSON text form the agent
// writes (byte escapes, surrogate pairs, numbers and member order included). The streaming
// reader, fed the same bytes in pieces, must read the same value (its list put back) or refuse
// them with the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/json_reader.hpp"
#include "common/text/json_stream_reader.hpp"
#include "common/text/json_text.hpp"

namespace {

using orx::json_reader::Json;
using orx::json_reader::JsonReadError;

// What a reading gives: the value, or the refusal's message.
struct Outcome {
    Json value;
    std::string refusal;

    bool operator==(const Outcome& other) const {
        return value == other.value && refusal == other.refusal;
    }
};

// The value read by the streaming reader in pieces of `piece` bytes, the "entries" list put
// back; or the refusal.
Outcome streamed(std::string_view text, std::size_t piece) {
    Json elements = Json::array();
    bool met = false;
    orx::json_reader::StreamingListReader reader(
        {"entries", [&] { met = true, elements = Json::array(); },
         [&](Json&& element) { elements.push_back(std::move(element)); }});
    try {
        for (std::size_t at = 0; at < text.size(); at += piece)
            reader.feed(text.substr(at, piece));
        Json value = reader.finish();
        if (met && value.is_object() && value["entries"] == Json::array())
            value["entries"] = std::move(elements);
        return {std::move(value), ""};
    } catch (const JsonReadError& e) {
        return {Json(), e.what()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 37;
    Json value;
    try {
        value = orx::json_reader::parse(text);
    } catch (const JsonReadError& e) {
        if (!(streamed(text, piece) == Outcome{Json(), e.what()}))
            __builtin_trap();
        return 0;
    }
    if (!(streamed(text, piece) == Outcome{value, ""}))
        __builtin_trap();
    for (const auto& written :
         {orx::json_text::link_form(value), orx::json_text::compact_form(value),
          orx::json_text::debug_form(value)}) {
        if (orx::json_reader::parse(written) != value)
            __builtin_trap();
    }
    return 0;
}
