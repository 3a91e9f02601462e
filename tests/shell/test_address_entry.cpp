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
        { "1.2.3.4", IPV4_OK, 0x01020304, "exactly seven characters" },
        { "10.1.0.13", IPV4_OK, 0x0A01000D, "octets from the most significant down" },
        { "10*1*0*13", IPV4_OK, 0x0A01000D, "'*' separates like '.'" },
        { "1..2.3.4", IPV4_OK, 0x01020304, "a doubled separator adds no octet" },
        { ".1.2.3.4.", IPV4_OK, 0x01020304, "leading and trailing separators" },
        { "255.255.255.255", IPV4_OK, 0xFFFFFFFF, "fifteen characters" },
        { "0.0.0.0", IPV4_OK, 0, "parses, but to the address 0" },
        { "256.1.1.1", IPV4_OCTET_TOO_BIG, 0, "an octet above 255" },
        { "1.1.99999999999", IPV4_OCTET_TOO_BIG, 0, "too large for 32 bits counts as above 255" },
        { "1.2.3.4.5.6.7", IPV4_TOO_MANY_OCTETS, 0, "more than four octets" },
        { "1.2.3..", IPV4_TOO_FEW_OCTETS, 0, "fewer than four octets" },
        { "1.2.3", IPV4_BAD_LENGTH, 0, "too short" },
        { "255.255.255.2555", IPV4_BAD_LENGTH, 0, "too long" },
        { "", IPV4_BAD_LENGTH, 0, "empty" },
        { "1.2.3.a", IPV4_BAD_CHARACTER, 0, "a letter" },
        { "1.2.3.-4", IPV4_BAD_CHARACTER, 0, "a sign" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DWORD got = 0xDEADBEEF;
        EXPECT_EQ(c.code, parse_ipv4(c.text, &got)) << c.text;
        EXPECT_EQ(c.address, got) << c.text;
    }
}
