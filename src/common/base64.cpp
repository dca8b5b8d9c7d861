/*
 * Converts between bytes and base64 text in the standard and the URL alphabet. One encoder serves
 * the three encode functions, which choose its alphabet and padding. The decoders look each
 * character up in a table built at compile time and feed its 6-bit value to an Accumulator, which
 * emits a byte whenever 8 bits are there. They differ in what they accept: decode() insists on
 * exact padding, decode_lenient() skips characters it does not know, and decode_url_unpadded()
 * ignores padding at the end.
 */
#include "common/base64.hpp"

#include <array>

namespace orx::base64 {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Lies outside 0 to 63, so it cannot be taken for a character's value.
constexpr uint8_t kInvalid = 0xFF;

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become four 6-bit values: "Man" gives 19, 22, 5 and 46, written "TWFu".
        uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. One byte left over gives two characters and, when
        // padding, "=="; two give three characters and "=".
        uint32_t n = uint32_t(in[i]) << 16;
        if (rest == 2)
            n |= uint32_t(in[i + 1]) << 8;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        if (rest == 2) {
            out.push_back(alphabet[(n >> 6) & 63]);
        } else if (pad) {
            out.push_back('=');
        }
        if (pad)
            out.push_back('=');
    }
    return out;
}

struct Table {
    std::array<uint8_t, 256> values{};
    // With both flags set, '+' and '-' both map to 62, and '/' and '_' to 63.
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
constexpr Table kLenientTable(true, true);
constexpr Table kUrlTable(false, true);

// Accumulates 6-bit values into bytes.
class Accumulator {
  public:
    explicit Accumulator(size_t expected) { out_.reserve(expected); }
    void add(uint8_t value) {
        // Bits already written out stay in bits_ and drop off its top in time; only the low count_
        // bits are pending. From one call to the next count_ goes 6, 4, 2, 0.
        bits_ = (bits_ << 6) | value;
        count_ += 6;
        if (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<char>((bits_ >> count_) & 0xFF));
        }
        ++quad_pos_;
        quad_pos_ %= 4;
    }
    int quad_pos() const { return quad_pos_; }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    uint32_t bits_ = 0;
    int count_ = 0;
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

std::string decode(std::string_view text) {
    if (text.size() % 4 != 0)
        throw DecodeError("Incorrect padding");
    Accumulator acc(text.size() / 4 * 3);
    size_t pads = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // '=' may stand only in the last two places; the check on pads below then refuses data
            // after it, as in "AB=C".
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
    Accumulator acc(text.size() / 4 * 3);
    size_t data_chars = 0;
    int pads = 0;
    for (char c : text) {
        if (c == '=') {
            // A group ends the text once its characters and '=' make four, as at the second '=' of
            // "QQ=="; whatever follows is not read. Before a group's second character '=' is
            // skipped and not counted.
            if (acc.quad_pos() >= 2 && acc.quad_pos() + ++pads >= 4)
                return acc.take();
            continue;
        }
        uint8_t v = kLenientTable.values[static_cast<unsigned char>(c)];
        if (v == kInvalid)
            continue;
        // Data after a '=' starts the count of padding again.
        pads = 0;
        ++data_chars;
        acc.add(v);
    }
    if (acc.quad_pos() == 1) {
        throw DecodeError("Invalid base64-encoded string: number of data characters (" +
                          std::to_string(data_chars) + ") cannot be 1 more than a multiple of 4");
    }
    // The text ran out within a group that too few '=' completed.
    if (acc.quad_pos() != 0)
        throw DecodeError("Incorrect padding");
    return acc.take();
}

std::string decode_url_unpadded(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // Multiplies first because the length need not be a multiple of 4: 6 characters reserve 4
    // bytes.
    Accumulator acc(text.size() * 3 / 4);
    for (char c : text) {
        uint8_t v = kUrlTable.values[static_cast<unsigned char>(c)];
        if (v == kInvalid)
            throw DecodeError("Invalid base64url character");
        acc.add(v);
    }
    // A single character in the last group carries 6 bits, too few for a byte.
    if (acc.quad_pos() == 1)
        throw DecodeError("Invalid base64url length");
    return acc.take();
}

}  // namespace orx::base64
