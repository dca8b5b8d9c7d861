#include "common/version_info.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <boost/version.hpp>

// Generated at every build (cmake/Revision.cmake); a syntax-only compile has none.
#if __has_include("orx_revision.hpp")
#include "orx_revision.hpp"
#else
#define ORX_GIT_REVISION ""
#endif

namespace orx::version_info {

std::string_view project_version() {
    return ORX_PROJECT_VERSION;
}

std::string_view git_revision() {
    return ORX_GIT_REVISION;
}

std::string version_text(std::string_view program) {
    std::string text = fmt::format("{} {}", program, project_version());
    if (!git_revision().empty())
        text += fmt::format(" (revision {})", git_revision());
    // The libraries' versions as loaded at run time where they say so (libcurl, OpenSSL); Boost's
    // parts that we use are compiled in.
    text += fmt::format("\nlibcurl {}\nOpenSSL {}\nBoost {}.{}.{}\n",
                        curl_version_info(CURLVERSION_NOW)->version,
                        OpenSSL_version(OPENSSL_VERSION_STRING), BOOST_VERSION / 100000,
                        BOOST_VERSION / 100 % 1000, BOOST_VERSION % 100);
    return text;
}

}  // namespace orx::version_info
