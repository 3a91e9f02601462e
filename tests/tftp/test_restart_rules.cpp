/* The after-upload rules: restart wait per model, success template, and the
 * elapsed part of the wait across the clock's wrap. */
#include <gtest/gtest.h>
#include "tftp/tftp.h"

TEST(RestartRules, WaitByModel)
{
    static const struct { const char *model; DWORD units; } cases[] = {
        { "VEK9400", 6250 },
        { "VEK9600", 6250 },
        { "VEK9600-B", 6250 },  /* only the first seven characters count */
        { "VEK7x7g", 3905 },
        { "VEK73xG", 4686 },
        { "VEK-4700", 1562 },
        { "ODM-Product", 1562 },
        { "vek9600", 1562 },    /* case-sensitive */
        { "VEK7X7G", 1562 },
        { "VEK96", 1562 },      /* shorter than the prefix */
        { "", 1562 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(c.units, restart_wait_units(RescuewizVariant.restart_waits, c.model));
    }
}

TEST(RestartRules, SuccessTemplateByModel)
{
    static const struct { const char *model; int templateId; } cases[] = {
        { "VEK9600", IDD_SUCCESS_WIDE },
        { "VEK7x7g", IDD_SUCCESS_WIDE },
        { "VEK73xG", IDD_SUCCESS },
        { "VEK9400", IDD_SUCCESS },
        { "VEK-4700", IDD_SUCCESS },
        { "vek9600", IDD_SUCCESS },
        { "", IDD_SUCCESS },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(c.templateId, success_template(RescuewizVariant.wide_success_models, c.model));
    }
}

TEST(RestartRules, ElapsedUnits)
{
    static const struct { DWORD start, now, want; const char *why; } cases[] = {
        { 100, 100, 0, "at the start" },
        { 100, 6350, 6250, "plain difference" },
        { 0x7ffffffu, 0, 1, "one unit across the wrap" },
        { 0x7fffff6u, 5, 15, "across the wrap" },
        { 0, 0x7ffffffu, 0x7ffffffu, "the longest measurable" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.want, restart_elapsed_units(c.start, c.now));
    }
}

/* Steps a millisecond clock as the wait does (32 ms sleeps) until the wait of
 * `units` has passed; the milliseconds it took. */
static DWORD simulated_wait_ms(DWORD startMs, DWORD units)
{
    DWORD start = startMs >> 5;
    for (DWORD waited = 0; waited < 2 * units * 32 + 64; waited += 32) {  /* bounded */
        DWORD now = (DWORD)(startMs + waited) >> 5;
        if (restart_elapsed_units(start, now) >= units)
            return waited;
    }
    return 0xffffffffu;
}

TEST(RestartRules, WaitAcrossTheClockWrapLastsAsLong)
{
    /* Same position within a 32 ms unit, one start 20 s before the 32-bit wrap. */
    DWORD beforeWrap = 0xffffffffu - 20000u;
    DWORD plain = 0x00100000u + (beforeWrap & 31u);
    static const DWORD waits[] = { 1562, 3905, 4686, 6250 };
    for (DWORD units : waits) {
        SCOPED_TRACE(units);
        DWORD wrapped = simulated_wait_ms(beforeWrap, units);
        EXPECT_EQ(simulated_wait_ms(plain, units), wrapped);
        EXPECT_GE(wrapped, (units - 1) * 32);
        EXPECT_LE(wrapped, units * 32 + 32);
    }
}
