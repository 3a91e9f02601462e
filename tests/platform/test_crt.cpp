/* The C runtime's case-insensitive comparisons, as the Microsoft runtime
 * defines them (both sides folded to lower case). */
#include "platform.h"

#include <gtest/gtest.h>

static int sign(int v) { return (v > 0) - (v < 0); }

TEST(Crt, CaseInsensitiveComparisons)
{
    static const struct {
        const char *a, *b;
        size_t n; /* (size_t)-1: _stricmp */
        int want; /* sign of the result */
    } cases[] = {
        { "VeK9400 FiRmWaRe", "vek9400 firmware", (size_t)-1, 0 },
        { "VeK9400 x", "VEK9400 y", 7, 0 },       /* only the first 7 count */
        { "vek", "vek5200", 7, -1 },              /* the shorter text ends first */
        { "vek5300", "VEK5200", 7, 1 },
        { "_", "A", (size_t)-1, -1 },             /* '_' < 'a': folded to lower case */
        { "", "", 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b << " / " << (long long)c.n);
        int got = c.n == (size_t)-1 ? _stricmp(c.a, c.b) : _strnicmp(c.a, c.b, c.n);
        EXPECT_EQ(c.want, sign(got));
    }
}
