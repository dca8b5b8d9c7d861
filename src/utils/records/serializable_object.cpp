/*
 * Writes records as JSON text and reads such text back, through streams and files. On the way out
 * dump() feeds dumps(), and both writers send that string; on the way in read_stream or read_file
 * yields the text that parse_json_text turns into the value a schema loads.
 */
#include "utils/records/serializable_object.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/text/json_reader.hpp"
#include "common/text/json_text.hpp"

namespace orx::utils {

// The base is initialised before messages_, so the text is built before the move empties the
// parameter.
ValidationError::ValidationError(Json messages)
    : std::runtime_error(json_text::record_form(messages)), messages_(std::move(messages)) {}

std::string SerializableObject::dumps() const {
    return json_text::record_form(dump());
}

void SerializableObject::dump_to_file(std::ostream& out) const {
    out << dumps();
}

void SerializableObject::dump_to_file_path(const std::filesystem::path& path) const {
    // Built before the file is opened, so a dump() that throws leaves the old file untouched.
    std::string text = dumps();
    std::ofstream out;
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out.open(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed by hand because a failed flush throws here, while the destructor would swallow it.
    out.close();
}

std::string read_stream(std::istream& in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in;
    in.exceptions(std::ios::failbit | std::ios::badbit);
    in.open(path, std::ios::binary);
    in.exceptions(std::ios::badbit);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

Json parse_json_text(std::string_view text) {
    return decode_json_text(text, [&] { return json_reader::parse(text); });
}

}  // namespace orx::utils
