// Feeds arbitrary text to the readers of the asset service's answers (a version, an asset, a lock,
// a dependency, a list of versions, an index read whole or streamed, an error body) and of the
// index file kept in an asset folder. Every text ends in a record or in a named refusal; no text
// nests deeper than the reader's limit; a record that loads loads back equal from its own text;
// the streamed index reader agrees with the whole one, whether the text comes whole, in pieces
// or from a file.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "asset_manager/client/rest/error_handler.hpp"
#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_loader.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/version.hpp"
#include "asset_manager/common/version_dependency.hpp"
#include "common/logging.hpp"
#include "common/text/json_reader.hpp"
#include "utils/records/problem.hpp"

namespace {

namespace am = orx::asset_manager;
using orx::utils::JsonDecodeError;
using orx::utils::ValidationError;

// The deepest nesting of arrays and objects in a text, strings skipped; only where the text is
// JSON enough to tell.
std::size_t nesting(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// What a load gives: the record's text, or the refusal's kind.
template <class Load>
std::string outcome(Load&& load) {
    try {
        return "loaded " + load();
    } catch (const ValidationError&) {
        return "ValidationError";
    } catch (const JsonDecodeError&) {
        return "JsonDecodeError";
    }
}

template <class R>
std::string round_trip(const std::string& text) {
    return outcome([&] {
        const R record = R::loads(text);
        std::string dumped = record.dumps();
        const R again = R::loads(dumped);
        if (!(again == record) || again.dumps() != dumped)
            std::abort();
        return dumped;
    });
}

template <class R>
std::string many(const std::string& text) {
    return outcome([&] {
        std::string dumped;
        for (const R& record : R::loads_many(text))
            dumped += record.dumps();
        return dumped;
    });
}

// The index file of an asset folder, read from the disk as a download or a save reads it.
const std::filesystem::path& index_file() {
    static const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                              ("fuzz-rest-answers-" + std::to_string(getpid())) /
                                              "index.json";
    static const bool made = [] {
        std::filesystem::create_directories(file.parent_path());
        std::atexit([] { std::filesystem::remove_all(index_file().parent_path()); });
        return true;
    }();
    (void)made;
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The refusal of an error body is logged; the fuzzer needs no log.
    orx::logging::get(am::SERVICE_NAME)->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool too_deep = nesting(text) > orx::json_reader::kDefaultMaxDepth;

    const std::string outcomes[] = {
        round_trip<am::Version>(text),
        round_trip<am::Asset>(text),
        round_trip<am::Lock>(text),
        round_trip<am::VersionDependency>(text),
        round_trip<orx::utils::Problem>(text),
        many<am::Version>(text),
        many<am::Asset>(text),
    };
    for (const std::string& got : outcomes) {
        // A text deeper than the limit never loads (a text that is not JSON may still be counted
        // deep, so only the one direction holds).
        if (too_deep && got.starts_with("loaded"))
            std::abort();
    }

    const std::string whole = round_trip<am::Index>(text);
    const std::string streamed = outcome([&] { return am::Index::loads_streamed(text).dumps(); });
    if (whole != streamed)
        std::abort();
    // The same text as it would arrive over a connection, in pieces of a size the input picks.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 61;
    const std::string in_pieces = outcome([&] {
        am::IndexLoader loader;
        for (std::size_t at = 0; at < size; at += piece)
            loader.feed(std::string_view(text).substr(at, piece));
        return loader.finish().dumps();
    });
    if (in_pieces != whole)
        std::abort();
    if (too_deep && whole.starts_with("loaded"))
        std::abort();
    if (size < 4096) {  // the disk costs time; small files show the same cases
        std::ofstream(index_file(), std::ios::binary | std::ios::trunc) << text;
        const std::string from_file =
            outcome([&] { return am::Index::load_from_file_path(index_file()).dumps(); });
        const std::string from_file_in_blocks =
            outcome([&] { return am::IndexLoader::load_file(index_file()).dumps(); });
        if (from_file != whole || from_file_in_blocks != whole)
            std::abort();
    }

    // An error answer with this body: the exception its problem names, or the base.
    orx::http::Response response;
    response.status = 409;
    response.reason = "Conflict";
    response.url = "http://svc.test/asset_manager/api/v1/assets/A";
    response.body = text;
    try {
        am::translate_exception(orx::http::HttpStatusError(response));
    } catch (const am::AssetManagerException& e) {
        if (e.message().empty())
            std::abort();  // a refusal always says something
    }
    return 0;
}
