/* MD5 against RFC 1321's test suite and md5sum, whole and in uneven pieces. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "web/web.h"

static std::string md5_of_pieces(const unsigned char *data, size_t length, const std::vector<size_t> &cuts)
{
    Md5Context ctx;
    unsigned char digest[16];
    char hex[DIGEST_HEX_SIZE];
    md5_start(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        md5_add(&ctx, data + at, cut - at);
        at = cut;
    }
    md5_add(&ctx, data + at, length - at);
    md5_finish(&ctx, digest);
    digest_to_hex(digest, hex);
    return hex;
}

static std::string md5_of(const std::string &text)
{
    return md5_of_pieces((const unsigned char *)text.data(), text.size(), {});
}

TEST(Md5, Rfc1321TestSuite)
{
    static const struct { const char *in; const char *want; } cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.want, md5_of(c.in));
    }
}

/* 55 bytes leave room for the length in the last block, 56 do not; 64 and
 * 128 end exactly on a block edge. */
TEST(Md5, PaddingEdges)
{
    static const struct { size_t length; const char *want; } cases[] = {
        { 55, "ef1772b6dff9a122358552954ad0df65" },  { 56, "3b0c8ac703f828b04c6c197006d17218" },
        { 63, "b06521f39153d618550606be297466d5" },  { 64, "014842d480b571495a4a0363793f7367" },
        { 65, "c743a45e0d2e6a95cb859adae0248435" },  { 119, "8a7bd0732ed6a28ce75f6dabc90e1613" },
        { 120, "5f61c0ccad4cac44c75ff505e1f1e537" }, { 128, "e510683b3f5ffe4093d021808bc6ff70" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(c.want, md5_of(std::string(c.length, 'a')));
    }
}

/* The same 1000 bytes give the same digest however they are cut, including
 * pieces that end one before, on and one after a block edge. */
TEST(Md5, PiecesAcrossBlockEdges)
{
    unsigned char data[1000];
    for (int i = 0; i < 1000; i++)
        data[i] = (unsigned char)(i * 7 + 3);
    static const char want[] = "10046f077f2082ac19676b8079f1cb1a"; /* md5sum */
    const std::vector<std::vector<size_t>> cutSets = {
        {},
        { 1, 2, 3 },
        { 63, 64, 65 },
        { 63, 127, 191 },
        { 65, 129, 193, 500, 511, 512, 513 },
        { 17, 34, 51, 68, 85, 102, 119, 136, 153, 999 },
        { 0, 0, 64, 64, 1000 },
    };
    for (const auto &cuts : cutSets) {
        std::string name;
        for (size_t c : cuts)
            name += std::to_string(c) + " ";
        SCOPED_TRACE("cuts: " + name);
        EXPECT_EQ(want, md5_of_pieces(data, sizeof data, cuts));
    }
}
