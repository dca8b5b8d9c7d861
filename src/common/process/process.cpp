#include "common/process/process.hpp"

namespace orx::process {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t utf8_sequence_length(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return 0;
    }
    return len;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8_sequence_length(text, i);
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

void LineSplitter::feed(std::string_view bytes) {
    if (ready_pos_ == ready_.size()) {
        ready_.clear();
        ready_pos_ = 0;
    }
    for (char c : bytes) {
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n')
                continue;  // the second half of "\r\n"
        }
        if (c == '\n' || c == '\r') {
            ready_.push_back(replace_invalid_utf8(pending_));
            pending_.clear();
            after_cr_ = c == '\r';
        } else {
            pending_ += c;
        }
    }
}

std::optional<std::string> LineSplitter::next() {
    if (ready_pos_ == ready_.size())
        return std::nullopt;
    return std::move(ready_[ready_pos_++]);
}

std::optional<std::string> LineSplitter::finish() {
    if (pending_.empty())
        return std::nullopt;
    std::string last = replace_invalid_utf8(pending_);
    pending_.clear();
    return last;
}

}  // namespace orx::process

namespace orx::process {

std::optional<std::string> ChildProcess::read_line() {
    char buffer[4096];
    while (true) {
        if (auto line = lines_.next())
            return line;
        if (output_ended_)
            return std::nullopt;
        const size_t n = read_some(buffer, sizeof buffer);
        if (n == 0) {
            output_ended_ = true;
            return lines_.finish();
        }
        lines_.feed(std::string_view(buffer, n));
    }
}

}  // namespace orx::process
