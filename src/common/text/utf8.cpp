/*
 * Decodes, checks, trims and encodes UTF-8. decode is the one judge of what is well formed: the
 * scanning functions step through a text by the length it returns and treat 0 as a single bad
 * byte, which each handles in its own way. Trimming from the end also needs previous_start, which
 * finds where the last character begins and confirms it with decode.
 */
#include "common/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orx::utf8 {

// Reads the character at i, which must be below text.size(), and returns its length in bytes, or 0
// if none is well formed there. On 0, cp may hold a partial value, so callers must test the length
// first. For 0xE2 0x82 0xAC, cp goes from 0x2 to 0x82 to 0x20AC.
size_t decode(std::string_view text, size_t i, char32_t& cp) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The ranges of the second byte rule out overlong forms, surrogates and values beyond
    // U+10FFFF; the later bytes are plain continuation bytes.
    size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // Checked before the later bytes are read, so a sequence cut off by the end of the text counts
    // as malformed.
    if (len > text.size() - i)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char b = s[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

// Finds the start of the character that ends just before end, which must be at least 1. If the
// bytes stepped over do not decode to exactly that length, the last byte stands alone and end - 1
// is returned.
size_t previous_start(std::string_view text, size_t end) {
    size_t start = end - 1;
    // Continuation bytes are 10xxxxxx; a character has at most three of them.
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    char32_t cp = 0;
    return decode(text, start, cp) == end - start ? start : end - 1;
}

// The separators 0x1C to 0x1F count as white space here, though text::kAsciiWhiteSpace leaves them
// out; the zero-width space U+200B does not count.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view strip_white_space(std::string_view text) {
    char32_t cp = 0;
    size_t len = 0;
    while (!text.empty() && (len = decode(text, 0, cp)) != 0 && is_white_space(cp))
        text.remove_prefix(len);
    while (!text.empty()) {
        const size_t start = previous_start(text, text.size());
        // The length is compared before cp is used, so a stray byte stops the trimming: a lone
        // 0xA0 at the end stays, while 0xC2 0xA0, the no-break space, is removed.
        if (decode(text, start, cp) != text.size() - start || !is_white_space(cp))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

size_t first_invalid(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Most text is ASCII: eight bytes at a time while no high bit is set.
        uint64_t word = 0;
        while (i + 8 <= n && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ULL) == 0))
            i += 8;
        if (i >= n)
            break;
        // Reached for ASCII bytes that share a word with a later non-ASCII byte, or for a tail
        // shorter than eight bytes.
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = decode(text, i, cp);
        if (len == 0)
            return i;
        i += len;
    }
    return std::string_view::npos;
}

// Encodes cp, expected to be no greater than U+10FFFF, with six bits in each continuation byte:
// U+20AC gives 0xE2 0x82 0xAC.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string replace_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = decode(text, i, cp);
        // Each bad byte gets its own U+FFFD, so a sequence cut short after 0xE2 0x82 yields two.
        // The text grows by two bytes each time, beyond the size reserved.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = decode(text, i, cp);
        if (len == 0) {
            // Keeps the byte's value in a lone surrogate, 0xFF becoming U+DCFF. It cannot be
            // confused with a decoded character, because decode rejects encoded surrogates.
            out.push_back(0xDC00 + static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

}  // namespace orx::utf8
