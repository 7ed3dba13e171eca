/*
 * Pins the packed record at 221 bytes, the last seven of them, from offset 214, the update time.
 */
#include <cstddef>

#include <gtest/gtest.h>

#include "device/qk52v_dr_data.h"

TEST(RecordLayout, IsPacked221BytesWithTheTimeAtTheEnd) {
    EXPECT_EQ(sizeof(qk52v_dr_Data_t), 221u);
    EXPECT_EQ(offsetof(qk52v_dr_Data_t, update_time), 214u);
    EXPECT_EQ(offsetof(qk52v_dr_Data_t, update_time) + offsetof(qk52v_dr_Time_t, second), 220u);
}
