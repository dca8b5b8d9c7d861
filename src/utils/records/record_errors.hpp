// The failures of loading a record: input that breaks the schema, and text that is not JSON.
// Plain values; safe to share once thrown.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text/json_reader.hpp"

namespace orx::utils {

using Json = nlohmann::ordered_json;

// Input that breaks a schema. messages() maps each offending JSON key to its list of messages;
// nested records nest a map under their key, list elements under their index ("0", "1", ...);
// input of the wrong JSON type is reported under "_schema".
class ValidationError : public std::runtime_error {
  public:
    explicit ValidationError(Json messages);
    const Json& messages() const { return messages_; }

  private:
    Json messages_;
};

// Text that is not JSON (a byte-order mark included).
struct JsonDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A byte-order mark is not JSON (the parser would skip it silently): throws JsonDecodeError when
// the text begins with one.
inline void refuse_byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        throw JsonDecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
}

// Runs `parse`, a reading of JSON text: a text that json_reader refuses, or any nlohmann error
// that parse throws, becomes JsonDecodeError. Returns what parse returns.
template <class Parse>
auto decoding_json(Parse&& parse) {
    try {
        return std::forward<Parse>(parse)();
    } catch (const json_reader::JsonReadError& e) {
        throw JsonDecodeError(std::string("Malformed JSON: ") + e.what());
    } catch (const Json::exception& e) {
        throw JsonDecodeError(std::string("Malformed JSON: ") + e.what());
    }
}

// Runs `parse` over JSON text: a byte-order mark, a text that json_reader refuses (malformed, or
// nested deeper than its limit), or any nlohmann error that parse throws becomes
// JsonDecodeError.
template <class Parse>
Json decode_json_text(std::string_view text, Parse&& parse) {
    refuse_byte_order_mark(text);
    return decoding_json(std::forward<Parse>(parse));
}

// One field's refusal while loading: a list of messages, or the nested map of a nested record.
struct FieldError {
    Json messages;
};

}  // namespace orx::utils
