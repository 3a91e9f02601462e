/* Reading device responses: the status verdict and the facts cut out of the
 * status page. */
#include <gtest/gtest.h>
#include <string>
#include "web/web.h"

// Each text gets one verdict: a version other than exactly "HTTP/1.1" (case counts) is judged
// first, then blanks after it are skipped and only the first three digits are read, so "2001"
// passes as 200. A 401 counts as a taken challenge only when a WWW-Authenticate header, named in
// any case, holds a nonce and its quoted values close before the line ends.
TEST(Response, JudgeStatus)
{
    static const struct { const char *why; const char *text; int want; } cases[] = {
        { "200", "HTTP/1.1 200 OK\r\n\r\n<html>", STATUS_OK },
        { "tabs and spaces before the code", "HTTP/1.1 \t 200 OK\r\n", STATUS_OK },
        { "only three digits count", "HTTP/1.1 2001 what\r\n", STATUS_OK },
        { "usable challenge", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", STATUS_CHALLENGE_TAKEN },
        { "challenge found in a later header line",
          "HTTP/1.1 401 X\r\nServer: vek\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n", STATUS_CHALLENGE_TAKEN },
        { "401 without the header", "HTTP/1.1 401 Unauthorized\r\n\r\nrealm=\"r\" nonce=\"n\"", STATUS_OTHER },
        { "401 header without nonce", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"\r\n", STATUS_OTHER },
        { "header name in any case, as HTTP names are",
          "HTTP/1.1 401 X\r\nwww-authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", STATUS_CHALLENGE_TAKEN },
        { "404", "HTTP/1.1 404 Not Found\r\n\r\n", STATUS_OTHER },
        { "HTTP/1.0 is not judged", "HTTP/1.0 200 OK\r\n\r\n", STATUS_NOT_HTTP11 },
        { "version is case-sensitive", "http/1.1 200 OK\r\n", STATUS_NOT_HTTP11 },
        { "empty response", "", STATUS_NOT_HTTP11 },
        { "nothing after the version", "HTTP/1.1", STATUS_MISSING },
        { "only blanks after the version", "HTTP/1.1  \t ", STATUS_MISSING },
        { "challenge ending inside a quoted value",
          "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n", STATUS_OTHER },
        { "line break inside a quoted value",
          "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\r\nX-Evil: 1\"\r\n", STATUS_OTHER },
    };
    // Both the header and the body are in each case's text, so a challenge found only in the body,
    // as in the "401 without the header" case, must not count.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // A taken challenge can write into the global Credentials, so each case restores it;
        // otherwise a nonce from one case would leak into later cases and tests.
        CredentialRecord saved = Credentials;
        EXPECT_EQ(c.want, judge_status(c.text));
        Credentials = saved;
    }
}

TEST(Response, ExtractFact)
{
    // Two hundred characters is longer than the limit passed below, so that case checks the cut.
    static const std::string k200(200, 'x');
    static const struct { const char *why; std::string page; const char *marker; const char *want; } cases[] = {
        { "cell end and start tags skipped", "<td>Product Name:</td><td>VEK9400</td>", "Product Name:", "VEK9400" },
        { "a run of several tags skipped", "<b>Product Name:</b></td><td><i>VEK9400</i>", "Product Name:",
          "VEK9400" },
        { "value after the first tag end, not after the marker",
          "<b>Product Name: VEK9400<br>Next</b>", "Product Name:", "Next" },
        { "taken verbatim up to '<'", "<td>MAC Address:</td><td> 00:1A &amp;\r\n</td>", "MAC Address:",
          " 00:1A &amp;\r\n" },
        { "runs to the end of the text", "Serial Number:<td>SN42", "Serial Number:", "SN42" },
        { "a tag right after the skipped ones gives empty", "Serial Number:</td><td></td>", "Serial Number:", "" },
        { "first occurrence wins", "A:<i>1</i> A:<i>2</i>", "A:", "1" },
        { "cut to the limit", "Product Name:<td>" + k200 + "</td>", "Product Name:", nullptr },
        { "missing marker", "<td>Product name:</td><td>x</td>", "Product Name:", "untouched" },
        { "no tag end after the marker", "Product Name: VEK9400", "Product Name:", "untouched" },
        { "unclosed tag in the run", "Product Name:</td><td", "Product Name:", "untouched" },
    };
    // The value is found after the first tag end that follows the marker, then after any run of
    // whole tags, and runs up to the next '<' or the end of the text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The destination starts as "untouched" so that a failed search, which leaves it as it
        // was, can be told from a found empty value.
        char dest[FACT_SIZE] = "untouched";
        // The limit is one less than the buffer, leaving room for the NUL.
        char *got = extract_fact(c.page.c_str(), c.marker, dest, FACT_SIZE - 1);
        // A null expectation marks the cut case: 127 of the page's 200 'x' characters.
        std::string want = c.want ? c.want : std::string(127, 'x');
        EXPECT_EQ(want, std::string(dest));
        // The call returns the destination when it finds a value, and null when the marker, the
        // tag end or the run's last '>' is missing.
        EXPECT_EQ(want == "untouched" ? nullptr : dest, got);
    }
}

/* A page without a marker leaves that fact as the previous page left it. */
TEST(Response, DeviceFactsKeepEarlierValues)
{
    // DeviceInfo is global, so it is saved here and restored at the end for the tests that follow.
    DeviceRecord saved = DeviceInfo;
    extract_device_facts("<tr><td>Product Name:</td><td>VEK9400</td></tr>"
                         "<tr><td>Serial Number:</td><td>SN0001</td></tr>"
                         "<tr><td>MAC Address:</td><td>001A2B3C4D5E</td></tr>"
                         "<tr><td>Software Version:</td><td>1.2.3</td></tr>"
                         "<tr><td>Hardware Version:</td><td>2.0</td></tr>");
    // This page holds only the software version, so only that fact changes and the other four keep
    // the first page's values.
    extract_device_facts("<tr><td>Software Version:</td><td>1.3.0</td></tr>");
    EXPECT_STREQ("VEK9400", DeviceInfo.product_name);
    EXPECT_STREQ("SN0001", DeviceInfo.serial_number);
    EXPECT_STREQ("001A2B3C4D5E", DeviceInfo.mac_address);
    EXPECT_STREQ("1.3.0", DeviceInfo.software_version);
    EXPECT_STREQ("2.0", DeviceInfo.hardware_version);
    DeviceInfo = saved;
}

TEST(Response, SockaddrRoundTrip)
{
    struct sockaddr_in sa;
    fill_sockaddr(0xC0A80005, 23456, &sa); /* 192.168.0.5 */
    const unsigned char *addr = (const unsigned char *)&sa.sin_addr;
    const unsigned char *port = (const unsigned char *)&sa.sin_port;
    EXPECT_EQ(AF_INET, sa.sin_family);
    EXPECT_EQ(192, addr[0]);
    EXPECT_EQ(5, addr[3]);
    EXPECT_EQ(0x5B, port[0]); /* 23456 = 0x5BA0, network order */
    EXPECT_EQ(0xA0, port[1]);
    DWORD address;
    WORD p;
    // Reading back must give the host-order address and port that went in.
    read_sockaddr(&sa, &address, &p);
    EXPECT_EQ(0xC0A80005u, address);
    EXPECT_EQ(23456, p);

    // Address 0 must become INADDR_ANY, the value for binding to any local address.
    fill_sockaddr(0, 69, &sa);
    EXPECT_EQ(INADDR_ANY, sa.sin_addr.s_addr);
}
