/*
 * Tells whether a file on disk still matches its index record, trying the cheap size test before
 * the checksum, and ties the record to its four required serialized fields.
 */
#include "asset_manager/common/index_entry.hpp"

#include <algorithm>
#include <cctype>

#include "asset_manager/common/index_utils.hpp"
#include "common/text/strings.hpp"

namespace orx::asset_manager {

bool IndexEntry::is_modified(const std::filesystem::path& file, std::uintmax_t file_size) const {
    // A negative size is caught before the cast, which would turn -1 into the largest unsigned
    // value; such an entry counts as modified and the file is not read.
    if (size < 0 || file_size != static_cast<std::uintmax_t>(size))
        return true;
    const auto sha1 = calculate_checksum_of_size(file, file_size);
    return !sha1 || !checksum_is(*sha1);
}

bool IndexEntry::checksum_is(std::string_view sha1) const {
    return text::iequals(sha1, checksum);
}

const utils::CustomSchema<IndexEntry>& IndexEntry::schema() {
    using utils::field;
    static const utils::CustomSchema<IndexEntry> schema({
        field("local_path", &IndexEntry::local_path).required(),
        field("remote_path", &IndexEntry::remote_path).required(),
        field("size", &IndexEntry::size).required(),
        field("checksum", &IndexEntry::checksum).required(),
    });
    return schema;
}

}  // namespace orx::asset_manager
