/* Parsing of the typed device address. */
#include <gtest/gtest.h>
#include "shell/shell.h"

TEST(ParseIpv4, AcceptsAndRejects)
{
    static const struct {
        const char *text;
        int code;
        DWORD address;
        const char *why;
    } cases[] = {
        { "1.2.3.4", 0, 0x01020304, "exactly seven characters" },
        { "10.1.0.13", 0, 0x0A01000D, "octets from the most significant down" },
        { "10*1*0*13", 0, 0x0A01000D, "'*' separates like '.'" },
        { "1..2.3.4", 0, 0x01020304, "a doubled separator adds no octet" },
        { ".1.2.3.4.", 0, 0x01020304, "leading and trailing separators" },
        { "255.255.255.255", 0, 0xFFFFFFFF, "fifteen characters" },
        { "0.0.0.0", 0, 0, "parses, but to the address 0" },
        { "256.1.1.1", 1, 0, "an octet above 255" },
        { "1.1.99999999999", 1, 0, "too large for 32 bits counts as above 255" },
        { "1.2.3.4.5.6.7", 2, 0, "more than four octets" },
        { "1.2.3..", 3, 0, "fewer than four octets" },
        { "1.2.3", 4, 0, "too short" },
        { "255.255.255.2555", 4, 0, "too long" },
        { "", 4, 0, "empty" },
        { "1.2.3.a", 5, 0, "a letter" },
        { "1.2.3.-4", 5, 0, "a sign" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DWORD got = 0xDEADBEEF;
        EXPECT_EQ(c.code, parse_ipv4(c.text, &got)) << c.text;
        EXPECT_EQ(c.address, got) << c.text;
    }
}
