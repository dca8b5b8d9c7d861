/*
 * Gives a lock its display text and its schema, in which all five fields must be present.
 */
#include "asset_manager/common/lock.hpp"

namespace orx::asset_manager {

std::string Lock::str() const {
    return "Lock<asset=" + asset_name + ", user=" + user + ">";
}

const utils::CustomSchema<Lock>& Lock::schema() {
    using utils::field;
    // Built on the first call, which the language makes thread-safe, and shared by later calls.
    static const utils::CustomSchema<Lock> schema({
        field("asset_name", &Lock::asset_name).required(),
        field("user", &Lock::user).required(),
        field("created", &Lock::created).required(),
        field("last_accessed", &Lock::last_accessed).required(),
        field("expires", &Lock::expires).required().uncompared(),
    });
    return schema;
}

}  // namespace orx::asset_manager
