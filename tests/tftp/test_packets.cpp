/* TFTP wire formats, read-request parsing and the block arithmetic of a session. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "tftp/tftp.h"

/* A byte string that may hold NULs, from a literal. */
#define BYTES(s) std::string(s, sizeof(s) - 1)

static std::string oack_bytes(DWORD size)
{
    unsigned char pkt[TFTP_PACKET_SIZE];
    int n = build_tftp_oack(pkt, sizeof pkt, size);
    return n < 0 ? std::string("<none>") : std::string((const char *)pkt, n);
}

// put_be16 must write the high byte first, and get_be16 must read it back: 0x1234 becomes the
// bytes 0x12, 0x34. The values cover both byte boundaries and the ends of the range.
TEST(TftpWire, Be16RoundTripsMostSignificantFirst)
{
    static const WORD values[] = { 0, 1, 0x00ff, 0x0100, 0x1234, 0x8000, 0xfffe, 0xffff };
    for (WORD v : values) {
        SCOPED_TRACE(v);
        unsigned char b[2];
        put_be16(b, v);
        EXPECT_EQ(v >> 8, b[0]);
        EXPECT_EQ(v & 0xff, b[1]);
        EXPECT_EQ(v, get_be16(b));
    }
}

TEST(TftpWire, OackCarriesSizeAndFiveSecondTimeout)
{
    static const struct { DWORD size; const char *digits; } cases[] = {
        { 1076280, "1076280" },   /* seven digits: 26 bytes */
        { 0, "0" },
        { 512, "512" },
        { 33553919, "33553919" }, /* the largest image the build accepts */
        { 0xffffffffu, "4294967295" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.digits);
        // The fixed parts are opcode (2), "tsize" and NUL (6), then NUL, "timeout", NUL, "5", NUL
        // (11), which is 19 bytes. 1076280 adds 7 digits, giving 26.
        std::string want = BYTES("\0\6tsize\0") + c.digits + BYTES("\0timeout\0" "5\0");
        EXPECT_EQ(want, oack_bytes(c.size));
        EXPECT_EQ(19 + strlen(c.digits), want.size());
    }
    EXPECT_EQ(26u, oack_bytes(1076280).size());
}

TEST(TftpWire, OackRefusesABufferTooShort)
{
    unsigned char pkt[26];
    // A buffer of exactly the 26 bytes needed succeeds, while one byte short gives -1 rather than
    // a truncated packet.
    EXPECT_EQ(26, build_tftp_oack(pkt, 26, 1076280));
    EXPECT_EQ(-1, build_tftp_oack(pkt, 25, 1076280));
    EXPECT_EQ(-1, build_tftp_oack(pkt, 1, 1076280));
}

TEST(TftpWire, DataHasOpcodeBlockAndBytes)
{
    unsigned char image[512];
    for (int i = 0; i < 512; i++)
        image[i] = (unsigned char)(i * 7);
    unsigned char pkt[TFTP_PACKET_SIZE];

    // A full block is 4 header bytes plus 512 data bytes, 516 in all. Block 0xfffe checks that
    // both bytes of the number land in order.
    ASSERT_EQ(516, build_tftp_data(pkt, sizeof pkt, image, 512, 0xfffe));
    EXPECT_EQ(BYTES("\0\3\xff\xfe"), std::string((const char *)pkt, 4));
    EXPECT_EQ(0, memcmp(pkt + 4, image, 512));

    ASSERT_EQ(4, build_tftp_data(pkt, sizeof pkt, image, 0, 3));  /* the empty closing block */
    EXPECT_EQ(BYTES("\0\3\0\3"), std::string((const char *)pkt, 4));

    // More than 512 bytes of payload is refused, and so is a buffer below 516 bytes even when the
    // payload would fit.
    EXPECT_EQ(-1, build_tftp_data(pkt, sizeof pkt, image, 513, 1));
    EXPECT_EQ(-1, build_tftp_data(pkt, 515, image, 512, 1));
}

