/* The test build's clock (Linux layer only): timeGetTime scaled and set
 * through test_hooks.h, while Sleep stays real. */
#include "platform.h"
#include "test_hooks.h"

#include <gtest/gtest.h>

TEST(TestClock, ScaledClockRunsAheadOfSleep)
{
    vek_test_set_clock_scale(50);
    DWORD t0 = timeGetTime();
    Sleep(20);
    DWORD moved = timeGetTime() - t0;
    vek_test_set_clock_scale(1);
    EXPECT_GE(moved, 950u); /* 20 real ms at 50 times */
    EXPECT_LT(moved, 50000u);
}

TEST(TestClock, WrapsPastAllOnes)
{
    vek_test_set_clock(0xFFFFFFF0u);
    DWORD t0 = timeGetTime();
    Sleep(40);
    DWORD t1 = timeGetTime();
    EXPECT_GE(t0, 0xFFFFFFF0u);
    EXPECT_LT(t1, t0); /* it went past 0xFFFFFFFF to small values */
    EXPECT_GE(t1 - t0, 40u);
    EXPECT_LT(t1 - t0, 5000u);
}

TEST(TestClock, SetValueHolds)
{
    vek_test_set_clock(123456u);
    DWORD t = timeGetTime();
    EXPECT_GE(t, 123456u);
    EXPECT_LT(t - 123456u, 1000u);
}
