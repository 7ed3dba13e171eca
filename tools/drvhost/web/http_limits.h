#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace drvhost {

// What one client may make drvhost's HTTP server hold. docs/http.md lists
// them with the memory they bound.

// The request line and all header lines together; a longer head gets 431
// (414 when the request line alone does not end within it).
constexpr std::uint32_t kRequestHeadLimit = 16 << 10;
// Header lines of one request; each costs a map entry beyond its bytes.
constexpr std::size_t kRequestFieldLimit = 100;
// A connection's read buffer: one head and the start of a pipelined next one.
constexpr std::size_t kReadBufferLimit = kRequestHeadLimit + (4 << 10);

// From accepting a connection (with its TLS handshake), or from the end of
// the previous reply, to the end of the next request's head.
constexpr std::chrono::seconds kRequestDeadline{5};
// Writing one reply to a client that reads slowly.
constexpr std::chrono::seconds kReplyDeadline{10};
// After an error reply: how long, and how much, is read and dropped so the
// reply reaches a client still sending, before the connection closes.
constexpr std::chrono::seconds kCloseDeadline{1};
constexpr std::size_t kCloseDrainLimit = 64 << 10;

// Open connections: from one address (an IPv6 /64 counts as one), and in
// all. The total is also at most a quarter of the open-file limit, so the
// lines, the history file and the broker keep the other three quarters.
constexpr int kConnectionsPerAddress = 16;
constexpr int kConnectionsInAll = 256;

// Threads that serve the connections; a slow or idle connection holds none.
// The login gate's hash checks run on them (login_gate.h keeps at least one
// free), as do the history's queries.
constexpr int kHttpThreads = 4;

}  // namespace drvhost
