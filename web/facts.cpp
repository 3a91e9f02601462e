/* The device facts: the record the screens show, and how its values are cut
 * out of the device's status page. Called by http_exchange on the worker. */
#include "web.h"

DeviceRecord DeviceInfo;

/* The value starts after the first '>' past the marker and after any tags
 * that follow straight on ("</td><td>"), and runs to the next '<'. Taken
 * verbatim, at most limit characters. */
char *extract_fact(const char *page, const char *marker, char *dest, int limit)
{
    const char *at = strstr(page, marker);
    if (at == NULL)
        return NULL;
    at = strchr(at, '>');
    if (at == NULL)
        return NULL;
    at++;
    while (*at == '<') {
        at = strchr(at, '>');
        if (at == NULL)
            return NULL;
        at++;
    }
    int n = 0;
    while (at[n] != '\0' && at[n] != '<' && n < limit) {
        dest[n] = at[n];
        n++;
    }
    dest[n] = '\0';
    return dest;
}

/* A fact the page lacks keeps the value an earlier page gave it. */
void extract_device_facts(const char *page)
{
    const int limit = FACT_SIZE - 1;
    extract_fact(page, "Product Name:", DeviceInfo.product_name, limit);
    extract_fact(page, "MAC Address:", DeviceInfo.mac_address, limit);
    extract_fact(page, "Software Version:", DeviceInfo.software_version, limit);
    extract_fact(page, "Hardware Version:", DeviceInfo.hardware_version, limit);
    extract_fact(page, "Serial Number:", DeviceInfo.serial_number, limit);
}
