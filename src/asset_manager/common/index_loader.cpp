/*
 * Passes pieces of text to a streaming JSON reader, which hands back the elements of the "entries"
 * list one by one and keeps the rest of the document for finish(). Each element goes through the
 * entry schema at once and lands either among the loaded entries or, by position, among the
 * errors. finish() loads the rest, joins both sets of errors, and throws them or returns the
 * index.
 */
#include "asset_manager/common/index_loader.hpp"

#include <array>
#include <fstream>
#include <string>
#include <utility>

namespace orx::asset_manager {
namespace {

constexpr std::string_view kEntriesKey = "entries";

}  // namespace

// Both callbacks capture this, so they would still point at the old object if a loader were
// copied.
IndexLoader::IndexLoader()
    : entry_errors_(utils::Json::object()),
      text_(utils::StreamedList{
          kEntriesKey,
          [this] { forget_entries(); },
          [this](utils::Json&& element) { take_entry(std::move(element)); },
      }) {}

void IndexLoader::feed(std::string_view piece) {
    text_.feed(piece);
}

Index IndexLoader::finish() {
    // The rest of the index loads through the schema as ever, its entries an empty list here.
    const utils::Json rest = text_.finish();
    utils::Json errors = utils::Json::object();
    Index index = Index::schema().load_collecting(rest, errors);
    if (!entry_errors_.empty())
        errors[std::string(kEntriesKey)] = std::move(entry_errors_);
    // The entries are moved out first because restart() clears them; restart() comes before the
    // throw so that the loader can take a new text after a validation error too.
    std::vector<IndexEntry> entries = std::move(entries_);
    restart();
    if (!errors.empty())
        throw utils::ValidationError(std::move(errors));
    index.entries = std::move(entries);
    return index;
}

void IndexLoader::restart() {
    text_.restart();
    forget_entries();
}

void IndexLoader::forget_entries() {
    entries_ = {};
    entry_errors_ = utils::Json::object();
    position_ = 0;
}

void IndexLoader::take_entry(utils::Json&& element) {
    utils::Json errors = utils::Json::object();
    IndexEntry entry = IndexEntry::schema().load_collecting(element, errors);
    if (errors.empty())
        entries_.push_back(std::move(entry));
    else
        entry_errors_[std::to_string(position_)] = std::move(errors);
    // Refused elements count as well: if the second of three is refused, its error key is "1" and
    // two entries are kept.
    ++position_;
}

Index IndexLoader::load_file(const std::filesystem::path& path) {
    std::ifstream in;
    // Only badbit throws, since the short last read sets failbit and eofbit and must simply end
    // the loop.
    in.exceptions(std::ios::badbit);
    in.open(path, std::ios::binary);
    if (!in)
        throw std::ios_base::failure("cannot open " + path.string());
    IndexLoader loader;
    std::array<char, 64 * 1024> block{};
    while (in) {
        in.read(block.data(), block.size());
        loader.feed(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    return loader.finish();
}

}  // namespace orx::asset_manager
