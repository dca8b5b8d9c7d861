/*
 * Maps Problem to JSON; no field is required, so an absent key keeps the member's default, such as
 * status 400.
 */
#include "utils/records/problem.hpp"

namespace orx::utils {

const CustomSchema<Problem>& Problem::schema() {
    static const CustomSchema<Problem> schema({
        field("type_", &Problem::type_).key("type"),
        field("title", &Problem::title).allow_none(),
        field("detail", &Problem::detail),
        field("status", &Problem::status),
    });
    return schema;
}

}  // namespace orx::utils
