#include "utils/records/json_list_stream.hpp"

#include <utility>
#include <vector>

namespace orx::utils {
namespace {

// Builds the value as nlohmann's own tree parser does (a repeated key keeps its first place and
// takes the last value), but for the elements of the streamed list, each built alone and handed
// over when it is complete.
class ListStreamingSax {
  public:
    explicit ListStreamingSax(const StreamedList& list) : list_(list) {}

    Json take_root() { return std::move(root_); }

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(std::move(value)); }
    bool binary(Json::binary_t& value) { return scalar(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        open(place(Json(Json::value_t::object)));
        return true;
    }
    bool key(Json::string_t& name) {
        const bool streamed_member = stack_.size() == 1 && name == list_.key;
        member_ = &(*stack_.back())[name];
        list_next_ = streamed_member;
        if (streamed_member)
            list_.on_member();
        return true;
    }
    bool end_object() { return close(); }

    bool start_array(std::size_t) {
        if (list_next_) {
            list_next_ = false;
            *member_ = Json::array();
            stack_.push_back(nullptr);
            return true;
        }
        open(place(Json::array()));
        return true;
    }
    bool end_array() {
        if (stack_.back() == nullptr) {
            stack_.pop_back();
            return true;
        }
        return close();
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

  private:
    // Where a new value goes: the root, the element under way, the end of a list or the member
    // whose key came last.
    Json* place(Json&& value) {
        list_next_ = false;
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json* parent = stack_.back();
        if (parent == nullptr) {
            element_ = std::move(value);
            return &element_;
        }
        if (parent->is_array()) {
            parent->push_back(std::move(value));
            return &parent->back();
        }
        *member_ = std::move(value);
        return member_;
    }

    template <class Value>
    bool scalar(Value&& value) {
        place(Json(std::forward<Value>(value)));
        element_done();
        return true;
    }

    void open(Json* container) { stack_.push_back(container); }

    bool close() {
        stack_.pop_back();
        element_done();
        return true;
    }

    // Hands the element over when the value just completed was one of the streamed list.
    void element_done() {
        if (!stack_.empty() && stack_.back() == nullptr) {
            list_.on_element(std::move(element_));
            element_ = Json();
        }
    }

    const StreamedList& list_;
    Json root_;
    // The containers being filled, innermost last; nullptr stands for the streamed list.
    std::vector<Json*> stack_;
    Json* member_ = nullptr;  // the value slot of the last key
    bool list_next_ = false;  // the last key was the streamed one at the top level
    Json element_;
};

}  // namespace

Json parse_json_text_streaming_list(std::string_view text, const StreamedList& list) {
    return decode_json_text(text, [&] {
        ListStreamingSax sax(list);
        Json::sax_parse(text, &sax);
        return sax.take_root();
    });
}

}  // namespace orx::utils
