/* TFTP wire formats (RFC 1350, OACK of RFC 2347 with tsize and timeout of
 * RFC 2349) and the block arithmetic of a session. Used by the listener and
 * the transfer; nothing here touches a socket or a window. */
#include "tftp/tftp.h"

void put_be16(unsigned char *p, WORD value)
{
    p[0] = (unsigned char)(value >> 8);
    p[1] = (unsigned char)(value & 0xff);
}

WORD get_be16(const unsigned char *p)
{
    return (WORD)((p[0] << 8) | p[1]);
}

/* Appends text and its NUL at pos; the new position, or -1 when it does not fit. */
static int put_text(unsigned char *pkt, int cap, int pos, const char *text)
{
    int length = (int)strlen(text) + 1;
    if (pos < 0 || pos + length > cap)
        return -1;
    memcpy(pkt + pos, text, length);
    return pos + length;
}

/* Option acknowledgement: opcode 6, "tsize" with the image size, "timeout"
 * with 5 seconds. The length (19 + digits of the size), or -1 if cap is short. */
int build_tftp_oack(unsigned char *pkt, int cap, DWORD imageSize)
{
    char size[16];
    snprintf(size, sizeof size, "%u", (unsigned)imageSize);
    if (cap < 2)
        return -1;
    put_be16(pkt, TFTP_OACK);
    int pos = put_text(pkt, cap, 2, "tsize");
    pos = put_text(pkt, cap, pos, size);
    pos = put_text(pkt, cap, pos, "timeout");
    return put_text(pkt, cap, pos, "5");
}

/* DATA: opcode 3, block number, then up to 512 image bytes. The length
 * (block length + 4), or -1 if the block does not fit in cap. */
int build_tftp_data(unsigned char *pkt, int cap, const unsigned char *data, DWORD length, WORD block)
{
    if (length > TFTP_BLOCK_SIZE || (int)length + 4 > cap)
        return -1;
    put_be16(pkt, TFTP_DATA);
    put_be16(pkt + 2, block);
    if (length > 0)
        memcpy(pkt + 4, data, length);
    return (int)length + 4;
}

/* Index of the NUL that ends the text starting at pos, or -1 when the
 * datagram ends first. */
static int text_end(const unsigned char *pkt, int len, int pos)
{
    for (int i = pos; i < len; i++)
        if (pkt[i] == 0)
            return i;
    return -1;
}

/* A read request is opcode 1, the file name and its NUL, the mode and its NUL,
 * then option name and value pairs (RFC 2347). 1 when pkt holds a read
 * request whose name ends within the datagram, else 0. A missing or
 * unterminated mode is taken as "" with no options: the mode is never used.
 * has_options says whether a non-empty option name follows the mode. */
int parse_tftp_request(const unsigned char *pkt, int len, TftpRequest *req)
{
    if (len < 3 || get_be16(pkt) != TFTP_RRQ)
        return 0;
    int nameEnd = text_end(pkt, len, 2);
    if (nameEnd < 0)
        return 0;
    req->name = (const char *)pkt + 2;
    req->mode = "";
    req->has_options = 0;
    int modeEnd = text_end(pkt, len, nameEnd + 1);
    if (modeEnd < 0)
        return 1;
    req->mode = (const char *)pkt + nameEnd + 1;
    for (int pos = modeEnd + 1; pos < len; pos++) {
        if (pkt[pos] != 0) {    /* some clients pad with NULs; skip them */
            req->has_options = 1;
            break;
        }
    }
    return 1;
}

/* An ACK is opcode 4, then the block number (RFC 1350, section 5). */
int read_tftp_ack(const unsigned char *pkt, int len, DWORD *block)
{
    if (len < 4 || get_be16(pkt) != TFTP_ACK)
        return 0;
    *block = get_be16(pkt + 2);
    return 1;
}

/* Sets the image and the block arithmetic of a fresh session. An image of a
 * whole number of blocks ends with an empty block, which tells the device
 * the transfer is over. */
void size_tftp_session(TftpSession *s, const unsigned char *image, DWORD imageSize)
{
    s->image = image;
    s->image_size = imageSize;
    s->block_count = imageSize / TFTP_BLOCK_SIZE + 1;
    s->last_block_length = imageSize % TFTP_BLOCK_SIZE;
    s->block = 0;
    s->bytes_acknowledged = 0;
    s->current_block_length = 0;
}

/* Takes the acknowledgement of the current block (0: the OACK). Returns 1
 * when every block is acknowledged; otherwise 0, with block and its length
 * set for the next DATA packet. */
int advance_tftp_block(TftpSession *s)
{
    s->block++;
    s->bytes_acknowledged += s->current_block_length;
    if (s->block > s->block_count)
        return 1;
    s->current_block_length = s->block == s->block_count ? s->last_block_length : TFTP_BLOCK_SIZE;
    return 0;
}

/* Where block k (counting from 1) begins in the image. */
DWORD tftp_block_offset(DWORD block)
{
    return (block - 1) * TFTP_BLOCK_SIZE;
}
