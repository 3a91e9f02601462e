/* The recovery exchange's two records on the wire: the request bytes the
 * wizard sends and what a device's reply leaves in DeviceInfo. */
#include <gtest/gtest.h>
#include <string>
#include "locate/locate.h"
#include "shell/shell.h"

static std::string bytes_at(const RecoveryRequest &req, int offset, int length)
{
    return std::string((const char *)req.bytes + offset, (size_t)length);
}

static bool zero_from(const RecoveryRequest &req, int offset, int end)
{
    for (int i = offset; i < end; i++)
        if (req.bytes[i] != 0)
            return false;
    return true;
}

TEST(RecoveryRequest, AnnounceLayout)
{
    RecoveryRequest req;
    memset(&req, 0xEE, sizeof req); /* every byte the builder leaves would show */
    build_recovery_request(&req, RECOVERY_ANNOUNCE, "SN0099", 0x1234, "/vek1a2b.bin");
    stamp_recovery_magic(&req);
    EXPECT_EQ(2, req.bytes[0]);
    EXPECT_TRUE(zero_from(req, 1, 4));
    EXPECT_EQ("RECM", bytes_at(req, 4, 4));
    EXPECT_EQ(std::string("SN0099") + std::string(14, '\0'), bytes_at(req, 8, 20));
    EXPECT_EQ(0x12, req.bytes[28]); /* big-endian */
    EXPECT_EQ(0x34, req.bytes[29]);
    EXPECT_TRUE(zero_from(req, 30, 32));
    EXPECT_EQ(std::string("/vek1a2b.bin") + std::string(116, '\0'), bytes_at(req, 32, 128));
}

TEST(RecoveryRequest, LocateLeavesPortAndNameUnset)
{
    RecoveryRequest req;
    memset(&req, 0xEE, sizeof req);
    build_recovery_request(&req, RECOVERY_LOCATE, "SN0099", 69, "/vek1.bin");
    stamp_recovery_magic(&req);
    EXPECT_EQ(0, req.bytes[0]);
    EXPECT_EQ("RECM", bytes_at(req, 4, 4));
    EXPECT_TRUE(zero_from(req, 28, RECOVERY_REQUEST_SIZE));
}

TEST(RecoveryRequest, SerialNeverSpillsIntoThePort)
{
    static const struct { const char *serial; std::string want; const char *why; } cases[] = {
        { "", std::string(20, '\0'), "an empty serial is sent as NULs" },
        { "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", "exactly 20: no room for a NUL" },
        { "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRST", "longer: cut to the field" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        RecoveryRequest req;
        build_recovery_request(&req, RECOVERY_ANNOUNCE, c.serial, 0x0045, "/n");
        EXPECT_EQ(c.want, bytes_at(req, 8, 20));
        EXPECT_EQ(0x00, req.bytes[28]);
        EXPECT_EQ(0x45, req.bytes[29]);
    }
}

/* A reply with every text field filled to its last byte and no NUL: each
 * fact stops at its field's end, not at the next field's. */
TEST(RecoveryReply, FactsStayInsideTheirFields)
{
    RecoveryReply reply;
    memset(&reply, 0, sizeof reply);
    memcpy(reply.bytes + 8, "SERIAL0123456789ABCD", 20);
    memcpy(reply.bytes + 28, "PRODUCT-NAME-0123456", 20);
    static const unsigned char mac[6] = { 0x00, 0xAB, 0xcd, 0xEF, 0x0a, 0x1B };
    memcpy(reply.bytes + 48, mac, 6);
    memcpy(reply.bytes + 54, "SOFTWARE-VERSION-123", 20);
    memcpy(reply.bytes + 74, "HW\0trailing-junk-456", 20); /* taken up to its NUL */
    static const unsigned char address[4] = { 198, 18, 0, 2 };
    memcpy(reply.bytes + 94, address, 4);
    memset(reply.bytes + 98, 0xFF, 2);

    DeviceRecord device;
    memset(&device, 'x', sizeof device);
    copy_recovery_reply(&reply, &device);
    EXPECT_STREQ("SERIAL0123456789ABCD", device.serial_number);
    EXPECT_STREQ("PRODUCT-NAME-0123456", device.product_name);
    EXPECT_STREQ("00ABCDEF0A1B", device.mac_address);
    EXPECT_STREQ("SOFTWARE-VERSION-123", device.software_version);
    EXPECT_STREQ("HW", device.hardware_version);
    EXPECT_EQ(0xC6120002u, device.address);
}

/* A reply answers a search only when it names the serial number searched for:
 * its field up to its first NUL (at most its 20 bytes) equal to the request's,
 * letters in either case. Everything else in the reply is left as it came. */
TEST(RecoveryReply, AnswersOnlyForTheSerialSearchedFor)
{
    static const struct {
        const char *searched;
        const char *field;   /* the reply's 20 bytes, NULs after the text */
        int length;          /* bytes of field copied; the rest stays NUL */
        bool answers;
        const char *why;
    } cases[] = {
        { "SN0099", "SN0099", 6, true, "the same serial number" },
        { "SN0099", "sn0099", 6, true, "letters in another case" },
        { "sn0099", "SN0099", 6, true, "the search in lower case too" },
        { "SN0099", "OTHERDEVICE", 11, false, "another serial number" },
        { "SN0099", "SN009", 5, false, "a prefix of it" },
        { "SN0099", "SN00990", 7, false, "one that begins with it" },
        { "SN0099", "", 0, false, "an empty field" },
        { "SN0099", "SN0099\0garbage", 14, true, "bytes after the field's NUL are not read" },
        { "SN0099", "SN0099 ", 7, false, "a trailing space is a character" },
        { "SN0099", "SN0099ABCDEFGHIJKLMN", 20, false, "it, then 14 more up to the field's end" },
        { "ABCDEFGHIJKLMNOPQRS", "abcdefghijklmnopqrs", 19, true, "19 characters, the most the screen takes" },
        { "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", 20, true, "20: both fields without a NUL" },
        { "ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRST", 20, false, "a full field is one character longer" },
        { "", "", 0, true, "an empty search, as the screen allows, answered by an empty field" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        RecoveryRequest req;
        build_recovery_request(&req, RECOVERY_LOCATE, c.searched, 0, "");
        RecoveryReply reply;
        memset(&reply, 0, sizeof reply);
        memcpy(reply.bytes + 8, c.field, (size_t)c.length);
        memset(reply.bytes + 28, 'P', 20); /* the product name straight after, no NUL between */
        EXPECT_EQ(c.answers, recovery_reply_answers(&reply, &req) != 0);
    }
}

/* The announce carries the same serial number and is answered the same way. */
TEST(RecoveryReply, AnnounceIsAnsweredLikeTheSearch)
{
    RecoveryRequest req;
    build_recovery_request(&req, RECOVERY_ANNOUNCE, "SN0099", 69, "/vek1.bin");
    RecoveryReply reply;
    memset(&reply, 0, sizeof reply);
    memcpy(reply.bytes + 8, "Sn0099", 6);
    EXPECT_TRUE(recovery_reply_answers(&reply, &req));
    memcpy(reply.bytes + 8, "SN0098", 6);
    EXPECT_FALSE(recovery_reply_answers(&reply, &req));
}
