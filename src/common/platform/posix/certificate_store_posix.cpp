#include "common/platform/certificate_store.hpp"

namespace orx::certificate_store {

// macOS and Linux trust the system's copy of the Mozilla root list (or CURL_CA_BUNDLE).
void load_certificates_from_store() {}

}  // namespace orx::certificate_store
