/*
 * Declares the schema of a dependency, in which both ends are required and each is a version
 * record that carries its own asset.
 */
#include "asset_manager/common/version_dependency.hpp"

namespace orx::asset_manager {

const utils::CustomSchema<VersionDependency>& VersionDependency::schema() {
    using utils::field;
    static const utils::CustomSchema<VersionDependency> schema({
        field("version", &VersionDependency::version).required(),
        field("depends_on_version", &VersionDependency::depends_on_version).required(),
    });
    return schema;
}

}  // namespace orx::asset_manager
