#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace drvhost {

struct TlsCertificateFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct TlsKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TlsCertificate = std::unique_ptr<X509, TlsCertificateFree>;
using TlsKey = std::unique_ptr<EVP_PKEY, TlsKeyFree>;

// A server's certificate, the rest of its chain and its key, read and
// checked as CheckTlsFiles does.
struct TlsIdentity {
    TlsCertificate cert;
    std::vector<TlsCertificate> chain;
    TlsKey key;
};

// Reads the broker's CA file and the client's certificate and key file, each
// through the bounded reader, and loads them with OpenSSL as the TLS
// library does when it connects: the CA file must hold one or more PEM
// certificates, the certificate file a PEM certificate (the rest of its
// chain may follow), the key file an unencrypted PEM private key that
// matches the certificate. An empty path is not checked. Throws
// tools::UsageError with one line naming the file. Adds a warning to
// `warnings` when group or others may read the key file.
void CheckTlsFiles(const std::string& caFile, const std::string& certFile,
                   const std::string& keyFile, std::vector<std::string>& warnings);

// The certificate file (its chain may follow) and the key file of a TLS
// server, with CheckTlsFiles' checks and refusals; both paths are needed.
TlsIdentity LoadTlsIdentity(const std::string& certFile, const std::string& keyFile,
                            std::vector<std::string>& warnings);

}  // namespace drvhost
