// The one place that says what a failed libcurl transfer means to our callers, and the one place
// that turns a header into the line handed to libcurl. Used by the blocking client and by the
// transfer batch alike, so that a failure reads the same in a REST call and in a file transfer.
// Stateless; safe from any thread.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "common/http/client.hpp"

namespace orx::http {

// True for the codes of a TLS handshake that failed, or of a certificate, key, CA bundle or TLS
// engine that could not be used or did not verify.
bool is_tls_failure(CURLcode code);

// Throws the error that a failed transfer means: TlsError for a TLS failure, HttpTimeoutError
// for a time limit that ran out, HttpError for a request that could not be made at all (a
// malformed URL, a protocol we do not speak, a file part that could not be read), and
// HttpConnectionError for every other (no connection, a broken one, a redirect loop, a body cut
// short). The message is "{curl_text} for url: {url}"; detail() is curl_text, libcurl's own words.
[[noreturn]] void throw_transport_error(CURLcode code, const std::string& curl_text,
                                        const std::string& url);

// True when the text holds a CR, an LF or a NUL: a header value with a line break would start a
// header of its own, and a NUL would cut it short.
bool holds_line_break_or_nul(std::string_view text);

// The line "Name: value" ("Name;" for an empty value, libcurl's way of sending it empty). Throws
// HttpError (for the url) when the name is empty or holds a ':', or when the name or the value
// holds a line break or a NUL; the message leaves the value out, since headers carry credentials.
std::string header_line(std::string_view name, std::string_view value, const std::string& url = "");

}  // namespace orx::http
