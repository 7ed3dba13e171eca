/*
 * Builds the server's TLS context from a certificate and key already loaded by LoadTlsIdentity. A
 * failed OpenSSL step ends in Refuse, and errors of both kinds leave as a UsageError that starts
 * with "http".
 */
#include "tools/drvhost/web/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/tls_files.h"

namespace drvhost {
namespace {

// Returning -1 reports failure at once, where OpenSSL's default callback would prompt on the
// terminal and wait.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

[[noreturn]] void Refuse(const std::string& certFile, const std::string& keyFile) {
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    // Empties this thread's error queue so that a later OpenSSL call does not report this failure
    // as its own.
    ERR_clear_error();
    throw tools::UsageError(
        "http certFile " + certFile + " and keyFile " + keyFile +
        ": OpenSSL cannot serve them: " + (reason != nullptr ? reason : "unknown error"));
}

}  // namespace

boost::asio::ssl::context ServerTlsContext(const std::string& certFile, const std::string& keyFile,
                                           std::vector<std::string>& warnings) {
    TlsIdentity identity;
    try {
        identity = LoadTlsIdentity(certFile, keyFile, warnings);
    } catch (const tools::UsageError& error) {
        throw tools::UsageError(std::string("http ") + error.what());
    }
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = context.native_handle();
    SSL_CTX_set_default_passwd_cb(native, NoPassphrase);
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(native, identity.cert.get()) != 1) {
        Refuse(certFile, keyFile);
    }
    // Follows the certificate, since OpenSSL adds chain links to the current one. add1 takes its
    // own reference, so `identity` can release its copy on return.
    for (const TlsCertificate& link : identity.chain) {
        if (SSL_CTX_add1_chain_cert(native, link.get()) != 1) Refuse(certFile, keyFile);
    }
    if (SSL_CTX_use_PrivateKey(native, identity.key.get()) != 1 ||
        SSL_CTX_check_private_key(native) != 1) {
        Refuse(certFile, keyFile);
    }
    return context;
}

}  // namespace drvhost
