// Loads an index from its text as the text comes, piece by piece (an answer of the asset service
// while it is received, the index file of an asset folder a block at a time): each entry is
// loaded as soon as it is read, so that neither the text nor a JSON tree of it is ever held
// whole, only the entries. One text at a time, from one thread; not copyable.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "asset_manager/common/index.hpp"
#include "utils/records/json_list_stream.hpp"

namespace orx::asset_manager {

class IndexLoader {
  public:
    IndexLoader();
    IndexLoader(const IndexLoader&) = delete;
    IndexLoader& operator=(const IndexLoader&) = delete;

    // The next piece of the text. Throws utils::JsonDecodeError as soon as what has come cannot
    // begin a JSON text; after a throw, only restart() is of use.
    void feed(std::string_view piece);
    // The text has ended: the index, as Index::loads gives it for the whole text, with the same
    // errors (utils::JsonDecodeError, utils::ValidationError). The loader is ready for a new text.
    Index finish();
    // Forgets everything fed: a new text begins.
    void restart();

    // The index file at `path`, read a block at a time. Throws std::ios_base::failure when it
    // cannot be read, and what finish() throws.
    static Index load_file(const std::filesystem::path& path);

  private:
    std::vector<IndexEntry> entries_;
    utils::Json entry_errors_;  // the refusals of the entries, by position
    std::size_t position_ = 0;  // of the next entry in the list
    utils::StreamingJsonText text_;

    void forget_entries();
    void take_entry(utils::Json&& element);
};

}  // namespace orx::asset_manager
