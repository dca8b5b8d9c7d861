// The names of the files the asset client keeps in an asset folder, and its logger: one home for
// them, shared by the index, the ignore rules, the download and the authoring code. Constants; safe
// from any thread.
#pragma once

#include "asset_manager/common/constants.hpp"
#include "common/logging.hpp"

namespace orx::asset_manager {

inline constexpr const char* JIR_DIR_NAME = ".jir";
inline constexpr const char* JIR_IGNORE_NAME = ".jirignore";
inline constexpr const char* INDEX_FILE_NAME = "index.json";
inline constexpr const char* CHANGES_FILE_NAME = "changes.json";
inline constexpr const char* SUITE_INFO_NAME = "SuiteInfo";

inline logging::Logger asset_logger() {
    return logging::get(SERVICE_NAME);
}

}  // namespace orx::asset_manager
