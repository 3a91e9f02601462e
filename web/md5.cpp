/* MD5 message digest as RFC 1321 defines it, for Digest authentication.
 * Called by digest.cpp; keeps no state outside the caller's Md5Context. */
#include "web.h"

/* T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4. */
static const DWORD kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

/* Left rotations of each round's four steps, section 3.4. */
static const int kShift[4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };

static DWORD rotate_left(DWORD x, int n)
{
    return (x << n) | (x >> (32 - n));
}

/* The message is read as little-endian 32-bit words (section 2). */
static DWORD get_le32(const unsigned char *p)
{
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

static void put_le32(unsigned char *p, DWORD v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* The round function and the word each of the 64 steps takes (section 3.4). */
static DWORD round_function(int step, DWORD b, DWORD c, DWORD d, int *word)
{
    int round = step / 16;
    if (round == 0) {
        *word = step;
        return (b & c) | (~b & d);
    }
    if (round == 1) {
        *word = (5 * step + 1) % 16;
        return (b & d) | (c & ~d);
    }
    if (round == 2) {
        *word = (3 * step + 5) % 16;
        return b ^ c ^ d;
    }
    *word = (7 * step) % 16;
    return c ^ (b | ~d);
}

static void md5_block(DWORD state[4], const unsigned char *block)
{
    DWORD x[16];
    for (int i = 0; i < 16; i++)
        x[i] = get_le32(block + 4 * i);

    DWORD a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; step++) {
        int word;
        DWORD f = round_function(step, b, c, d, &word);
        DWORD sum = a + f + x[word] + kSine[step];
        a = d;
        d = c;
        c = b;
        b = b + rotate_left(sum, kShift[step / 16][step % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_start(Md5Context *ctx)
{
    /* section 3.3: the words A, B, C, D */
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->bits_low = 0;
    ctx->bits_high = 0;
}

void md5_add(Md5Context *ctx, const void *data, size_t length)
{
    const unsigned char *in = (const unsigned char *)data;
    size_t used = (ctx->bits_low >> 3) & 63;

    /* a 64-bit bit count kept in two words, so it survives on every target */
    DWORD addBits = (DWORD)(length << 3);
    ctx->bits_low += addBits;
    if (ctx->bits_low < addBits)
        ctx->bits_high++;
    ctx->bits_high += (DWORD)((unsigned long long)length >> 29);

    while (length > 0) {
        size_t take = 64 - used;
        if (take > length)
            take = length;
        memcpy(ctx->block + used, in, take);
        used += take;
        in += take;
        length -= take;
        if (used == 64) {
            md5_block(ctx->state, ctx->block);
            used = 0;
        }
    }
}

/* Pads with 0x80, zeros to 56 mod 64, then the length in bits (section 3.1, 3.2). */
void md5_finish(Md5Context *ctx, unsigned char digest[16])
{
    static const unsigned char padding[64] = { 0x80 };
    unsigned char length[8];
    put_le32(length, ctx->bits_low);
    put_le32(length + 4, ctx->bits_high);

    size_t used = (ctx->bits_low >> 3) & 63;
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    md5_add(ctx, padding, padLength);
    md5_add(ctx, length, 8);

    for (int i = 0; i < 4; i++)
        put_le32(digest + 4 * i, ctx->state[i]);
}
