// Trusting the operating system's certificate store (Windows): its certificates are exported to a
// PEM file that becomes the CA bundle of HTTPS and the WebSocket link. Does nothing elsewhere.
#pragma once

namespace orx::certificate_store {

// Throws std::runtime_error when the store cannot be exported (start-up then ends with status 1).
void load_certificates_from_store();

}  // namespace orx::certificate_store
