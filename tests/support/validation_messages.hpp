// The map of messages of the validation error that a record load raises, for tests that check
// what a load refuses. A failed test when nothing is raised.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "utils/records/record_errors.hpp"

namespace orx::test {

inline utils::Json validation_messages(const std::function<void()>& load) {
    try {
        load();
    } catch (const utils::ValidationError& e) {
        return e.messages();
    }
    ADD_FAILURE() << "no validation error";
    return nullptr;
}

}  // namespace orx::test
