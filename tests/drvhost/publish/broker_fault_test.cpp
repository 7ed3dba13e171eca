// The lines about the broker read as one sentence after the library's reason,
// whether the library gives a sentence or a phrase.
#include <gtest/gtest.h>

#include "tools/drvhost/publish/mqtt_link.h"

namespace drvhost {
namespace {

TEST(BrokerFault, JoinsTheLibrarysReasonToWhatFollows) {
    const struct {
        const char* what;
        const char* reason;
        const char* line;
    } kCases[] = {
        {"lost broker mqtt://b:1883", "The connection was lost.",
         "lost broker mqtt://b:1883: The connection was lost. Polling goes on, messages wait in "
         "the outbox"},
        {"cannot reach broker mqtt://b:1883", "Connection refused",
         "cannot reach broker mqtt://b:1883: Connection refused; polling goes on, messages wait "
         "in the outbox"},
        {"broker mqtt://b:1883 refused the connection", "Connection Refused: not authorised",
         "broker mqtt://b:1883 refused the connection: Connection Refused: not authorised; "
         "polling goes on, messages wait in the outbox"},
    };
    for (const auto& c : kCases) EXPECT_EQ(BrokerFault(c.what, c.reason), c.line);
}

}  // namespace
}  // namespace drvhost
