/*
 * Copies the certificates of the system's ROOT store into one PEM file, then points CURL_CA_BUNDLE
 * at it unless that is already set. The folder is created first, and the variable is set only
 * after the file is written and closed. Failures to create the folder or write the file close the
 * store and throw.
 */
#include "common/platform/certificate_store.hpp"

// windows.h first: the other Windows headers build on its types.
#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/logging.hpp"
#include "common/platform/platform.hpp"
#include "common/text/base64.hpp"

namespace orx::certificate_store {

void load_certificates_from_store() {
    auto log = logging::root();
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return;
    const std::filesystem::path pem = platform::ca_bundle_path_of_store();
    std::error_code ec;
    std::filesystem::create_directories(pem.parent_path(), ec);
    if (ec) {
        CertCloseStore(store, 0);
        throw std::runtime_error("Cannot create " + pem.parent_path().string() + ": " +
                                 ec.message());
    }
    {
        std::ofstream out(pem, std::ios::binary | std::ios::trunc);
        if (!out) {
            CertCloseStore(store, 0);
            throw std::runtime_error("Cannot write the certificate store to " + pem.string());
        }
        // Each call frees the certificate passed in as the previous one, so the loop must run to
        // its end or free the current one itself.
        for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
             cert = CertEnumCertificatesInStore(store, cert)) {
            const std::string der(reinterpret_cast<const char*>(cert->pbCertEncoded),
                                  cert->cbCertEncoded);
            const std::string b64 = base64::encode(der);
            out << "-----BEGIN CERTIFICATE-----\n";
            // PEM text is broken into lines of 64 characters: 100 characters give one line of 64
            // and one of 36.
            for (size_t i = 0; i < b64.size(); i += 64)
                out << b64.substr(i, 64) << "\n";
            out << "-----END CERTIFICATE-----\n";
        }
        // Pushes buffered bytes out before the check, so that a full disk shows up here and not
        // unseen in the destructor.
        out.flush();
        if (!out) {
            CertCloseStore(store, 0);
            throw std::runtime_error("Cannot write the certificate store to " + pem.string());
        }
    }
    CertCloseStore(store, 0);
    LOG_INFO(log, "Using the Windows certificate store instead of the built-in CA bundle");
    // A bundle the user chose keeps its place for HTTPS; the export is still written.
    if (!std::getenv("CURL_CA_BUNDLE")) {
        _putenv_s("CURL_CA_BUNDLE", pem.string().c_str());
        LOG_INFO(log, "Set CURL_CA_BUNDLE to {}", pem.string());
    }
}

}  // namespace orx::certificate_store
