#pragma once

#include <string>
#include <vector>

namespace drvhost {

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

}  // namespace drvhost