TEST(TftpWire, AckIsReadOnlyWhenWhole)
{
    // Only opcode 4 with at least four bytes counts as an ACK. Bytes after the block number are
    // ignored.
    static const struct { std::string pkt; int ok; DWORD block; const char *why; } cases[] = {
        { BYTES("\0\4\0\0"), 1, 0, "acknowledges the OACK" },
        { BYTES("\0\4\x08\x37"), 1, 2103, "big-endian block" },
        { BYTES("\0\4\xff\xff\0"), 1, 65535, "trailing byte ignored" },
        { BYTES("\0\4\0"), 0, 0, "too short" },
        { BYTES("\0\3\0\1"), 0, 0, "DATA, not ACK" },
        { BYTES("\0\5\0\1"), 0, 0, "ERROR, not ACK" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The seed shows whether a successful read wrote the block; after a failed read its value
        // is not checked.
        DWORD block = 12345;
        EXPECT_EQ(c.ok, read_tftp_ack((const unsigned char *)c.pkt.data(), (int)c.pkt.size(), &block));
        if (c.ok) {
            EXPECT_EQ(c.block, block);
        }
    }
}

TEST(TftpRequest, NameModeAndOptions)
{
    // As the cases show, a missing or unterminated mode yields an empty mode. has_options follows
    // any non-NUL byte after the mode, even a cut-off option name, while NUL padding does not
    // count.
    static const struct {
        std::string pkt;
        int ok;
        const char *name;
        const char *mode;
        int hasOptions;
        const char *why;
    } cases[] = {
        { BYTES("\0\1/vek1a2b.bi1\0octet\0tsize\0" "0\0"), 1, "/vek1a2b.bi1", "octet", 1, "the device's request" },
        { BYTES("\0\1/vek1a2b.bi1\0octet\0"), 1, "/vek1a2b.bi1", "octet", 0, "plain RFC 1350" },
        { BYTES("\0\1/vek1a2b.bi1\0netascii\0blksize\0" "1468\0tsize\0" "0\0"), 1, "/vek1a2b.bi1", "netascii", 1,
          "several options" },
        { BYTES("\0\1/vek1a2b.bi1\0octet\0\0\0"), 1, "/vek1a2b.bi1", "octet", 0, "NUL padding is no option" },
        { BYTES("\0\1/vek1a2b.bi1\0octet\0tsi"), 1, "/vek1a2b.bi1", "octet", 1, "option cut short still asks" },
        { BYTES("\0\1/vek1a2b.bi1\0"), 1, "/vek1a2b.bi1", "", 0, "no mode" },
        { BYTES("\0\1/vek1a2b.bi1\0oct"), 1, "/vek1a2b.bi1", "", 0, "mode cut short" },
        { BYTES("\0\1\0octet\0"), 1, "", "octet", 0, "empty name" },
        { BYTES("\0\1/vek1a2b.bi1"), 0, nullptr, nullptr, 0, "name not terminated in the datagram" },
        { BYTES("\0\1"), 0, nullptr, nullptr, 0, "opcode only" },
        { BYTES("\0\2/vek1a2b.bi1\0octet\0"), 0, nullptr, nullptr, 0, "WRQ" },
        { BYTES("\1\1/vek1a2b.bi1\0octet\0"), 0, nullptr, nullptr, 0, "opcode 257" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        TftpRequest req;
        int ok = parse_tftp_request((const unsigned char *)c.pkt.data(), (int)c.pkt.size(), &req);
        // ASSERT ends the case on a wrong verdict. name and mode are read only after a success,
        // since the table holds nulls for the failures.
        ASSERT_EQ(c.ok, ok);
        if (!ok)
            continue;
        EXPECT_STREQ(c.name, req.name);
        EXPECT_STREQ(c.mode, req.mode);
        EXPECT_EQ(c.hasOptions, req.has_options);
    }
}

TEST(TftpBlocks, SizesGiveCountAndLastLength)
{
    // The count is size / 512 + 1, so 1076280 = 2102 * 512 + 56 gives 2103 blocks, the last 56
    // bytes long. 33553919 = 65534 * 512 + 511 gives 65535, the most a 16-bit block number can
    // reach.
    static const struct { DWORD size, count, last; } cases[] = {
        { 1076280, 2103, 56 },
        { 1024, 3, 0 },          /* a whole number of blocks ends with an empty one */
        { 0, 1, 0 },
        { 511, 1, 511 },
        { 512, 2, 0 },
        { 513, 2, 1 },
        { 33553919, 65535, 511 }, /* the largest image: block numbers still fit 16 bits */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        TftpSession s;
        // Filling the session with 0xa5 proves that size_tftp_session resets the counters itself.
        // The image pointer is null because only sizes are computed here.
        memset(&s, 0xa5, sizeof s);
        size_tftp_session(&s, nullptr, c.size);
        EXPECT_EQ(c.count, s.block_count);
        EXPECT_EQ(c.last, s.last_block_length);
        EXPECT_EQ(0u, s.block);
        EXPECT_EQ(0u, s.bytes_acknowledged);
        EXPECT_EQ(0u, s.current_block_length);
    }
}

/* Acknowledges every block in order, as the device does after the OACK, and
 * rebuilds the image from the DATA packets. Returns the wire lengths. */
static std::vector<int> walk_transfer(TftpSession *s, std::vector<unsigned char> *received)
{
    std::vector<int> lengths;
    unsigned char pkt[TFTP_PACKET_SIZE];
    // The bound stops a session that never reports completion from looping forever. A correct
    // session breaks on the ACK after the last block.
    for (DWORD acks = 0; acks <= s->block_count + 1; acks++) {  /* bounded: one ACK per block */
        // Each call stands for one received ACK. A nonzero result means the last block is
        // acknowledged; otherwise s->block and current_block_length describe the next DATA.
        if (advance_tftp_block(s))
            break;
        // tftp_block_offset maps the 1-based block number to its image offset; for the rebuilt
        // image to match, block 1 must start at byte 0.
        int n = build_tftp_data(pkt, sizeof pkt, s->image + tftp_block_offset(s->block),
                                s->current_block_length, (WORD)s->block);
        EXPECT_EQ((WORD)s->block, get_be16(pkt + 2));
        lengths.push_back(n);
        // The payload is the packet past its 4-byte header, so the empty closing block adds
        // nothing.
        received->insert(received->end(), pkt + 4, pkt + n);
    }
    return lengths;
}

TEST(TftpBlocks, WholeTransferRebuildsTheImage)
{
    static const DWORD sizes[] = { 0, 1, 511, 512, 1024, 1025, 1076280 };
    for (DWORD size : sizes) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> image(size);
        for (DWORD i = 0; i < size; i++)
            image[i] = (unsigned char)(i * 131 + (i >> 9));  /* differs from block to block */
        TftpSession s;
        memset(&s, 0, sizeof s);
        size_tftp_session(&s, image.data(), size);

        std::vector<unsigned char> received;
        std::vector<int> lengths = walk_transfer(&s, &received);

        EXPECT_EQ(image, received);
        // Expects one DATA packet per block: every one but the last is full, and the last is short
        // or empty.
        ASSERT_EQ(s.block_count, lengths.size());
        for (size_t i = 0; i + 1 < lengths.size(); i++)
            EXPECT_EQ(516, lengths[i]) << "block " << i + 1;
        EXPECT_LT(lengths.back(), 516) << "a short last block ends the transfer";
        EXPECT_EQ(s.block_count + 1, s.block) << "done on the ACK of the last block";
        EXPECT_EQ(size, s.bytes_acknowledged);
    }
}

TEST(TftpBlocks, KilobyteImageEndsWithEmptyThirdBlock)
{
    std::vector<unsigned char> image(1024, 0x5a);
    TftpSession s;
    memset(&s, 0, sizeof s);
    size_tftp_session(&s, image.data(), 1024);

    // The first call answers the ACK of block 0, which acknowledges the OACK, and makes block 1
    // current.
    EXPECT_EQ(0, advance_tftp_block(&s));  /* ACK 0 */
    EXPECT_EQ(1u, s.block);
    EXPECT_EQ(512u, s.current_block_length);
    EXPECT_EQ(0, advance_tftp_block(&s));  /* ACK 1 */
    EXPECT_EQ(2u, s.block);
    EXPECT_EQ(512u, s.current_block_length);
    EXPECT_EQ(0, advance_tftp_block(&s));  /* ACK 2 */
    EXPECT_EQ(3u, s.block);
    // 1024 is a whole number of blocks, so a third, zero-length block is needed to end the
    // transfer.
    EXPECT_EQ(0u, s.current_block_length);
    EXPECT_EQ(1024u, s.bytes_acknowledged);
    // The ACK of the empty block reports completion, and bytes_acknowledged stays at the image
    // size.
    EXPECT_EQ(1, advance_tftp_block(&s));  /* ACK 3 */
    EXPECT_EQ(1024u, s.bytes_acknowledged);
}
