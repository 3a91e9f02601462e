/* A recovery reply as poll_for_reply takes it (a datagram of exactly
 * RECOVERY_REPLY_SIZE bytes; a shorter input is that datagram ending in
 * zeros) copied into the device record by copy_recovery_reply: every text
 * is the field up to its first NUL and never past its 20 bytes, the MAC is
 * the six bytes in hex, the address the four bytes in host order. And
 * recovery_reply_answers: the reply answers a search for the serial number
 * it names, and a search for "SN0099" only when it names that (case aside). */
#include "fuzz_input.h"
#include "locate/locate.h"

static void check_text(const char *text, const unsigned char *field)
{
    size_t length = strlen(text);
    FUZZ_CHECK(length <= RECOVERY_TEXT_FIELD);
    FUZZ_CHECK(memcmp(text, field, length) == 0);
    FUZZ_CHECK(length == RECOVERY_TEXT_FIELD || field[length] == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RecoveryReply *reply = (RecoveryReply *)calloc(1, sizeof *reply);
    memcpy(reply->bytes, data, size < RECOVERY_REPLY_SIZE ? size : RECOVERY_REPLY_SIZE);
    DeviceRecord *device = (DeviceRecord *)malloc(sizeof *device);
    memset(device, 0x5a, sizeof *device); /* whatever an earlier search left */
    copy_recovery_reply(reply, device);

    const unsigned char *r = reply->bytes;
    check_text(device->serial_number, r + 8);
    check_text(device->product_name, r + 28);
    check_text(device->software_version, r + 54);
    check_text(device->hardware_version, r + 74);
    char mac[13];
    for (int i = 0; i < 6; i++)
        snprintf(mac + 2 * i, 3, "%02X", r[48 + i]);
    FUZZ_CHECK(strcmp(device->mac_address, mac) == 0);
    DWORD address = ((DWORD)r[94] << 24) | ((DWORD)r[95] << 16) | ((DWORD)r[96] << 8) | r[97];
    FUZZ_CHECK(device->address == address);

    RecoveryRequest *request = (RecoveryRequest *)malloc(sizeof *request);
    build_recovery_request(request, RECOVERY_LOCATE, device->serial_number, 0, "");
    FUZZ_CHECK(recovery_reply_answers(reply, request));
    build_recovery_request(request, RECOVERY_LOCATE, "SN0099", 0, "");
    FUZZ_CHECK(!recovery_reply_answers(reply, request) == (_stricmp(device->serial_number, "SN0099") != 0));
    free(request);
    free(device);
    free(reply);
    return 0;
}
