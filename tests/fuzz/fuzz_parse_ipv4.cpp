/* The typed device address: parse_ipv4 on what the address field gives
 * (GetDlgItemTextA with 31: at most 30 characters and a NUL), compared with
 * a model of its rules, and a parsed address read back from its dotted text. */
#include "fuzz_input.h"
#include "shell/shell.h"

enum { OK, OCTET_TOO_BIG, TOO_MANY, TOO_FEW, LENGTH, CHARACTER };

/* The rules, written another way: the digit runs are the octets. */
static int model_parse(const char *text, DWORD *address)
{
    size_t length = strlen(text);
    if (length < 7 || length > 15)
        return LENGTH;
    if (strspn(text, "0123456789.*") != length)
        return CHARACTER;
    DWORD octets[4] = { 0, 0, 0, 0 };
    int count = 0;
    for (size_t i = 0; i < length;) {
        size_t run = strspn(text + i, "0123456789");
        if (run == 0) {
            i++;
            continue;
        }
        if (count == 4)
            return TOO_MANY;
        /* leading zeros are harmless; more than three other digits is > 255 */
        size_t skip = 0;
        while (skip + 1 < run && text[i + skip] == '0')
            skip++;
        if (run - skip > 3 || atoi(text + i + skip) > 255)
            return OCTET_TOO_BIG;
        octets[count++] = (DWORD)atoi(text + i + skip);
        i += run;
    }
    if (count < 4)
        return TOO_FEW;
    *address = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3];
    return OK;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *label = fuzz_text(data, size, 31);
    DWORD address = 0xDEADBEEF;
    int code = parse_ipv4(label, &address);
    DWORD expected = 0;
    int expectedCode = model_parse(label, &expected);
    FUZZ_CHECK(code == expectedCode);
    FUZZ_CHECK(address == (code == OK ? expected : 0));
    if (code == OK) {
        char dotted[16];
        format_ipv4(address, dotted, sizeof dotted);
        DWORD again = 0;
        FUZZ_CHECK(parse_ipv4(dotted, &again) == OK && again == address);
    }
    free(label);
    return 0;
}
