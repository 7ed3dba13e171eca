#include "tools/drvhost/config/tls_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = TlsCertificate;
using Key = TlsKey;

[[noreturn]] void Refuse(const std::string& what, const std::string& path,
                         const std::string& fault) {
    throw tools::UsageError(what + " " + path + ": " + fault);
}

// A memory BIO over the file's bytes, which outlive it.
Bio Reader(const std::string& bytes) {
    // The BIO borrows the buffer without copying it. Callers therefore declare the bytes before
    // the BIO, which is then destroyed first.
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) throw std::bad_alloc();
    return bio;
}

// OpenSSL's reason for the newest error, the queue emptied.
std::string Reason() {
    // The text belongs to OpenSSL's string tables and not to the queue, so it stays valid after
    // the queue is cleared.
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    ERR_clear_error();
    return reason != nullptr ? reason : "unknown error";
}

// True when the newest error only says that no further PEM block follows.
bool AtEnd() {
    // OpenSSL reports the end of the input as an error like others. An error that means something
    // else stays in the queue for Reason to read.
    const unsigned long error = ERR_peek_last_error();
    const bool end =
        ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    if (end) ERR_clear_error();
    return end;
}

// No passphrase is ever asked for: an encrypted key is refused, where the
// TLS library would prompt on the terminal when it connects.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

void CheckCa(const std::string& path) {
    const char* what = "caFile";
    const FileBytes file = ReadBoundedFile(path, what, kCaFileLimit);
    const Bio bio = Reader(file.bytes);
    // This reads all PEM blocks at once, CRLs and keys included. Their entries may have no x509,
    // so certificates are counted and not entries.
    STACK_OF(X509_INFO)* entries =
        PEM_X509_INFO_read_bio(bio.get(), nullptr, NoPassphrase, nullptr);
    if (entries == nullptr) Refuse(what, path, "holds PEM that OpenSSL cannot read: " + Reason());
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(entries); ++i) {
        if (sk_X509_INFO_value(entries, i)->x509 != nullptr) ++certificates;
    }
    // No smart pointer owns the stack, so it is freed before Refuse can throw.
    sk_X509_INFO_pop_free(entries, X509_INFO_free);
    ERR_clear_error();
    if (certificates == 0) Refuse(what, path, "holds no PEM certificate");
}

Cert LoadCertificate(const std::string& path, std::vector<Cert>* chain) {
    const char* what = "certFile";
    const FileBytes file = ReadBoundedFile(path, what, kCertFileLimit);
    const Bio bio = Reader(file.bytes);
    Cert cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!cert) {
        if (AtEnd()) Refuse(what, path, "holds no PEM certificate");
        Refuse(what, path, "holds a PEM certificate OpenSSL cannot read: " + Reason());
    }
    // The rest of the chain, as the TLS library reads it.
    while (Cert next = Cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr))) {
        if (chain != nullptr) chain->push_back(std::move(next));
    }
    if (!AtEnd()) {
        Refuse(what, path, "holds a chain certificate OpenSSL cannot read: " + Reason());
    }
    return cert;
}

Key LoadKey(const std::string& path, std::vector<std::string>& warnings) {
    const char* what = "keyFile";
    const FileBytes file = ReadBoundedFile(path, what, kKeyFileLimit);
    const Bio bio = Reader(file.bytes);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!key) {
        ERR_clear_error();
        // The failed read does not say why, so the text is searched: the word stands in the header
        // "ENCRYPTED PRIVATE KEY" and in the older "Proc-Type: 4,ENCRYPTED" line.
        if (file.bytes.find("ENCRYPTED") != std::string::npos) {
            Refuse(what, path, "holds an encrypted key; drvhost cannot ask for its passphrase");
        }
        Refuse(what, path, "holds no PEM private key");
    }
    const std::string warning = SecretFileWarning(file, what, path);
    if (!warning.empty()) warnings.push_back(warning);
    return key;
}

// The key against the certificate's public key, whatever their types: an EC
// certificate with an RSA key is as wrong as another pair's key.
void CheckPair(const Cert& cert, const Key& key, const std::string& certFile,
               const std::string& keyFile) {
    if (cert && key && X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        throw tools::UsageError("keyFile " + keyFile + " does not match certFile " + certFile);
    }
}

}  // namespace

void CheckTlsFiles(const std::string& caFile, const std::string& certFile,
                   const std::string& keyFile, std::vector<std::string>& warnings) {
    if (!caFile.empty()) CheckCa(caFile);
    Cert cert;
    if (!certFile.empty()) cert = LoadCertificate(certFile, nullptr);
    Key key;
    if (!keyFile.empty()) key = LoadKey(keyFile, warnings);
    CheckPair(cert, key, certFile, keyFile);
}

TlsIdentity LoadTlsIdentity(const std::string& certFile, const std::string& keyFile,
                            std::vector<std::string>& warnings) {
    TlsIdentity identity;
    identity.cert = LoadCertificate(certFile, &identity.chain);
    identity.key = LoadKey(keyFile, warnings);
    CheckPair(identity.cert, identity.key, certFile, keyFile);
    return identity;
}

}  // namespace drvhost
