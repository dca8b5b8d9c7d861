// Values written as the system's other components print them in log lines and error messages:
// texts quoted as 'abc' (or "it's"), byte strings as b'...', lists as ['a', 'b'], maps as
// {'key': value}, True/False/None, floats as repr gives them (nan, inf, 1.0). `str` forms show a
// text bare and anything else as `repr`. Bytes that are not UTF-8 show as the surrogate escapes
// \udc80 to \udcff. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orx::python_text {

std::string repr(std::string_view text);
inline std::string repr(const std::string& text) {
    return repr(std::string_view(text));
}
inline std::string repr(const char* text) {
    return repr(std::string_view(text));
}
std::string bytes_repr(std::string_view bytes);
std::string float_repr(double value);
std::string list_repr(const std::vector<std::string>& items);
std::string repr(const nlohmann::ordered_json& value);

std::string str(const nlohmann::ordered_json& value);
std::string str(bool value);
// The text, or None when there is none.
std::string str(const std::optional<std::string>& value);
// A text is shown as it is (these also keep a string literal from turning into a bool).
inline std::string str(const std::string& text) {
    return text;
}
inline std::string str(const char* text) {
    return text;
}

}  // namespace orx::python_text
