/* The HTTP exchange against a scripted server on 127.0.0.1: the exact bytes
 * sent, what each kind of response yields, the buffer's capacity and the
 * local port search. */
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include "http_peer.h"
#include "shell/shell.h"
#include "web/web.h"

static const DWORD kLoopback = 0x7F000001;
static const char kStatusQuery[] = "GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n";
static const char kPage[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
                            "<tr><td>Product Name:</td><td>VEK9400</td></tr>"
                            "<tr><td>Software Version:</td><td>1.2.3</td></tr>";

/* The exchange ends the process on a fatal failure with exit code 0, which
 * a test runner would take for success: inside a test that is a failure. */
static bool InExchangeTest;
static void fail_if_ended_inside_test(void)
{
    if (InExchangeTest) {
        fprintf(stderr, "the exchange ended the process\n");
        _Exit(1);
    }
}

class HttpExchange : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(0x0202, &data));
        atexit(fail_if_ended_inside_test);
    }
    void SetUp() override
    {
        InExchangeTest = true;
        Credentials = CredentialRecord();
        DeviceInfo = DeviceRecord();
        savedVariant = Variant;
    }
    void TearDown() override
    {
        http_peer_stop(peer);
        Variant = savedVariant;
        InExchangeTest = false;
    }
    /* One status query through a peer that answers each connection in turn. */
    int query(const char *path = "/admin/advanced", WORD localPort = HTTP_LOCAL_PORT)
    {
        return http_exchange(kLoopback, localPort, kLoopback, (WORD)peer.port, path, ResponseBuffer,
                             RESPONSE_CAPACITY);
    }
    HttpPeer peer;
    const WizardVariant *savedVariant = nullptr;
};

TEST_F(HttpExchange, FirstStatusQueryIsExactly53Bytes)
{
    ASSERT_TRUE(http_peer_start(peer, { kPage }));
    EXPECT_EQ((int)strlen(kPage), query());
    http_peer_stop(peer);
    ASSERT_EQ(1u, peer.requests.size());
    EXPECT_EQ(53u, peer.requests[0].size());
    EXPECT_EQ(kStatusQuery, peer.requests[0]);
    EXPECT_STREQ(kPage, ResponseBuffer);
    EXPECT_STREQ("VEK9400", DeviceInfo.product_name);
    EXPECT_STREQ("1.2.3", DeviceInfo.software_version);
}

/* With a password every request carries the line between Host and the blank
 * line; the count grows per request and starts again with a new nonce. */
TEST_F(HttpExchange, AuthorizationLineAndNonceCount)
{
    const std::string challengeB = "HTTP/1.1 401 Unauthorized\r\n"
                                   "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"B\", qop=\"auth\"\r\n\r\n";
    ASSERT_TRUE(http_peer_start(peer, { kPage, kPage, challengeB, kPage }));
    ASSERT_EQ(0, parse_challenge("WWW-Authenticate: Digest realm=\"VEK\", nonce=\"A\", qop=\"auth\"\r\n",
                                 &Credentials));
    snprintf(Credentials.user_name, sizeof Credentials.user_name, "admin");
    snprintf(Credentials.password, sizeof Credentials.password, "secret");
    snprintf(Credentials.cnonce, sizeof Credentials.cnonce, "1a2b");

    EXPECT_GT(query(), 0);
    EXPECT_GT(query(), 0);
    DeviceInfo = DeviceRecord();
    EXPECT_EQ(-1, query()); /* the new nonce is taken, no fact is read */
    EXPECT_STREQ("", DeviceInfo.product_name);
    EXPECT_EQ(0u, Credentials.nonce_count);
    snprintf(Credentials.cnonce, sizeof Credentials.cnonce, "1a2b");
    EXPECT_GT(query(), 0);
    http_peer_stop(peer);

    const std::string head = "GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n";
    const std::string want[] = {
        head + "Authorization: Digest username=\"admin\",realm=\"VEK\",nonce=\"A\",uri=\"/admin/advanced\","
               "algorithm=\"\",response=\"d0a6f692664a635ed45bfa9b1cde84b3\",qop=auth,nc=00000001,"
               "cnonce=\"1a2b\"\r\n\r\n",
        head + "Authorization: Digest username=\"admin\",realm=\"VEK\",nonce=\"A\",uri=\"/admin/advanced\","
               "algorithm=\"\",response=\"b1e60725488998610817784d139c2e9e\",qop=auth,nc=00000002,"
               "cnonce=\"1a2b\"\r\n\r\n",
        "", /* the third request went out with nc 3; its digest is not the point */
        head + "Authorization: Digest username=\"admin\",realm=\"VEK\",nonce=\"B\",uri=\"/admin/advanced\","
               "algorithm=\"\",response=\"148487cc72297691a5316b2ef1245960\",qop=auth,nc=00000001,"
               "cnonce=\"1a2b\"\r\n\r\n",
    };
    ASSERT_EQ(4u, peer.requests.size());
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        if (!want[i].empty()) {
            EXPECT_EQ(want[i], peer.requests[i]);
        }
    }
    EXPECT_NE(std::string::npos, peer.requests[2].find(",nc=00000003,"));
    EXPECT_STREQ("/admin/advanced", Credentials.uri);
}

