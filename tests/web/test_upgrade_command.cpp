/* The upgrade command path: this PC's address most significant octet first,
 * the listener's port, the file name; cut to the 128-byte buffer. */
#include <gtest/gtest.h>
#include <string>
#include "web/web.h"

TEST(UpgradeCommand, NamesAddressPortAndFile)
{
    static const struct { DWORD address; WORD port; const char *name; const char *want; } cases[] = {
        { 0xc0a80005, 69, "/vek1a2b.bi1", "/admin/upgrade?tftp://192.168.0.5:69/vek1a2b.bi1" },
        { 0x0a000001, 70, "/vek0.bi0", "/admin/upgrade?tftp://10.0.0.1:70/vek0.bi0" },   /* 69 was taken */
        { 0xffffffff, 168, "/vekffff.bin", "/admin/upgrade?tftp://255.255.255.255:168/vekffff.bin" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        char strLink[128];
        int length = format_upgrade_command(strLink, sizeof strLink, c.address, c.port, c.name);
        EXPECT_STREQ(c.want, strLink);
        EXPECT_EQ((int)strlen(c.want), length);
    }
}

TEST(UpgradeCommand, LongNameIsCutWithItsNul)
{
    std::string name = "/" + std::string(127, 'a');
    char strLink[128];
    int length = format_upgrade_command(strLink, sizeof strLink, 0xc0a80005, 69, name.c_str());
    EXPECT_EQ(127u, strlen(strLink));
    EXPECT_GT(length, 127);   /* the caller can tell it was cut */
}
