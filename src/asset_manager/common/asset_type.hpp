// The kind of an asset, written and read by its text value ("Generic", "QRT Suite").
// Constants; safe from any thread.
#pragma once

#include <array>

#include "utils/records/enum_field.hpp"

namespace orx::asset_manager {

enum class AssetType {
    GENERIC,    // a plain folder of files
    QRT_SUITE,  // a suite of the automation engine, with its SuiteInfo file
};

// The asset type of records and of asset creation unless another is given.
constexpr AssetType default_asset_type() {
    return AssetType::QRT_SUITE;
}

}  // namespace orx::asset_manager

namespace orx::utils {

template <>
struct EnumTraits<asset_manager::AssetType> {
    static constexpr std::array<EnumEntry<asset_manager::AssetType>, 2> entries{{
        {asset_manager::AssetType::GENERIC, "GENERIC", "Generic"},
        {asset_manager::AssetType::QRT_SUITE, "QRT_SUITE", "QRT Suite"},
    }};
};
static_assert(enum_entries_distinct<asset_manager::AssetType>());

}  // namespace orx::utils
