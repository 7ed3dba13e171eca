#pragma once

#include <string>

namespace test_support {

// PEM texts for TLS tests, made in the test's own process: a CA, a
// certificate the CA signed, that certificate's key, the same key encrypted
// with the passphrase "secret", and the key of another pair. EC P-256 keys,
// valid for a day from now.
struct TestPki {
    std::string caCert;
    std::string cert;
    std::string key;
    std::string encryptedKey;
    std::string otherKey;
};

TestPki MakeTestPki();

}  // namespace test_support
