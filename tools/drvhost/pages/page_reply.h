#pragma once

#include <string>

namespace drvhost {

// What a page or one of the history's API routes answers; the server's
// router turns it into its reply.
struct PageReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
};

// A refusal with its one-line reason.
inline PageReply PageError(int status, const std::string& reason) {
    return PageReply{status, "text/plain; charset=utf-8", reason + "\n"};
}

}  // namespace drvhost
