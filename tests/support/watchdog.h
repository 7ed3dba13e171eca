#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// Runs `body` on a thread of its own and waits for it at most `limit`. A body
// still running then (a device waiting for a lock it holds itself) ends the
// test program with a line naming `what` on standard error: a hang fails the
// run instead of stalling it. An exception of `body` comes out here.
void RunWithin(std::chrono::seconds limit, const std::string& what,
               const std::function<void()>& body);

}  // namespace test_support
