#include "utils/records/json_list_stream.hpp"

#include "common/text/json_reader.hpp"

namespace orx::utils {

Json parse_json_text_streaming_list(std::string_view text, const StreamedList& list) {
    return decode_json_text(text, [&] {
        return json_reader::parse_streaming_list(
            text, json_reader::StreamedList{list.key, list.on_member, list.on_element});
    });
}

}  // namespace orx::utils
