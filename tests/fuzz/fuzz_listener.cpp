/* The listener's handling of one datagram: what await_tftp_request hands
 * tftp_admits_request (a datagram that fits the receive buffer of
 * TFTP_PACKET_SIZE bytes; a longer one never reaches it), with TftpFileName
 * and its settled flag as the main thread left them, then the name taken
 * the way the listener takes it. The input's first byte sets the flag
 * (bit 0), the stage in the expected name (bit 1), whether the device's
 * address is known (bit 2, as in the upgrade path; else any host is, as in
 * recovery) and whether the datagram comes from it (bit 3); the rest is the
 * datagram. Admission is compared with its rule: opcode 1, then exactly
 * TftpFileName and its NUL, while the name is settled, from the device when
 * it is known. */
#include "fuzz_input.h"
#include "tftp/tftp.h"

/* Whether a non-empty option name follows the mode, as the rule says. */
static int model_has_options(const unsigned char *pkt, int len, int nameEnd)
{
    const unsigned char *modeEnd = (const unsigned char *)memchr(pkt + nameEnd + 1, 0, (size_t)(len - nameEnd - 1));
    if (modeEnd == NULL)
        return 0;
    for (const unsigned char *p = modeEnd + 1; p < pkt + len; p++)
        if (*p != 0)
            return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > TFTP_PACKET_SIZE)
        return 0;
    int settled = data[0] & 1;
    const DWORD device = 0xC6120002, otherHost = 0xC6120003;
    DWORD required = (data[0] & 4) ? device : 0;
    DWORD source = (data[0] & 8) ? device : otherHost;
    snprintf(TftpFileName, sizeof TftpFileName, "/vekbeef.bi%d", (data[0] >> 1) & 1);
    TftpFileNameReady = settled;
    int len = (int)(size - 1);
    unsigned char *pkt = (unsigned char *)malloc(len > 0 ? (size_t)len : 1);
    memcpy(pkt, data + 1, (size_t)len);

    TftpRequest req;
    int admitted = len > 0 && tftp_admits_request(pkt, len, source, required, &req);

    int nameLength = (int)strlen(TftpFileName);
    int expected = settled && len >= 2 + nameLength + 1 && pkt[0] == 0 && pkt[1] == TFTP_RRQ &&
                   memcmp(pkt + 2, TftpFileName, (size_t)nameLength + 1) == 0 &&
                   (required == 0 || source == required);
    FUZZ_CHECK(admitted == expected);
    if (admitted) {
        FUZZ_CHECK(req.name == (const char *)pkt + 2);
        char name[TFTP_FILE_NAME_SIZE];
        snprintf(name, sizeof name, "%s", req.name);
        FUZZ_CHECK(strcmp(name, TftpFileName) == 0);
        FUZZ_CHECK(req.has_options == model_has_options(pkt, len, 2 + nameLength));
        size_t modeLength = strlen(req.mode);
        FUZZ_CHECK(req.mode[0] == '\0' ||
                   (req.mode == (const char *)pkt + 3 + nameLength && 3 + nameLength + (int)modeLength < len));
    }
    free(pkt);
    return 0;
}
