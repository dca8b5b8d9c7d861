/*
 * Splits a form body held in memory into its parts by walking from one boundary line to the next.
 * The boundary comes from the content type through parameter(), which also reads the names in each
 * part's Content-Disposition. Names and contents are copied out, so the parts do not depend on the
 * body afterwards. A malformed body throws, and the parts read so far are dropped with it.
 */
#include "standin/multipart_form.hpp"

#include <algorithm>
#include <cctype>

namespace orx::standin {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's text, so it is valid just as long as that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of `key` among the ";"-separated parameters of a header value, unquoted (a
// backslash escapes the next character inside quotes).
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
    // Starting at the first ";" skips the leading value. In `form-data; name="a"` the ";" is at 9
    // and the "=" at 15, so the name read is " name", trimmed to "name".
    size_t at = 0;
    while ((at = header.find(';', at)) != std::string_view::npos) {
        ++at;
        const size_t eq = header.find('=', at);
        if (eq == std::string_view::npos)
            return std::nullopt;
        // `key` must be given in lower case, since just the header's side is lowered. On a
        // mismatch the search goes on to the next ";".
        if (lower(trim(header.substr(at, eq - at))) != key)
            continue;
        std::string_view rest = header.substr(eq + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '"')
            return std::string(trim(rest.substr(0, rest.find(';'))));
        std::string value;
        for (size_t i = 1; i < rest.size(); ++i) {
            // `"a\"b"` yields a"b: the escaped quote is taken as text and does not end the value.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value.push_back(rest[++i]);
            } else if (rest[i] == '"') {
                return value;
            } else {
                value.push_back(rest[i]);
            }
        }
        // A quote that is never closed counts as a missing parameter.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<FormPart> parse_multipart_form(std::string_view content_type, std::string_view body) {
    if (!lower(content_type).starts_with("multipart/form-data"))
        throw MultipartError("not a multipart/form-data body");
    const auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty())
        throw MultipartError("the content type names no boundary");
    const std::string delimiter = "--" + *boundary;
    // Anything before the first boundary is a preamble and is skipped.
    size_t at = body.find(delimiter);
    std::vector<FormPart> parts;
    // At the top of each round `at` is the start of a delimiter; it can be npos in the first round
    // alone, when the body holds no boundary.
    for (;;) {
        if (at == std::string_view::npos)
            throw MultipartError("the body ends before its closing boundary");
        at += delimiter.size();
        // With the boundary X, "--X--" ends the form, and whatever follows it is ignored.
        if (body.substr(at, 2) == "--")
            return parts;
        if (body.substr(at, 2) != "\r\n")
            throw MultipartError("a boundary is not followed by a line end");
        at += 2;
        const size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos)
            throw MultipartError("a part has no end of its headers");
        FormPart part;
        std::string_view head = body.substr(at, head_end - at);
        bool has_disposition = false;
        while (!head.empty()) {
            // The last header line has no line end inside `head`, so npos is cut down to the
            // length; the removal below is limited for the same reason.
            const size_t line_end = std::min(head.find("\r\n"), head.size());
            const std::string_view line = head.substr(0, line_end);
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                const std::string name = lower(trim(line.substr(0, colon)));
                const std::string_view value = trim(line.substr(colon + 1));
                if (name == "content-disposition") {
                    has_disposition = true;
                    // A part without a name is kept under an empty one, while a missing file name
                    // stays absent and so marks a text field.
                    part.name = parameter(value, "name").value_or("");
                    part.filename = parameter(value, "filename");
                } else if (name == "content-type") {
                    part.content_type = std::string(value);
                }
            }
            head.remove_prefix(std::min(line_end + 2, head.size()));
        }
        if (!has_disposition)
            throw MultipartError("a part has no Content-Disposition");
        const size_t content_start = head_end + 4;
        // The line end before a boundary belongs to the boundary: "abc\r\n--X" gives the content
        // "abc". An empty part finds it right at content_start and gets length 0.
        const size_t next = body.find("\r\n" + delimiter, content_start);
        if (next == std::string_view::npos)
            throw MultipartError("a part has no closing boundary");
        part.content = std::string(body.substr(content_start, next - content_start));
        parts.push_back(std::move(part));
        // Skips that line end, so the next round starts on the delimiter's dashes.
        at = next + 2;
    }
}

// The pointer leads into `parts` and is valid until that vector changes or goes.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
    const auto found =
        std::find_if(parts.begin(), parts.end(), [&](const FormPart& p) { return p.name == name; });
    return found == parts.end() ? nullptr : &*found;
}

}  // namespace orx::standin
