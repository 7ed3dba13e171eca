#pragma once

#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

namespace drvhost {

// The HTTPS server's TLS context: TLS 1.2 and up, the certificate, its chain
// and key from the files (read and checked by LoadTlsIdentity: a key of
// another pair or type, or an encrypted one, is refused). No passphrase is
// ever asked for. Throws tools::UsageError naming the file; adds a warning
// when others may read the key file.
boost::asio::ssl::context ServerTlsContext(const std::string& certFile, const std::string& keyFile,
                                           std::vector<std::string>& warnings);

}  // namespace drvhost
