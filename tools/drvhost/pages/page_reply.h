#pragma once

#include <cstdio>
#include <string>

namespace drvhost {

// What a page or one of the history's API routes answers; the server's
// router turns it into its reply.
struct PageReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
};

// A reason kept to one line: a control character it quotes from the
// request (a decoded %0A in a name) is written as \xHH.
inline std::string OneLine(const std::string& reason) {
    std::string line;
    for (const char c : reason) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            line += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        line += escaped;
    }
    return line;
}

// A refusal with its one-line reason.
inline PageReply PageError(int status, const std::string& reason) {
    return PageReply{status, "text/plain; charset=utf-8", OneLine(reason) + "\n"};
}

}  // namespace drvhost
