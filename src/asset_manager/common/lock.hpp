// A user's lock on an asset while it is changed, as the service reported it when the record was
// made (last access and expiry are not refreshed). Two locks that differ only in their expiry are
// equal. A value; not shared between threads while it changes.
#pragma once

#include <chrono>
#include <string>

#include "utils/records/serializable_object.hpp"

namespace orx::asset_manager {

class Lock : public utils::Record<Lock> {
  public:
    Lock() = default;
    Lock(std::string asset_name_, std::string user_, utils::UtcDateTime created_,
         utils::UtcDateTime last_accessed_, utils::UtcDateTime expires_)
        : asset_name(std::move(asset_name_)),
          user(std::move(user_)),
          created(created_),
          last_accessed(last_accessed_),
          expires(expires_) {}

    std::string asset_name;
    std::string user;  // who holds the lock
    utils::UtcDateTime created;
    utils::UtcDateTime last_accessed;
    utils::UtcDateTime expires;  // after this any user may unlock the asset

    // True when `now` is later than the expiry.
    bool has_expired(
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const {
        return now > expires.instant;
    }
    // "Lock<asset=name, user=user>"
    std::string str() const;

    static const utils::CustomSchema<Lock>& schema();
};

}  // namespace orx::asset_manager
