// Trusting the operating system's certificate store (Windows): its certificates are exported to a
// PEM file that becomes the CA bundle of HTTPS and the WebSocket link. Does nothing elsewhere.
#pragma once

namespace orx::certificate_store {

void load_certificates_from_store();

}  // namespace orx::certificate_store
