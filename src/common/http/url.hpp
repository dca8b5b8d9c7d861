// URLs read and built with libcurl's URL parser, so that every part of the agent splits and
// writes them the same way: the settings' host URL, the WebSocket address, the identity server's
// endpoints and the asset service's REST paths. Url is a plain value type (copyable, not shared
// between threads while one of them changes it).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orx::url {

// The text is not a URL with a scheme and a host, or a part was refused.
struct UrlError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class Url {
  public:
    // Any scheme is accepted (http, https, ws, wss, ...). Throws UrlError.
    static Url parse(std::string_view text);
    // Nothing when the text does not parse.
    static std::optional<Url> try_parse(std::string_view text);

    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&&) noexcept;
    Url& operator=(Url&&) noexcept;
    ~Url();

    std::string scheme() const;                // lower case
    std::string host() const;                  // as written; an IPv6 address in brackets
    std::optional<std::string> port() const;   // only when the URL names one
    std::string path() const;                  // percent-encoded, "/" at least
    std::optional<std::string> query() const;  // without the "?"
    // The host with ":" and the port when the URL names one; user credentials are left out.
    std::string netloc() const;

    // Replaces the path; `encoded_path` must already be percent-encoded. It is kept exactly,
    // "." and ".." segments included.
    void set_path(std::string_view encoded_path);
    // Appends "name=value" to the query, both percent-encoded as form fields are.
    void append_query(std::string_view name, std::string_view value);

    // The whole URL as libcurl writes it back.
    std::string str() const;

  private:
    struct Handle;
    explicit Url(std::unique_ptr<Handle> handle);
    void rebuild(std::string_view encoded_path, const std::optional<std::string>& query);
    std::unique_ptr<Handle> handle_;
};

// Reverses percent_encode: every "%" followed by two hexadecimal digits becomes that byte (NUL
// included); any other "%" stays as it is. With plus_is_space, "+" becomes a blank (form fields).
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Percent-encodes every byte but the unreserved ASCII characters (letters, digits, "-", ".",
// "_", "~") and those listed in `safe`.
std::string percent_encode(std::string_view text, std::string_view safe = "");

}  // namespace orx::url
