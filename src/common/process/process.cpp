/*
 * Turns a child's raw output into lines: read_line hands out what the splitter has queued, feeds
 * it up to 4096 more bytes when the queue is empty, and at the end gives out the unterminated rest
 * once.
 */
#include "common/process/process.hpp"

#include "common/text/utf8.hpp"

namespace orx::process {

void LineSplitter::feed(std::string_view bytes) {
    if (ready_pos_ == ready_.size()) {
        ready_.clear();
        ready_pos_ = 0;
    }
    for (char c : bytes) {
        // A "\r" ends its line at once, so a "\n" right after it, even in the next feed, must be
        // dropped or it would add an empty line.
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n')
                continue;  // the second half of "\r\n"
        }
        if (c == '\n' || c == '\r') {
            // Repaired per whole line, not per chunk, so that a character split between two reads
            // stays intact.
            ready_.push_back(utf8::replace_invalid(pending_));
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
    std::string last = utf8::replace_invalid(pending_);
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
