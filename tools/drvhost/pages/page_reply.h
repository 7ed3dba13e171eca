#pragma once

#include <string>

#include "tools/common/command_line.h"

namespace drvhost {

// What a page or one of the history's API routes answers; the server's
// router turns it into its reply.
struct PageReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
};

// A refusal with its reason kept to one line: a control character it quotes
// from the request (a decoded %0A in a name) is written as \xHH.
inline PageReply PageError(int status, const std::string& reason) {
    return PageReply{status, "text/plain; charset=utf-8", tools::VisibleText(reason) + "\n"};
}

}  // namespace drvhost
