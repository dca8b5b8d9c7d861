// Base64 in the agent's two alphabets. Standard: "+" and "/"; URL-safe: "-" and "_"; both padded
// with "=". Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orx::base64 {

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string encode(std::string_view bytes);
std::string encode_url(std::string_view bytes);
// URL-safe without padding, as JSON Web Tokens use it.
std::string encode_url_unpadded(std::string_view bytes);

// Standard alphabet with padding, in lines of `line_length` characters (a multiple of 4) that
// each end with a line feed, appended to `out`. Nothing is appended for no bytes.
void append_encoded_lines(std::string& out, std::string_view bytes, size_t line_length);

// Strict decoding of the standard alphabet with padding. Throws DecodeError.
std::string decode(std::string_view text);

// Lenient decoding: accepts both alphabets ("+" "/" and "-" "_"), skips every character outside
// them, and needs the padding to complete the last quantum. Throws DecodeError
// ("Incorrect padding") when the data bits do not add up.
std::string decode_lenient(std::string_view text);

// URL-safe alphabet without padding (JWT segments); missing padding is fine. Throws DecodeError
// on any character outside the alphabet.
std::string decode_url_unpadded(std::string_view text);

}  // namespace orx::base64
