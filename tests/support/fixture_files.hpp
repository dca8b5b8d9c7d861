// Reading the committed fixture files of the tests (tests/fixtures).
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orx::test {

inline std::string fixture(const std::string& relative) {
    std::ifstream in(std::string(ORX_FIXTURES_DIR) + "/" + relative, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace orx::test
