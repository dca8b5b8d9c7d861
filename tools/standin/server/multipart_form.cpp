/*
 * Splits a multipart/form-data body into its parts with one parsing loop that works on a body in
 * memory or in a file. The loop sees the body only through BodySource, which finds delimiters,
 * reads short pieces and hands each part its content. A memory body is copied into the parts,
 * while a file body is scanned through a sliding window and leaves its large parts behind as byte
 * ranges. Such a range is opened again only when FormPart::text() is called, so the file has to
 * outlive the parts. Malformed bodies and unreadable files end in MultipartError.
 */
#include "standin/server/multipart_form.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>

namespace orx::standin {
namespace {

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips spaces and tabs only; line ends are left, as the callers have already cut them off.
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
    // Starts after the first ";", so the leading value, such as "form-data", is never taken for a
    // parameter. `key` must be lower case, since only the header's side is lowered.
    size_t at = 0;
    while ((at = header.find(';', at)) != std::string_view::npos) {
        ++at;
        const size_t eq = header.find('=', at);
        if (eq == std::string_view::npos)
            return std::nullopt;
        // On a mismatch `at` still stands just past this ";", so the search moves to the next one.
        // In "x; flag; name=a" the first try compares "flag; name", fails, and the second finds
        // "name".
        if (lower(trim(header.substr(at, eq - at))) != key)
            continue;
        std::string_view rest = header.substr(eq + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        // An unquoted value runs to the next ";" or to the end, because substr accepts npos as a
        // length.
        if (rest.empty() || rest.front() != '"')
            return std::string(trim(rest.substr(0, rest.find(';'))));
        std::string value;
        for (size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value.push_back(rest[++i]);
            } else if (rest[i] == '"') {
                return value;
            } else {
                value.push_back(rest[i]);
            }
        }
        // The opening quote was never closed, so the parameter counts as absent.
        return std::nullopt;
    }
    return std::nullopt;
}

constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

// Where the parser finds its delimiters and takes its pieces: a body in memory or in a file.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // The offset of the first `pattern` at or after `from`, or kNotFound.
    virtual std::uint64_t find(std::string_view pattern, std::uint64_t from) = 0;
    // The `length` bytes at `offset`, fewer where the body ends.
    virtual std::string read(std::uint64_t offset, std::uint64_t length) = 0;
    // Gives the part the content at that range.
    virtual void take_content(FormPart& part, std::uint64_t offset, std::uint64_t length) = 0;
};

class MemorySource : public BodySource {
  public:
    explicit MemorySource(std::string_view body) : body_(body) {}
    std::uint64_t find(std::string_view pattern, std::uint64_t from) override {
        // npos is mapped explicitly because size_t may be narrower than the 64-bit offsets.
        const size_t at = body_.find(pattern, from);
        return at == std::string_view::npos ? kNotFound : at;
    }
    std::string read(std::uint64_t offset, std::uint64_t length) override {
        return std::string(body_.substr(offset, length));
    }
    void take_content(FormPart& part, std::uint64_t offset, std::uint64_t length) override {
        part.content = read(offset, length);
    }

  private:
    std::string_view body_;
};

// Returns fewer bytes than asked when the file ends early; callers that need the full length must
// check the size.
std::string read_range(std::ifstream& in, const std::filesystem::path& file, std::uint64_t offset,
                       std::uint64_t length) {
    std::string bytes(length, '\0');
    // An earlier read that hit the end leaves the fail bit set, and seekg would then do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    // Reaching the end sets both eof and fail and is accepted as a short read; a failure without
    // eof, such as a failed seek, throws.
    if (in.bad() || (!in && !in.eof()))
        throw MultipartError("cannot read the body's file " + file.string());
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Scans the file in pieces of kScanPiece, holding no more than a piece and a pattern's length.
class FileSource : public BodySource {
  public:
    explicit FileSource(const std::filesystem::path& file)
        : file_(file), in_(file, std::ios::binary) {
        std::error_code ec;
        // The size is taken once and bounds all later searches and reads.
        size_ = std::filesystem::file_size(file, ec);
        if (!in_ || ec)
            throw MultipartError("cannot read the body's file " + file.string());
    }

    std::uint64_t find(std::string_view pattern, std::uint64_t from) override {
        if (pattern.empty() || from >= size_)
            return kNotFound;
        // A start outside the window drops it and scanning resumes from there; a start inside it
        // keeps the bytes already read. The parser only searches forward, so it does not read
        // pieces again for a search.
        if (from < window_start_ || from > window_start_ + window_.size()) {
            window_.clear();
            window_start_ = from;
        } else {
            window_.erase(0, from - window_start_);
            window_start_ = from;
        }
        const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
        for (;;) {
            const auto found = std::search(window_.begin(), window_.end(), searcher);
            if (found != window_.end())
                return window_start_ + static_cast<std::uint64_t>(found - window_.begin());
            const std::uint64_t window_end = window_start_ + window_.size();
            if (window_end >= size_)
                return kNotFound;
            // A pattern split between two pieces is found once the next one joins the tail.
            const size_t keep = std::min(window_.size(), pattern.size() - 1);
            // The kept tail is one byte shorter than the pattern, so it cannot hold a whole match,
            // yet no split one is lost. For a 4-byte pattern 3 bytes stay, and window_start_ moves
            // to 3 before the old window end.
            window_.erase(0, window_.size() - keep);
            window_start_ = window_end - keep;
            const std::string piece =
                read_range(in_, file_, window_end, std::min(kScanPiece, size_ - window_end));
            // The file has become shorter than size_; without this exit the loop would never
            // advance.
            if (piece.empty())
                return kNotFound;
            window_ += piece;
        }
    }

    std::string read(std::uint64_t offset, std::uint64_t length) override {
        if (offset >= size_)
            return {};
        length = std::min(length, size_ - offset);
        // Served from the window where possible. Otherwise the file is read directly and the
        // window stays as it was, so a read between two searches does not disturb them.
        if (offset >= window_start_ && offset + length <= window_start_ + window_.size())
            return window_.substr(offset - window_start_, length);
        return read_range(in_, file_, offset, length);
    }

    void take_content(FormPart& part, std::uint64_t offset, std::uint64_t length) override {
        // A part of exactly 1048576 bytes is still copied; one byte more and only its range is
        // recorded, with `content` left empty.
        if (length <= kPartInMemoryLimit)
            part.content = read(offset, length);
        else
            part.in_file = FileRange{file_, offset, length};
    }

  private:
    static constexpr std::uint64_t kScanPiece = std::uint64_t{1} << 20;
    std::filesystem::path file_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::string window_;  // the bytes of the file from window_start_ on
    std::uint64_t window_start_ = 0;
};

// Takes a part's name, file name and content type from its header lines.
void read_part_head(std::string_view head, FormPart& part) {
    bool has_disposition = false;
    while (!head.empty()) {
        // The last header line comes without its line end, as the caller cuts the head before the
        // blank line, so npos is clamped to the remaining size.
        const size_t line_end = std::min(head.find("\r\n"), head.size());
        const std::string_view line = head.substr(0, line_end);
        head.remove_prefix(std::min(line_end + 2, head.size()));
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            has_disposition = true;
            // A missing name becomes "", while a missing file name stays unset, which tells a text
            // field from a file part.
            part.name = parameter(value, "name").value_or("");
            part.filename = parameter(value, "filename");
        } else if (name == "content-type") {
            part.content_type = std::string(value);
        }
    }
    if (!has_disposition)
        throw MultipartError("a part has no Content-Disposition");
}

