// The metadata folder of a local asset folder and the files the client keeps in it (the stored
// index, the ignore file, the change set, the upload archive): where they are, how they are read
// and stored. The asset client's own steps, in a detail namespace; its tests call them too.
// Stateless; safe from several threads for different folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/index.hpp"

namespace orx::asset_manager::detail {

// The metadata folder and the files kept in it.
std::filesystem::path _get_jir_dir(const std::filesystem::path& path);
// Creates (with missing parents) and hides the metadata folder when missing; a link in its
// place is removed (the link itself) and a real folder made instead.
std::filesystem::path _ensure_jir_dir(const std::filesystem::path& path);
std::filesystem::path _get_jir_ignore_path(const std::filesystem::path& path);
std::filesystem::path _get_tar_path(const std::filesystem::path& path);
std::filesystem::path _get_changes_path(const std::filesystem::path& path);
// Throws AssetManagerException "{} is not a directory".
std::filesystem::path _get_asset_dir(const std::string& asset_name,
                                     const std::filesystem::path& assets_dir);
// Throws AssetManagerException "Invalid asset path: {}", "No index found in path {}", or
// with the loading failure's text.
Index _get_index(const std::filesystem::path& path);
std::string _get_current_client_version(const std::filesystem::path& path);
// Writes the rules as the folder's ignore file (hidden); a link at its place is replaced, never
// written through.
void _store_ignore_rules(const std::filesystem::path& path, const IgnoreRules& rules);

// Writes `bytes` as the file, in place of a link at its path (never through it), emptied first;
// a text file (not is_binary) gets the platform's line ends. Throws
// std::filesystem::filesystem_error naming `what` when the write fails.
void store_file(const std::filesystem::path& file, std::string_view bytes, bool is_binary,
                const char* what);

}  // namespace orx::asset_manager::detail
