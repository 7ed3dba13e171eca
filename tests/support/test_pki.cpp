/*
 * Builds a two-certificate chain in memory with OpenSSL and returns it as PEM text. MakeTestPki
 * makes the CA first, because its name and key are needed to issue the second certificate. The
 * unique_ptr aliases own the OpenSSL objects, and Expect throws when a checked step fails, so
 * whatever was already made is freed on the way out.
 */
#include "tests/support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace test_support {
namespace {

struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void Expect(bool done, const char* what) {
    if (!done) throw std::runtime_error(std::string("making the test's PKI: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Expect(key != nullptr, "EVP_EC_gen");
    return key;
}

// A certificate for `name`'s key, signed by the issuer (itself when null).
Cert NewCert(const char* name, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    Expect(cert != nullptr, "X509_new");
    // X.509 versions are encoded from zero: 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Both offsets are in seconds from now: 0 for the start, 86400, one day, for the end.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // The name is copied here, so a self-signed certificate needs its subject filled in before
    // this line.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    Expect(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    // Signing comes last, as the signature covers the fields set above. X509_sign returns the
    // signature's size, hence the test for more than 0.
    Expect(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0,
           "X509_sign");
    return cert;
}

// The memory belongs to the BIO and has no terminating null, so it is copied by length before the
// BIO is freed.
std::string Text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string Pem(X509* cert) {
    const Bio bio(BIO_new(BIO_s_mem()));
    Expect(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return Text(bio.get());
}

std::string Pem(EVP_PKEY* key, const char* passphrase = nullptr) {
    const Bio bio(BIO_new(BIO_s_mem()));
    // A null cipher writes the key unencrypted. With a cipher and no callback, OpenSSL takes the
    // last argument as a null-terminated passphrase.
    const EVP_CIPHER* cipher = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
    Expect(PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, nullptr, 0, nullptr,
                                         const_cast<char*>(passphrase)) == 1,
           "PEM_write_bio_PKCS8PrivateKey");
    return Text(bio.get());
}

}  // namespace

TestPki MakeTestPki() {
    const Key caKey = NewKey();
    const Cert ca = NewCert("test-ca", 1, caKey.get(), nullptr, nullptr);
    const Key key = NewKey();
    // Serial 2, because both certificates name the same issuer and an issuer's serials have to
    // differ.
    const Cert cert = NewCert("drvhost-test", 2, key.get(), ca.get(), caKey.get());
    const Key other = NewKey();
    return TestPki{Pem(ca.get()), Pem(cert.get()), Pem(key.get()), Pem(key.get(), "secret"),
                   Pem(other.get())};
}

}  // namespace test_support
