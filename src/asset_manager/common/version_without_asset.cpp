/*
 * Derives a version's id and local path from its URL by text operations alone, and converts stored
 * rows and serialized fields into the record. The URL helpers are free functions, which the
 * members merely call with their own URL.
 */
#include "asset_manager/common/version_without_asset.hpp"

#include "common/files/path_style.hpp"

namespace orx::asset_manager {

std::string version_id_of_url(const std::string& url) {
    const auto slash = url.rfind('/');
    // "/tools/42" gives "42"; a URL that ends in "/" gives an empty id.
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string relative_path_of_url(const std::string& url) {
    // The first character is dropped whatever it is, so "/tools/42" leaves "tools/42". The empty
    // case is handled apart because substr(1) on an empty string throws std::out_of_range.
    const std::string rest = url.empty() ? std::string() : url.substr(1);
    return path_style::normalize(rest, path_style::host_path_style());
}

std::string VersionWithoutAsset::id() const {
    return version_id_of_url(url);
}

std::string VersionWithoutAsset::relative_path() const {
    return relative_path_of_url(url);
}

std::string VersionWithoutAsset::str() const {
    return "VersionWithoutAsset<" + name + ">";
}

VersionWithoutAsset VersionWithoutAsset::from_db_version(const VersionRow& row) {
    return VersionWithoutAsset(row.name, row.full_url, row.created, row.user);
}

const utils::CustomSchema<VersionWithoutAsset>& VersionWithoutAsset::schema() {
    using utils::field;
    static const utils::CustomSchema<VersionWithoutAsset> schema({
        field("name", &VersionWithoutAsset::name).required(),
        field<utils::UrlField>("url", &VersionWithoutAsset::url).required(),
        field("created", &VersionWithoutAsset::created).required(),
        field("user", &VersionWithoutAsset::user).required(),
    });
    return schema;
}

}  // namespace orx::asset_manager
