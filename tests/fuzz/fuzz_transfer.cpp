/* The transfer's handling of datagrams, in every state a transfer passes
 * through: the OACK outstanding, block k outstanding, the last block. The
 * input chooses the image size (up to the largest image TFTP can carry),
 * whether the request had options and the block outstanding, reached by the
 * same block arithmetic the ACKs before it drove; then datagrams, each
 * received into the session's packet buffer as serve_tftp_image receives
 * it. Each datagram: a header byte (bits 0-1 its source: the device,
 * another port, another address; bit 2: make it an ACK of the outstanding
 * block plus bits 3-5 minus 4, so that long runs of real ACKs are easy to
 * reach), its length byte, then its bytes. After every datagram the session
 * must be as the rule says: only the device's ACK of the outstanding block
 * moves it, by exactly one block, and the DATA sent is that block of the image. */
#include "fuzz_input.h"
#include "tftp/tftp.h"
#include "web/web.h"

static const DWORD kMaxImage = 65535u * TFTP_BLOCK_SIZE - 1;
static const DWORD kPeerAddress = 0xC6120002; /* 198.18.0.2 */
static const WORD kPeerPort = 2048;

/* One buffer for every image: a smaller one is its tail, so ASan sees any
 * read past the image's end. */
static unsigned char *image_of_size(DWORD size)
{
    static unsigned char *all;
    if (!all) {
        all = (unsigned char *)malloc(kMaxImage);
        for (DWORD i = 0; i < kMaxImage; i++)
            all[i] = (unsigned char)(i * 131 + (i >> 9));
    }
    return all + (kMaxImage - size);
}

static DWORD read_be32(const uint8_t *p)
{
    return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | p[3];
}

struct Snapshot {
    DWORD block, acknowledged, length;
};

static Snapshot snapshot(const TftpSession *s)
{
    return { s->block, s->bytes_acknowledged, s->current_block_length };
}

/* The DATA packet of the outstanding block, as sent. */
static void check_sent_block(const TftpSession *s)
{
    DWORD expectedLength = s->block == s->block_count ? s->last_block_length : TFTP_BLOCK_SIZE;
    FUZZ_CHECK(s->current_block_length == expectedLength);
    FUZZ_CHECK(get_be16(s->packet) == TFTP_DATA);
    FUZZ_CHECK(get_be16(s->packet + 2) == (WORD)s->block);
    FUZZ_CHECK(memcmp(s->packet + 4, s->image + tftp_block_offset(s->block), expectedLength) == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    DWORD imageSize = read_be32(data) % (kMaxImage + 1);
    if (data[6] & 2)
        imageSize %= 4 * TFTP_BLOCK_SIZE + 1; /* a few blocks: the last one within reach */
    int sendsOack = data[6] & 1;

    TftpSession *s = (TftpSession *)calloc(1, sizeof *s);
    s->sock = INVALID_SOCKET; /* what is sent is checked in the packet buffer */
    s->peer_address = kPeerAddress;
    s->peer_port = kPeerPort;
    s->sends_oack = sendsOack;
    size_tftp_session(s, image_of_size(imageSize), imageSize);
    DWORD first = sendsOack ? 0 : 1;
    DWORD outstanding = first + ((DWORD)data[4] << 8 | data[5]) % (s->block_count + 1 - first);
    while (s->block < outstanding)
        FUZZ_CHECK(advance_tftp_block(s) == 0);
    struct sockaddr_in dest;
    fill_sockaddr(kPeerAddress, kPeerPort, &dest);
    data += 7;
    size -= 7;

    while (size >= 2) {
        int header = data[0];
        int length = data[1] < size - 2 ? data[1] : (int)(size - 2);
        memcpy(s->packet, data + 2, (size_t)length);
        data += 2 + length;
        size -= 2 + (size_t)length;
        if (header & 4) {
            if (length < 4)
                length = 4;
            put_be16(s->packet, TFTP_ACK);
            put_be16(s->packet + 2, (WORD)(s->block + ((header >> 3) & 7) - 4));
        }
        struct sockaddr_in from;
        int source = header & 3;
        fill_sockaddr(source == 2 ? kPeerAddress + 1 : kPeerAddress, source == 1 ? kPeerPort + 1 : kPeerPort,
                      &from);

        int fromDevice = source == 0 || source == 3;
        int isAck = length >= 4 && get_be16(s->packet) == TFTP_ACK;
        int ofOutstanding = isAck && get_be16(s->packet + 2) == s->block;
        Snapshot before = snapshot(s);
        int taken = take_tftp_datagram(s, length, &from, &dest);

        if (!fromDevice || !isAck) {
            FUZZ_CHECK(taken == TFTP_DATAGRAM_IGNORED);
        } else if (!ofOutstanding) {
            FUZZ_CHECK(taken == TFTP_DATAGRAM_DUPLICATE);
        } else if (before.block == s->block_count) {
            FUZZ_CHECK(taken == TFTP_DATAGRAM_LAST_ACK);
            FUZZ_CHECK(s->bytes_acknowledged == imageSize);
            break; /* the transfer is over */
        } else {
            FUZZ_CHECK(taken == TFTP_DATAGRAM_NEXT_SENT);
            FUZZ_CHECK(s->block == before.block + 1);
            FUZZ_CHECK(s->bytes_acknowledged == before.acknowledged + before.length);
            check_sent_block(s);
            continue;
        }
        Snapshot after = snapshot(s);
        FUZZ_CHECK(after.block == before.block && after.acknowledged == before.acknowledged &&
                   after.length == before.length);
    }
    FUZZ_CHECK(s->bytes_acknowledged == (s->block > 1 ? tftp_block_offset(s->block) : 0) ||
               s->block > s->block_count);
    free(s);
    return 0;
}
