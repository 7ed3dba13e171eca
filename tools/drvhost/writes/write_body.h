#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

// The largest write body taken, from the broker and the API alike: a
// request of 123 words in five-digit numbers is about 900 bytes.
constexpr std::size_t kWriteBodyLimit = 4096;

// A write body as read: the request, or why it cannot be one. `id` is the
// request's id whenever one could be read, so that a refusal names it.
struct WriteBodyReading {
    std::optional<WriteAsk> ask;  // id, register, values, select, operate, time
    std::string id;
    std::string reason;
};

// Reads `{"id": "...", "register": R, "values": [...], "select": true,
// "operate": true, "time": T}`: one JSON object of at most kWriteBodyLimit
// bytes whose id is 1 to 64 printable ASCII characters, register a whole
// number 0 to 65535, values 1 to 123 whole numbers 0 to 65535, select and
// operate booleans (not both true) and time whole epoch milliseconds. A key
// it does not know, or one given twice, is refused: a misspelt "value" is
// not silently dropped. The channel, user and device are the caller's.
WriteBodyReading ReadWriteBody(const std::string& body);

// The answer to a request that was refused before it reached the writes.
WriteAnswer RefusedAnswer(const std::string& id, const std::string& device,
                          const std::string& reason, std::int64_t timeMs);

}  // namespace drvhost