// With boundary "X", the body "--X\r\nContent-Disposition: form-data; name=a\r\n\r\nhi\r\n--X--"
// has its head at 5 to 43 and its content from 47. The next "\r\n--X" is at 49, so the content is
// 2 bytes long, and `at` becomes 51, then 54, where "--" ends the parse.
std::vector<FormPart> parse(std::string_view content_type, BodySource& body) {
    if (!is_multipart_form(content_type))
        throw MultipartError("not a multipart/form-data body");
    const auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty())
        throw MultipartError("the content type names no boundary");
    const std::string delimiter = "--" + *boundary;
    // The line end before a boundary belongs to the delimiter, so it is not part of the content.
    const std::string part_end = "\r\n" + delimiter;
    // Anything before the first boundary is a preamble and is skipped.
    std::uint64_t at = body.find(delimiter, 0);
    std::vector<FormPart> parts;
    for (;;) {
        if (at == kNotFound)
            throw MultipartError("the body ends before its closing boundary");
        at += delimiter.size();
        const std::string after = body.read(at, 2);
        if (after == "--")
            return parts;
        if (after != "\r\n")
            throw MultipartError("a boundary is not followed by a line end");
        at += 2;
        const std::uint64_t head_end = body.find("\r\n\r\n", at);
        if (head_end == kNotFound)
            throw MultipartError("a part has no end of its headers");
        FormPart part;
        read_part_head(body.read(at, head_end - at), part);
        const std::uint64_t content_start = head_end + 4;
        const std::uint64_t next = body.find(part_end, content_start);
        if (next == kNotFound)
            throw MultipartError("a part has no closing boundary");
        body.take_content(part, content_start, next - content_start);
        parts.push_back(std::move(part));
        // Skips the line end so that `at` points to the dashes, as it does for the first boundary.
        at = next + 2;
    }
}

}  // namespace

// Tests only the start, since parameters such as the boundary follow the type.
bool is_multipart_form(std::string_view content_type) {
    return lower(content_type).starts_with("multipart/form-data");
}

std::string FormPart::text() const {
    if (!in_file)
        return content;
    std::ifstream in(in_file->file, std::ios::binary);
    if (!in)
        throw MultipartError("cannot read the body's file " + in_file->file.string());
    std::string bytes = read_range(in, in_file->file, in_file->offset, in_file->length);
    // read_range accepts a short read, so a file truncated after parsing is caught here.
    if (bytes.size() != in_file->length)
        throw MultipartError("the body's file " + in_file->file.string() + " is cut short");
    return bytes;
}

std::vector<FormPart> parse_multipart_form(std::string_view content_type, std::string_view body) {
    MemorySource source(body);
    return parse(content_type, source);
}

// The source and its stream close on return; large parts keep just the path and range.
std::vector<FormPart> parse_multipart_file(std::string_view content_type,
                                           const std::filesystem::path& file) {
    FileSource source(file);
    return parse(content_type, source);
}

// The pointer refers into `parts` and is valid only while that vector lives unchanged.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
    const auto found =
        std::find_if(parts.begin(), parts.end(), [&](const FormPart& p) { return p.name == name; });
    return found == parts.end() ? nullptr : &*found;
}

}  // namespace orx::standin
