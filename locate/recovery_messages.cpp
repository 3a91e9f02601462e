/* The two records of the recovery exchange as bytes on the wire: the request
 * the wizard sends to the group and the reply a device in recovery gives.
 * Used by the locate thread, the announce and the flow. */
#include "locate/locate.h"
#include "shell/shell.h"
#include "tftp/tftp.h"

#define REQUEST_TYPE 0
#define REQUEST_MAGIC 4
#define REQUEST_SERIAL 8
#define REQUEST_PORT 28
#define REQUEST_FILE_NAME 32

#define REPLY_SERIAL 8
#define REPLY_PRODUCT 28
#define REPLY_MAC 48
#define REPLY_MAC_SIZE 6
#define REPLY_SOFTWARE 54
#define REPLY_HARDWARE 74
#define REPLY_ADDRESS 94

/* Copies text into a field of the given size, filled up with NULs; a text
 * that fills the field exactly keeps no NUL there, as the device expects. */
static void put_text_field(unsigned char *field, int size, const char *text)
{
    size_t length = strlen(text);
    if (length > (size_t)size)
        length = (size_t)size;
    memset(field, 0, (size_t)size);
    memcpy(field, text, length);
}

/* The bytes not used by a type stay 0. The magic is stamped by the exchange. */
void build_recovery_request(RecoveryRequest *req, int type, const char *serial, WORD port, const char *fileName)
{
    memset(req->bytes, 0, sizeof req->bytes);
    req->bytes[REQUEST_TYPE] = (unsigned char)type;
    put_text_field(req->bytes + REQUEST_SERIAL, RECOVERY_TEXT_FIELD, serial);
    if (type != RECOVERY_ANNOUNCE)
        return;
    put_be16(req->bytes + REQUEST_PORT, port);
    put_text_field(req->bytes + REQUEST_FILE_NAME, RECOVERY_NAME_FIELD, fileName);
}

void stamp_recovery_magic(RecoveryRequest *req)
{
    put_be16(req->bytes + REQUEST_MAGIC, (WORD)(RECOVERY_MAGIC >> 16));
    put_be16(req->bytes + REQUEST_MAGIC + 2, (WORD)(RECOVERY_MAGIC & 0xffff));
}

/* A reply's text field up to its first NUL, and never past its 20 bytes:
 * a device may fill a field to the end with no NUL. */
static void take_text_field(char *dest, int cap, const unsigned char *field)
{
    const void *nul = memchr(field, 0, RECOVERY_TEXT_FIELD);
    int length = nul ? (int)((const unsigned char *)nul - field) : RECOVERY_TEXT_FIELD;
    snprintf(dest, (size_t)cap, "%.*s", length, (const char *)field);
}

/* A device in recovery answers only for its own serial number, so a reply
 * naming another comes from some other host and is no answer. Compared as
 * texts (each field up to its first NUL, at most its 20 bytes), without
 * regard to case: the recovery screen turns what is typed to upper case,
 * which the device's label need not be. The serial number is all a reply
 * can be checked by; nothing in the protocol proves who sent it. */
int recovery_reply_answers(const RecoveryReply *reply, const RecoveryRequest *request)
{
    char named[RECOVERY_TEXT_FIELD + 1];
    char searched[RECOVERY_TEXT_FIELD + 1];
    take_text_field(named, sizeof named, reply->bytes + REPLY_SERIAL);
    take_text_field(searched, sizeof searched, request->bytes + REQUEST_SERIAL);
    return _stricmp(named, searched) == 0;
}

/* What the flow knows of a device found in recovery; the address in host order. */
void copy_recovery_reply(const RecoveryReply *reply, DeviceRecord *device)
{
    const unsigned char *r = reply->bytes;
    take_text_field(device->product_name, sizeof device->product_name, r + REPLY_PRODUCT);
    take_text_field(device->software_version, sizeof device->software_version, r + REPLY_SOFTWARE);
    take_text_field(device->hardware_version, sizeof device->hardware_version, r + REPLY_HARDWARE);
    take_text_field(device->serial_number, sizeof device->serial_number, r + REPLY_SERIAL);
    bytes_to_hex(r + REPLY_MAC, device->mac_address, REPLY_MAC_SIZE);
    DWORD address;
    memcpy(&address, r + REPLY_ADDRESS, sizeof address);
    device->address = ntohl(address);
}
