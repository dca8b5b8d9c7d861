/*
 * Converts bytes to base64 text and back. The encoders share encode_into, which turns three bytes
 * into four characters and writes into a buffer sized beforehand by encoded_size, so the two must
 * agree on every length. The decoders look each character up in a 256-entry table and push its
 * 6-bit value into an Accumulator, whose take yields the result; they differ in the alphabet, in
 * what they skip and in how they treat padding.
 */
#include "common/text/base64.hpp"

#include <algorithm>
#include <array>

namespace orx::base64 {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xFF;

// For 4 bytes, the whole group gives 4 characters and the byte left over gives 4 more with padding
// (8 in all) or 2 without (6).
size_t encoded_size(size_t bytes, bool pad) {
    const size_t rest = bytes % 3;
    return bytes / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

// Writes encoded_size(size, pad) characters at `o`.
void encode_into(const unsigned char* in, size_t size, char* o, std::string_view alphabet,
                 bool pad) {
    const size_t whole = size / 3;
    const size_t rest = size % 3;
    for (size_t g = 0; g < whole; ++g, in += 3, o += 4) {
        const uint32_t n = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
        o[0] = alphabet[(n >> 18) & 63];
        o[1] = alphabet[(n >> 12) & 63];
        o[2] = alphabet[(n >> 6) & 63];
        o[3] = alphabet[n & 63];
    }
    // One byte left over gives two characters and two "=", two bytes give three characters and one
    // "=": "M" (77) becomes the values 19 and 16, so "TQ==".
    if (rest > 0) {
        uint32_t n = uint32_t(in[0]) << 16;
        if (rest == 2)
            n |= uint32_t(in[1]) << 8;
        *o++ = alphabet[(n >> 18) & 63];
        *o++ = alphabet[(n >> 12) & 63];
        if (rest == 2)
            *o++ = alphabet[(n >> 6) & 63];
        else if (pad)
            *o++ = '=';
        if (pad)
            *o++ = '=';
    }
}

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out(encoded_size(bytes.size(), pad), '\0');
    encode_into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(),
                alphabet, pad);
    return out;
}

struct Table {
    std::array<uint8_t, 256> values{};
    constexpr Table(bool standard, bool url) {
        values.fill(kInvalid);
        for (uint8_t i = 0; i < 64; ++i) {
            if (standard)
                values[static_cast<unsigned char>(kStandard[i])] = i;
            if (url)
                values[static_cast<unsigned char>(kUrl[i])] = i;
        }
    }
};

constexpr Table kStandardTable(true, false);
// The alphabets differ only in the values 62 and 63, so both fit in one table: "+" and "-" give
// 62, "/" and "_" give 63.
constexpr Table kLenientTable(true, true);
constexpr Table kUrlTable(false, true);

// Accumulates 6-bit values into bytes, written straight into a buffer sized for the input.
class Accumulator {
  public:
    // Room for the longest result, so that no write has to grow the buffer: 7 characters reserve 6
    // bytes and yield at most 5.
    explicit Accumulator(size_t text_size) : out_(text_size / 4 * 3 + 3, '\0') {}
    void add(uint8_t value) {
        bits_ = (bits_ << 6) | value;
        if (++quad_pos_ == 4) {
            char* o = out_.data() + size_;
            o[0] = static_cast<char>(bits_ >> 16);
            o[1] = static_cast<char>(bits_ >> 8);
            o[2] = static_cast<char>(bits_);
            size_ += 3;
            quad_pos_ = 0;
            bits_ = 0;
        }
    }
    // Four values at a quad boundary at once.
    void add_quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        // Leaves bits_ and quad_pos_ alone, so it may be called only while quad_pos() is 0;
        // otherwise these bytes would land ahead of the pending values.
        const uint32_t bits = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
        char* o = out_.data() + size_;
        o[0] = static_cast<char>(bits >> 16);
        o[1] = static_cast<char>(bits >> 8);
        o[2] = static_cast<char>(bits);
        size_ += 3;
    }
    int quad_pos() const { return quad_pos_; }
    // The bytes so far, with the 8-bit groups of a partial quad (2 or 3 values: 1 or 2 bytes).
    std::string take() {
        if (quad_pos_ >= 2) {
            // Shifts the partial quad to where a full one would sit: 2 values (12 bits) move up by
            // 12, 3 values by 6. The 4 or 2 bits below the last whole byte are dropped.
            const uint32_t bits = bits_ << (6 * (4 - quad_pos_));
            out_[size_++] = static_cast<char>(bits >> 16);
            if (quad_pos_ == 3)
                out_[size_++] = static_cast<char>(bits >> 8);
        }
        out_.resize(size_);
        return std::move(out_);
    }

  private:
    std::string out_;
    size_t size_ = 0;
    uint32_t bits_ = 0;
    int quad_pos_ = 0;
};

}  // namespace

