/* A device's whole HTTP response as http_exchange reads it: received into a
 * buffer of RESPONSE_CAPACITY bytes and a NUL, asked whether it is whole by
 * its header (http_response_complete), judged by judge_status (which
 * hands a 401's challenge to parse_challenge), and, unless a challenge was
 * taken, the facts cut out of it. The records persist from one response to
 * the next within an input (responses separated by NULs), as across the
 * exchanges of a run. */
#include "fuzz_input.h"
#include "web/web.h"

static void check_records(void)
{
    FUZZ_CHECK_CREDENTIALS();
    FUZZ_CHECK_FIELD(DeviceInfo.product_name);
    FUZZ_CHECK_FIELD(DeviceInfo.serial_number);
    FUZZ_CHECK_FIELD(DeviceInfo.mac_address);
    FUZZ_CHECK_FIELD(DeviceInfo.software_version);
    FUZZ_CHECK_FIELD(DeviceInfo.hardware_version);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    memset(&Credentials, 0, sizeof Credentials);
    memset(&DeviceInfo, 0, sizeof DeviceInfo);
    const uint8_t *piece;
    size_t length;
    for (int responses = 0; responses < 4 && fuzz_next_piece(&data, &size, &piece, &length); responses++) {
        char *buf = fuzz_text(piece, length, RESPONSE_BUFFER_SIZE);
        int count = (int)strlen(buf);
        int verdict = judge_status(buf);
        FUZZ_CHECK(verdict >= -2 && verdict <= 2);
        FUZZ_CHECK(verdict == -1 || strncmp(buf, "HTTP/1.1", 8) == 0);
        FUZZ_CHECK(verdict != 1 || find_any_case(buf, "WWW-Authenticate:") != NULL);
        /* whole only once the header has ended */
        FUZZ_CHECK(!http_response_complete(buf, count) || strstr(buf, "\r\n\r\n") != NULL);
        if (verdict != 1 && count > 0)
            extract_device_facts(buf);
        check_records();
        free(buf);
    }
    return 0;
}
