#include "asset_manager/client/asset_folder.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "asset_manager/client/local_folder_helpers.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/index_loader.hpp"

namespace orx::asset_manager::detail {

namespace fs = std::filesystem;

fs::path _get_jir_dir(const fs::path& path) {
    return path / JIR_DIR_NAME;
}

fs::path _ensure_jir_dir(const fs::path& path) {
    fs::path jir = _get_jir_dir(path);
    // A link in its place (dangling or not) is no metadata folder: the link goes, a real folder
    // takes its place, and nothing is written where it led.
    remove_link(jir);
    if (!fs::exists(jir)) {
        fs::create_directories(jir);
        hide_file_or_dir(jir);
    }
    return jir;
}

fs::path _get_jir_ignore_path(const fs::path& path) {
    return path / JIR_IGNORE_NAME;
}

fs::path _get_tar_path(const fs::path& path) {
    return _get_jir_dir(path) / (path.filename().string() + ".tar.gz");
}

fs::path _get_asset_dir(const std::string& asset_name, const fs::path& assets_dir) {
    fs::path dir = assets_dir / asset_name;
    if (!fs::is_directory(dir))
        throw AssetManagerException(fmt::format("{} is not a directory", dir.string()));
    return dir;
}

Index _get_index(const fs::path& path) {
    const fs::path jir = _get_jir_dir(path);
    if (!fs::is_directory(jir))
        throw AssetManagerException(fmt::format("Invalid asset path: {}", path.string()));
    const fs::path file = jir / INDEX_FILE_NAME;
    if (!fs::exists(file))
        throw AssetManagerException(fmt::format("No index found in path {}", path.string()));
    LOG_DEBUG(asset_logger(), "Loading index from {}", file.string());
    try {
        // Read a block at a time: a large index read whole, or into one JSON tree, would take
        // its size, or several times it, in memory.
        return IndexLoader::load_file(file);
    } catch (const std::exception& e) {
        throw AssetManagerException(e.what(), std::current_exception());
    }
}

std::string _get_current_client_version(const fs::path& path) {
    return _get_index(path).version_url;
}

fs::path _get_changes_path(const fs::path& path) {
    return _get_jir_dir(path) / CHANGES_FILE_NAME;
}

void _store_ignore_rules(const fs::path& path, const IgnoreRules& rules) {
    std::ostringstream text;
    rules.write_jir_ignore(text);
    const fs::path file = _get_jir_ignore_path(path);
    store_file(file, text.str(), false, "cannot write the ignore file");
    hide_file_or_dir(file);
}

void store_file(const fs::path& file, std::string_view bytes, bool is_binary, const char* what) {
    std::fstream out = open_file_for_writing(file, is_binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw fs::filesystem_error(what, file, std::make_error_code(std::errc::io_error));
}

}  // namespace orx::asset_manager::detail
