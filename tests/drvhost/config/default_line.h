#pragma once

#include <gtest/gtest.h>

#include "tools/drvhost/config/site_file.h"

namespace e2e {

// A line that sets nothing but its port or simulator has the site file's
// defaults, whether it came from a site file or from the command line.
inline void ExpectDefaultLine(const drvhost::SiteLine& line) {
    EXPECT_EQ(line.baud, 9600);
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.stopBits, 1);
    EXPECT_EQ(line.timeoutMs, 1000);
    EXPECT_EQ(line.retries, 1);
    EXPECT_FALSE(line.silenceMs.has_value());
    EXPECT_EQ(line.offlineAfterCycles, 3);
    EXPECT_DOUBLE_EQ(line.backoffSeconds, 5);
    EXPECT_DOUBLE_EQ(line.backoffLimitSeconds, 60);
}

}  // namespace e2e
