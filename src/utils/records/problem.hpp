// The error body that the services return with a failing HTTP status (problem details).
// A value; not shared between threads while it changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/records/serializable_object.hpp"

namespace orx::utils {

class Problem : public Record<Problem> {
  public:
    Problem() = default;
    Problem(std::string type, std::optional<std::string> title_ = "", std::string detail_ = "",
            std::int64_t status_ = 400)
        : type_(std::move(type)),
          title(std::move(title_)),
          detail(std::move(detail_)),
          status(status_) {}

    std::string type_;
    std::optional<std::string> title = "";
    std::string detail;
    std::int64_t status = 400;

    static const CustomSchema<Problem>& schema();
};

}  // namespace orx::utils
