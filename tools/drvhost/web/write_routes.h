#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/http_exchange.h"
#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

// Who a request comes from, as the server knows it.
struct WriteCaller {
    std::string user;  // empty: no users file, nobody signed in
    Role role = Role::kViewer;
    bool secure = false;  // over TLS, or from a loopback address
};

// The body the connection reads for `request` before it is answered, in
// bytes: a POST to /api/device/ID/write with a Content-Length of at most
// kWriteBodyLimit and no Transfer-Encoding; none for any other request, whose
// body is never read.
std::optional<std::size_t> WriteBodyAllowance(const HttpRequest& request);

// The writes' routes, or none for a request that is not one of them (the
// router answers it):
//   POST /api/device/ID/write  a request, from an operator over TLS or on
//       loopback, with Content-Type application/json and no foreign Origin
//       (403, 415); 202 and its answer when it waits for its line, 200 and
//       the answer when that is final already, 400 and the writes' answer
//       to a body that cannot be read, audited as refused (411, 413 when it
//       was not sent whole)
//   GET /api/writes/ID         a request's answer (404 when unknown)
//   GET /api/writes            the audit, newest first: ?limit=1..1000
//       (default 100) and ?device=NAME
// None waits on a line. `nowMs` (epoch ms) times a refusal made here, when
// there are no writes to audit it.
std::optional<HttpReply> WriteRoute(const HttpRequest& request, const WriteCaller& caller,
                                    const WritePort& port, std::int64_t nowMs);

}  // namespace drvhost
