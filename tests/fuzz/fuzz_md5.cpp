/* Our MD5 against OpenSSL's on the same message, fed to ours in pieces cut
 * at points the input chooses: its first byte seeds the cutting, the rest
 * is the message. Pieces of 0 to 130 bytes cross every block boundary. */
#include <openssl/evp.h>

#include "fuzz_input.h"
#include "web/web.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t cutter = data[0] * 2654435761u + 1;
    const uint8_t *message = data + 1;
    size_t length = size - 1;

    Md5Context ctx;
    md5_start(&ctx);
    for (size_t at = 0; at < length;) {
        cutter = cutter * 1103515245u + 12345u;
        size_t piece = (cutter >> 16) % 131;
        if (piece > length - at)
            piece = length - at;
        md5_add(&ctx, message + at, piece);
        at += piece;
    }
    unsigned char ours[16];
    md5_finish(&ctx, ours);

    unsigned char theirs[EVP_MAX_MD_SIZE];
    unsigned int theirLength = 0;
    EVP_Digest(message, length, theirs, &theirLength, EVP_md5(), NULL);
    FUZZ_CHECK(theirLength == 16);
    FUZZ_CHECK(memcmp(ours, theirs, 16) == 0);
    return 0;
}