/* What each kind of response yields, and whether the page's facts are read. */
TEST_F(HttpExchange, ResponseKinds)
{
    static const std::string facts = "<td>Product Name:</td><td>VEK9400</td>";
    static const struct { const char *why; std::string response; int want; const char *product; } cases[] = {
        { "200 page", "HTTP/1.1 200 OK\r\n\r\n" + facts, -2, "VEK9400" },
        { "HTTP/1.0 is still searched", "HTTP/1.0 200 OK\r\n\r\n" + facts, -2, "VEK9400" },
        { "404 page is still searched", "HTTP/1.1 404 Not Found\r\n\r\n" + facts, -2, "VEK9400" },
        { "401 without a usable challenge is a page", "HTTP/1.1 401 Unauthorized\r\n\r\n" + facts, -2, "VEK9400" },
        { "401 with a challenge reads no facts",
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"VEK\", nonce=\"n\"\r\n\r\n" + facts, -1,
          "" },
        { "closed without a byte", "", 0, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DeviceInfo = DeviceRecord();
        HttpPeer one;
        ASSERT_TRUE(http_peer_start(one, { c.response }));
        int got = http_exchange(kLoopback, HTTP_LOCAL_PORT, kLoopback, (WORD)one.port, "/admin/advanced",
                                ResponseBuffer, RESPONSE_CAPACITY);
        http_peer_stop(one);
        EXPECT_EQ(c.want == -2 ? (int)c.response.size() : c.want, got);
        EXPECT_STREQ(c.product, DeviceInfo.product_name);
    }
}

/* A server that keeps the connection open after its response: a response
 * that says where it ends is taken at once; one that does not is read until
 * the server closes. */
static std::string hex_size(const std::string &chunk)
{
    char text[16];
    snprintf(text, sizeof text, "%zx", chunk.size());
    return text;
}

TEST_F(HttpExchange, ResponseEndWhileTheConnectionStaysOpen)
{
    static const std::string facts = "<td>Product Name:</td><td>VEK9400</td>";
    static const std::string length = std::to_string(facts.size());
    static const struct { const char *why; std::string response; bool atOnce; } cases[] = {
        { "Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + facts, true },
        { "header name in another case", "HTTP/1.1 200 OK\r\ncontent-LENGTH:" + length + "\r\n\r\n" + facts, true },
        { "401 with a length", "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Digest realm=\"V\", nonce=\"n\"\r\n"
                                "Content-Length: 0\r\n\r\n", true },
        { "chunked, last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 hex_size(facts) + "\r\n" + facts + "\r\n0\r\n\r\n", true },
        { "no length", "HTTP/1.1 200 OK\r\n\r\n" + facts, false },
        { "the server says it closes", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n"
                                       "Connection: close\r\n\r\n" + facts, false },
        { "fewer bytes than the length", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + facts, false },
        { "length in the body only", "HTTP/1.1 200 OK\r\n\r\nContent-Length: 1\r\n" + facts, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DeviceInfo = DeviceRecord();
        HttpPeer one;
        one.hold_open_ms = 2000;
        ASSERT_TRUE(http_peer_start(one, { c.response }));
        auto began = std::chrono::steady_clock::now();
        int got = http_exchange(kLoopback, HTTP_LOCAL_PORT, kLoopback, (WORD)one.port, "/admin/advanced",
                                ResponseBuffer, RESPONSE_CAPACITY);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        http_peer_stop(one);
        if (c.atOnce)
            EXPECT_LT(ms.count(), 1000);
        else
            EXPECT_GE(ms.count(), 1900);
        EXPECT_EQ(c.response[9] == '4' ? -1 : (int)c.response.size(), got);
    }
}

/* The capacity is the buffer's size less one: the NUL always fits. 259 is
 * the value a still-running thread reports, and must come back as itself. */
TEST_F(HttpExchange, ResponseSizes)
{
    static const struct { size_t size; int want; } cases[] = {
        { 259, 259 },
        { RESPONSE_CAPACITY, RESPONSE_CAPACITY },
        { RESPONSE_CAPACITY + 1, RESPONSE_CAPACITY },
        { 200000, RESPONSE_CAPACITY },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string response = "HTTP/1.1 200 OK\r\n\r\n";
        for (size_t i = response.size(); i < c.size; i++)
            response += (char)('a' + i % 26);
        HttpPeer one;
        ASSERT_TRUE(http_peer_start(one, { response }));
        memset(ResponseBuffer, '#', sizeof ResponseBuffer);
        int got = http_exchange(kLoopback, HTTP_LOCAL_PORT, kLoopback, (WORD)one.port, "/admin/advanced",
                                ResponseBuffer, RESPONSE_CAPACITY);
        http_peer_stop(one);
        EXPECT_EQ(c.want, got);
        EXPECT_EQ('\0', ResponseBuffer[c.want]);
        EXPECT_EQ(0, memcmp(response.data(), ResponseBuffer, (size_t)c.want));
    }
}

/* A local port in use is skipped for the next one up. */
TEST_F(HttpExchange, LocalPortMovesUpWhenTaken)
{
    int held = 0;
    int holder = hold_port_with_free_neighbour(&held);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(http_peer_start(peer, { kPage }));
    EXPECT_GT(query("/admin/advanced", (WORD)held), 0);
    http_peer_stop(peer);
    release_port(holder);
    ASSERT_EQ(1u, peer.source_ports.size());
    EXPECT_EQ(held + 1, peer.source_ports[0]);
}

/* A program that allows several connection attempts gets 0 from an
 * unreachable device instead of the fatal message, and sends nothing. */
TEST_F(HttpExchange, SeveralConnectAttemptsThenNoAnswer)
{
    WizardVariant patient = {};
    patient.connect_attempts = 10;
    Variant = &patient;
    int port = closed_port();
    ASSERT_GT(port, 0);
    ResponseBuffer[0] = 'x';
    EXPECT_EQ(0, http_exchange(kLoopback, HTTP_LOCAL_PORT, kLoopback, (WORD)port, "/admin/advanced",
                               ResponseBuffer, RESPONSE_CAPACITY));
    EXPECT_EQ('x', ResponseBuffer[0]); /* no request was composed */

    ASSERT_TRUE(http_peer_start(peer, { kPage }));
    EXPECT_EQ((int)strlen(kPage), query());
}
