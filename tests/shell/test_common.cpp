/* Hexadecimal text of raw bytes (MAC addresses). */
#include <gtest/gtest.h>
#include "shell/shell.h"

TEST(Common, BytesToHex)
{
    static const struct {
        unsigned char bytes[6];
        int count;
        const char *want;
    } cases[] = {
        { { 0 }, 0, "" },
        { { 0xFF, 0x0A }, 2, "FF0A" },
        { { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E }, 6, "001A2B3C4D5E" },
    };
    for (const auto &c : cases) {
        char got[13];
        memset(got, 'x', sizeof got);
        bytes_to_hex(c.bytes, got, c.count);
        EXPECT_STREQ(c.want, got);
    }
}
