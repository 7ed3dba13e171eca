#pragma once

#include <string>

namespace e2e {

// A users file's hash of `password`: bcrypt at the lowest cost, for speed.
std::string Bcrypt(const std::string& password);

// The Authorization header line of basic authentication, ending in CRLF.
std::string BasicLine(const std::string& user, const std::string& password);

}  // namespace e2e