std::string encode(std::string_view bytes) {
    return encode_with(bytes, kStandard, true);
}
std::string encode_url(std::string_view bytes) {
    return encode_with(bytes, kUrl, true);
}
std::string encode_url_unpadded(std::string_view bytes) {
    return encode_with(bytes, kUrl, false);
}

void append_encoded_lines(std::string& out, std::string_view bytes, size_t line_length) {
    // A multiple of 3, so padding can appear only on the last line and the line sizes add up to
    // the total: with line_length 76 and 100 bytes, chunk is 57, lines is 2, and 136 + 2
    // characters are added. line_length must be at least 4, as chunk is a divisor below.
    const size_t chunk = line_length / 4 * 3;  // input bytes per full line
    const size_t lines = (bytes.size() + chunk - 1) / chunk;
    const size_t start = out.size();
    out.resize(start + encoded_size(bytes.size(), true) + lines);
    char* o = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t done = 0; done < bytes.size(); done += chunk) {
        const size_t n = std::min(chunk, bytes.size() - done);
        encode_into(in + done, n, o, kStandard, true);
        o += encoded_size(n, true);
        *o++ = '\n';
    }
}

std::string decode(std::string_view text) {
    if (text.size() % 4 != 0)
        throw DecodeError("Incorrect padding");
    Accumulator acc(text.size());
    size_t pads = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may fill only the last two places: "TQ==" passes, "T===" fails at its first
            // "=".
            if (i + 2 < text.size())
                throw DecodeError("Invalid base64 padding");
            ++pads;
            continue;
        }
        if (pads > 0)
            throw DecodeError("Invalid base64 padding");
        uint8_t v = kStandardTable.values[static_cast<unsigned char>(c)];
        if (v == kInvalid)
            throw DecodeError("Invalid base64 character");
        acc.add(v);
    }
    if (acc.quad_pos() == 1)
        throw DecodeError("Incorrect padding");
    return acc.take();
}

std::string decode_lenient(std::string_view text) {
    Accumulator acc(text.size());
    size_t data_chars = 0;
    int pads = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        // Whole quads of data characters, the bulk of any text, four at a time.
        while (acc.quad_pos() == 0 && i + 4 <= n) {
            const auto& t = kLenientTable.values;
            const uint8_t a = t[p[i]], b = t[p[i + 1]], c = t[p[i + 2]], d = t[p[i + 3]];
            // Valid values use only the low six bits, so their OR stays below 64; a single
            // kInvalid lifts it to 255.
            if ((a | b | c | d) >= 64)  // padding, a skipped character, or one of them
                break;
            acc.add_quad(a, b, c, d);
            pads = 0;
            data_chars += 4;
            i += 4;
        }
        // The quads may have used up the text, and p[i] would then lie past its end.
        if (i == n)
            break;
        const char c = static_cast<char>(p[i]);
        if (c == '=') {
            // Stops at the "=" that completes the quad, the second after 2 values or the first
            // after 3, and ignores all text behind it. With fewer than 2 values pending, "=" is
            // skipped.
            if (acc.quad_pos() >= 2 && acc.quad_pos() + ++pads >= 4)
                return acc.take();
            continue;
        }
        uint8_t v = kLenientTable.values[static_cast<unsigned char>(c)];
        if (v == kInvalid)
            continue;
        pads = 0;
        ++data_chars;
        acc.add(v);
    }
    if (acc.quad_pos() == 1) {
        throw DecodeError("Invalid base64-encoded string: number of data characters (" +
                          std::to_string(data_chars) + ") cannot be 1 more than a multiple of 4");
    }
    if (acc.quad_pos() != 0)
        throw DecodeError("Incorrect padding");
    return acc.take();
}

std::string decode_url_unpadded(std::string_view text) {
    // Trailing padding goes first because the table has no "="; one left inside the text throws.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    Accumulator acc(text.size() + 3);
    for (char c : text) {
        uint8_t v = kUrlTable.values[static_cast<unsigned char>(c)];
        if (v == kInvalid)
            throw DecodeError("Invalid base64url character");
        acc.add(v);
    }
    // A single value left over holds 6 bits, too few for a byte.
    if (acc.quad_pos() == 1)
        throw DecodeError("Invalid base64url length");
    return acc.take();
}

}  // namespace orx::base64
