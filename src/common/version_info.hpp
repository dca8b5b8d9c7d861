// What a tool prints for --version: its name and version (the git revision when it was built
// from a checkout), then the versions of libcurl, OpenSSL and Boost it runs with. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace orx::version_info {

// The project's version, as CMake knows it ("6.1.0").
std::string_view project_version();
// The git revision the build was made from ("c493aa4f1b2e", "-modified" when the tree had
// changes); empty when built outside a checkout.
std::string_view git_revision();

// "orx-agent 6.1.0 (revision c493aa4f1b2e)\nlibcurl 7.88.1\nOpenSSL 3.0.11\nBoost 1.81.0\n".
std::string version_text(std::string_view program);

}  // namespace orx::version_info
