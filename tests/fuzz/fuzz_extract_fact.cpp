/* The device's status page as extract_device_facts takes it (a response of
 * up to RESPONSE_CAPACITY bytes and a NUL): every fact that the page names
 * is a piece of the page, cut at '<' and at FACT_SIZE - 1 characters; every
 * fact it does not name keeps the value an earlier page gave it. */
#include "fuzz_input.h"
#include "web/web.h"

struct Fact {
    const char *marker;
    char *field;
};

static const char kEarlier[] = "earlier value";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fact facts[] = {
        { "Product Name:", DeviceInfo.product_name },         { "MAC Address:", DeviceInfo.mac_address },
        { "Software Version:", DeviceInfo.software_version }, { "Hardware Version:", DeviceInfo.hardware_version },
        { "Serial Number:", DeviceInfo.serial_number },
    };
    for (const Fact &f : facts)
        snprintf(f.field, FACT_SIZE, "%s", kEarlier);
    char *page = fuzz_text(data, size, RESPONSE_BUFFER_SIZE);
    extract_device_facts(page);
    for (const Fact &f : facts) {
        FUZZ_CHECK(memchr(f.field, 0, FACT_SIZE) != NULL);
        const char *at = strstr(page, f.marker);
        const char *gt = at ? strchr(at, '>') : NULL;
        if (gt == NULL) {
            FUZZ_CHECK(strcmp(f.field, kEarlier) == 0);
            continue;
        }
        if (strcmp(f.field, kEarlier) == 0)
            continue; /* the tags after the marker ran to the end of the page */
        size_t length = strlen(f.field);
        FUZZ_CHECK(length <= FACT_SIZE - 1);
        FUZZ_CHECK(strchr(f.field, '<') == NULL);
        FUZZ_CHECK(strstr(gt, f.field) != NULL);
    }
    free(page);
    return 0;
}
