/*
 * Converts text between UTF-8 and the system code page by way of UTF-16, the form the Windows
 * calls convert to and from. Each step calls the function twice, first without a buffer to learn
 * the length, then into a string of that size. When the code page is itself UTF-8, the text is
 * only validated and copied.
 */
#include <windows.h>

#include "common/files/text_file.hpp"
#include "common/platform/text_encoding.hpp"
#include "common/text/utf8.hpp"

namespace orx::text_encoding {

// The system code page (CP_ACP); a character it cannot hold is an error rather than a '?'.
std::string to_default_encoding(std::string_view utf8) {
    // The Windows calls treat a zero length as an error, so empty text must leave here.
    if (utf8.empty())
        return {};
    if (!utf8::is_valid(utf8)) {
        throw text_file::TextEncodingError("text is not valid UTF-8");
    }
    // This is more than a shortcut: for UTF-8, WideCharToMultiByte accepts neither the no-best-fit
    // flag nor the used_default pointer passed below.
    if (GetACP() == CP_UTF8)
        return std::string(utf8);
    int wide_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
    if (wide_len <= 0)
        throw text_file::TextEncodingError("text is not valid UTF-8");
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), wide_len);
    BOOL used_default = FALSE;
    // Without the flag, Windows may swap in a similar-looking character and leave used_default
    // unset, so the loss would go unnoticed.
    int len = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_len, nullptr, 0,
                                  nullptr, &used_default);
    if (len <= 0 || used_default) {
        throw text_file::TextEncodingError("text has characters the system code page cannot hold");
    }
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_len, out.data(), len,
                        nullptr, &used_default);
    return out;
}

// Bytes of the system code page; a byte it does not define is an error.
std::string from_default_encoding(std::string_view bytes) {
    if (bytes.empty())
        return {};
    if (GetACP() == CP_UTF8) {
        if (!utf8::is_valid(bytes))
            throw text_file::TextEncodingError("text is not valid UTF-8");
        return std::string(bytes);
    }
    // MB_ERR_INVALID_CHARS makes an undefined byte fail the call instead of being replaced.
    int wide_len = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(),
                                       static_cast<int>(bytes.size()), nullptr, 0);
    if (wide_len <= 0)
        throw text_file::TextEncodingError("text is not in the system code page");
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        wide.data(), wide_len);
    // The length can grow: in code page 1252 the single byte E9 becomes the two bytes C3 A9.
    int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, out.data(), len, nullptr, nullptr);
    return out;
}

}  // namespace orx::text_encoding
