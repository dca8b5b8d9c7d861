// A dependency of one asset's version on a version of another asset, which downloads fetch
// together with it. A value; not shared between threads while it changes.
#pragma once

#include "asset_manager/common/version.hpp"

namespace orx::asset_manager {

class VersionDependency : public utils::Record<VersionDependency> {
  public:
    VersionDependency() = default;
    VersionDependency(Version version_, Version depends_on_version_)
        : version(std::move(version_)), depends_on_version(std::move(depends_on_version_)) {}

    Version version;             // the version that depends
    Version depends_on_version;  // the version it depends on

    static const utils::CustomSchema<VersionDependency>& schema();
};

}  // namespace orx::asset_manager
