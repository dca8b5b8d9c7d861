// What the whole-text reader and the streaming one share: the object under construction and the
// reading of one value that stands whole in a piece of a longer text. Internal to the JSON
// readers of common/text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text/json_reader.hpp"

namespace orx::json_reader::detail {

// The members of an object as they are read. A key given again keeps its first place and takes
// the new value; an object of many members keeps an index of its keys, so that filling it stays
// linear.
class ObjectBuilder {
  public:
    void add(std::string key, Json value);
    // The object; the builder is empty afterwards.
    Json take();

  private:
    Json object_ = Json::object();
    std::unordered_map<std::string, size_t> index_;
};

// The one value that `piece` holds (white space around it allowed, nothing else), read as a
// value met at nesting `depth` of the whole text: its arrays and objects count from depth + 1
// against max_depth. Offsets in the errors count from `offset`, the piece's place in the whole
// text. Throws JsonReadError.
Json read_piece(std::string_view piece, size_t depth, size_t max_depth, size_t offset);

// The value that begins `piece` at its first byte, read as read_piece reads one; `used` is set to
// the bytes it takes (what follows is left unread). Throws JsonReadError.
Json read_leading_value(std::string_view piece, size_t depth, size_t max_depth, size_t offset,
                        size_t& used);

// "JSON text unreadable at offset N: what", the message of every JsonReadError.
[[noreturn]] void fail_at(size_t offset, std::string_view what);

}  // namespace orx::json_reader::detail
