// Arbitrary bytes into the reader of the server's frames: it must refuse or read them without a
// crash, and whatever it reads must come back unchanged through every JSON text form the agent
// writes (byte escapes, surrogate pairs, numbers and member order included).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text/json_reader.hpp"
#include "common/text/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    orx::json_reader::Json value;
    try {
        value = orx::json_reader::parse(text);
    } catch (const orx::json_reader::JsonReadError&) {
        return 0;
    }
    for (const auto& written :
         {orx::json_text::link_form(value), orx::json_text::compact_form(value),
          orx::json_text::debug_form(value)}) {
        if (orx::json_reader::parse(written) != value)
            __builtin_trap();
    }
    return 0;
}
