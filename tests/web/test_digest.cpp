/* Digest authentication: the RFC 2617 example, challenges of every shape and
 * the exact Authorization line each one leads to. */
#include <gtest/gtest.h>
#include <string>
#include "web/web.h"

static void set_text(char *field, size_t size, const char *text)
{
    snprintf(field, size, "%s", text);
}
// sizeof field gives the capacity only when field is an array, so SET works on the record's char
// arrays, never on pointers; snprintf cuts text that does not fit.
#define SET(field, text) set_text(field, sizeof field, text)

/* The line for cred as the exchange would send it as its first request. */
static std::string authorization_line(CredentialRecord *cred, const char *cnonce)
{
    SET(cred->cnonce, cnonce);
    SET(cred->user_name, "admin");
    SET(cred->password, "secret");
    SET(cred->uri, "/admin/advanced");
    cred->nonce_count = 1;
    char line[1024];
    int len = build_authorization(cred, line, sizeof line);
    // The returned length must match the text actually written.
    EXPECT_EQ(strlen(line), (size_t)len);
    return line;
}

TEST(Digest, Rfc2617Example)
{
    char ha1[DIGEST_HEX_SIZE], response[DIGEST_HEX_SIZE];
    // The first argument is the algorithm; empty, as here, means plain MD5, and the same empty
    // value appears as algorithm="" in the line below.
    digest_ha1("", "Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
               "0a4f113b", ha1);
    digest_response(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                    "/dir/index.html", "", response);
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", response);

    CredentialRecord cred = {};
    SET(cred.user_name, "Mufasa");
    SET(cred.password, "Circle Of Life");
    SET(cred.realm, "testrealm@host.com");
    SET(cred.nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    SET(cred.cnonce, "0a4f113b");
    SET(cred.qop, "auth");
    SET(cred.opaque, "5ccc069c403ebaf9f0171e9517f40e41");
    SET(cred.uri, "/dir/index.html");
    cred.nonce_count = 1;
    char line[1024];
    build_authorization(&cred, line, sizeof line);
    // Order: username, realm, nonce, uri, algorithm, response, then opaque, then qop, nc and
    // cnonce; qop and nc go unquoted.
    EXPECT_STREQ("Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",algorithm=\"\","
                 "response=\"6629fae49393a05397450978507c4ef1\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\","
                 "qop=auth,nc=00000001,cnonce=\"0a4f113b\"\r\n",
                 line);
}

/* Each challenge, taken and answered by admin/secret with cnonce 1a2b and
 * nc 1; expected lines computed independently (Python hashlib). */
TEST(Digest, ChallengeToAuthorizationLine)
{
    // 200 characters of realm, more than the field holds; kCut is what survives, 127 characters,
    // while algorithm and qop are cut to 15.
    static const std::string kLong(200, 'r');
    static const std::string kCut(127, 'r');
    static const std::string kHead = "Authorization: Digest username=\"admin\",realm=\"VEK\",nonce=\"n1\","
                                     "uri=\"/admin/advanced\",";
    static const struct { const char *why; std::string challenge; std::string want; } cases[] = {
        { "realm and nonce only: empty quoted algorithm, no tails",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\"\r\n\r\n",
          kHead + "algorithm=\"\",response=\"0cdd70625705ae9b5b395aac8338f1f9\"\r\n" },
        { "qop auth and opaque: opaque tail before qop tail",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", qop=\"auth\", opaque=\"op9\"\r\n",
          kHead + "algorithm=\"\",response=\"6adcf1189fa18dc2ea725a6e9468f974\",opaque=\"op9\","
                  "qop=auth,nc=00000001,cnonce=\"1a2b\"\r\n" },
        { "a qop list is kept whole and is not auth-int",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", qop=\"auth,auth-int\"\r\n",
          kHead + "algorithm=\"\",response=\"6646ba6980d3dea420680bc51bd0e107\","
                  "qop=auth,auth-int,nc=00000001,cnonce=\"1a2b\"\r\n" },
        { "auth-int hashes the empty body into HA2",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", qop=\"auth-int\"\r\n",
          kHead + "algorithm=\"\",response=\"9bdc0cb804bf1a43fccac4a0ef9dbe1e\","
                  "qop=auth-int,nc=00000001,cnonce=\"1a2b\"\r\n" },
        { "algorithm MD5 is plain MD5",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", algorithm=\"MD5\"\r\n",
          kHead + "algorithm=\"MD5\",response=\"0cdd70625705ae9b5b395aac8338f1f9\"\r\n" },
        { "MD5-sess",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", algorithm=\"MD5-sess\", qop=\"auth\"\r\n",
          kHead + "algorithm=\"MD5-sess\",response=\"0ec7dd42edfe4a6b12efe263b326e64f\","
                  "qop=auth,nc=00000001,cnonce=\"1a2b\"\r\n" },
        { "md5-SESS in any case",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", algorithm=\"md5-SESS\", qop=\"auth\"\r\n",
          kHead + "algorithm=\"md5-SESS\",response=\"0ec7dd42edfe4a6b12efe263b326e64f\","
                  "qop=auth,nc=00000001,cnonce=\"1a2b\"\r\n" },
        { "bare tokens, as standard servers write them",
          "WWW-Authenticate: Digest realm=\"VEK\",nonce=\"n1\",algorithm=MD5-sess,qop=auth\r\nServer: x\r\n",
          kHead + "algorithm=\"MD5-sess\",response=\"0ec7dd42edfe4a6b12efe263b326e64f\","
                  "qop=auth,nc=00000001,cnonce=\"1a2b\"\r\n" },
        { "the quoted qop wins over an earlier bare one",
          "WWW-Authenticate: Digest qop=auth-int, realm=\"VEK\", nonce=\"n1\", qop=\"auth\"\r\n",
          kHead + "algorithm=\"\",response=\"6adcf1189fa18dc2ea725a6e9468f974\","
                  "qop=auth,nc=00000001,cnonce=\"1a2b\"\r\n" },
        { "algorithm= inside another parameter name is not the algorithm",
          "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", xalgorithm=MD5-sess, aqop=auth\r\n",
          kHead + "algorithm=\"\",response=\"0cdd70625705ae9b5b395aac8338f1f9\"\r\n" },
        { "over-long values are cut to their fields",
          "WWW-Authenticate: Digest realm=\"" + kLong +
              "\", nonce=\"n1\", algorithm=\"MD5-sess-extra-long\", qop=\"auth,auth-int,xyz\"\r\n",
          "Authorization: Digest username=\"admin\",realm=\"" + kCut +
              "\",nonce=\"n1\",uri=\"/admin/advanced\",algorithm=\"MD5-sess-extra-\","
              "response=\"5993512a9ec566b1357e7fa381b02c79\",qop=auth,auth-int,x,nc=00000001,cnonce=\"1a2b\"\r\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        CredentialRecord cred = {};
        // Preset values a challenge must clear: cases without opaque or qop give lines with
        // neither tail.
        SET(cred.opaque, "left over"); /* a challenge without opaque clears it */
        SET(cred.qop, "auth");
        // 0 means the challenge was taken.
        ASSERT_EQ(0, parse_challenge(c.challenge.c_str(), &cred));
        EXPECT_EQ(c.want, authorization_line(&cred, "1a2b"));
    }
}

TEST(Digest, UnusableChallenges)
{
    CredentialRecord cred = {};
    SET(cred.realm, "old");
    SET(cred.nonce, "old nonce");
    cred.nonce_count = 5;

    // Without a realm, 1 is returned and nothing changes.
    EXPECT_EQ(1, parse_challenge("WWW-Authenticate: Digest nonce=\"n2\"\r\n", &cred));
    EXPECT_STREQ("old", cred.realm);
    EXPECT_STREQ("old nonce", cred.nonce);

    /* realm is already replaced when the nonce turns out to be missing */
    EXPECT_EQ(1, parse_challenge("WWW-Authenticate: Digest realm=\"new\"\r\n", &cred));
    EXPECT_STREQ("new", cred.realm);
    EXPECT_STREQ("old nonce", cred.nonce);
    // The failed parse leaves the count alone, so it goes on from 5 with the old nonce.
    EXPECT_EQ(5u, cred.nonce_count);

    /* quoted forms only for realm and nonce */
    EXPECT_EQ(1, parse_challenge("WWW-Authenticate: Digest realm=VEK, nonce=n1\r\n", &cred));
}

/* A quoted value must close before a line break: copied open into the
 * Authorization line, it would break our request. Nothing is taken then. */
TEST(Digest, OpenQuotesMakeAChallengeUnusable)
{
    static const char *const cases[] = {
        "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1",
        "WWW-Authenticate: Digest realm=\"VEK\r\nX-Injected: 1\", nonce=\"n1\"\r\n",
        "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\nGET /admin/upgrade\"\r\n",
        "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", qop=\"auth\r\n\r\n",
        "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", algorithm=\"MD5\r\n",
        "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"n1\", opaque=\"x\r\n\"",
    };
    for (const char *challenge : cases) {
        SCOPED_TRACE(challenge);
        CredentialRecord cred = {};
        SET(cred.realm, "old");
        SET(cred.nonce, "old nonce");
        SET(cred.cnonce, "c0");
        // Unlike a missing nonce, an open quote leaves even realm untouched, and no new client
        // nonce is made.
        EXPECT_EQ(CHALLENGE_UNUSABLE, parse_challenge(challenge, &cred));
        EXPECT_STREQ("old", cred.realm);
        EXPECT_STREQ("old nonce", cred.nonce);
        EXPECT_STREQ("c0", cred.cnonce);
    }
}

/* A stale nonce keeps counting, a new one starts again; each taken challenge
 * makes a new client nonce from rand(), one to four hex digits as on Windows. */
TEST(Digest, NonceCountAndClientNonce)
{
    CredentialRecord cred = {};
    const char *first = "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"A\", qop=\"auth\"\r\n";
    const char *second = "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"B\", qop=\"auth\"\r\n";

    // Seeding twice makes the rand() inside parse_challenge return the value computed here; &
    // 0x7fff caps it at 7fff, four hex digits.
    srand(7);
    char want[16];
    snprintf(want, sizeof want, "%x", (unsigned)(rand() & 0x7fff));
    srand(7);
    ASSERT_EQ(0, parse_challenge(first, &cred));
    EXPECT_STREQ(want, cred.cnonce);
    EXPECT_LE(strlen(cred.cnonce), 4u);
    // A new nonce starts the count at 0.
    EXPECT_EQ(0u, cred.nonce_count);
    EXPECT_STREQ("A", cred.last_nonce);

    cred.nonce_count = 2; /* two requests went out with nonce A */
    // Nonce A again, now stale: the count carries on from 2.
    ASSERT_EQ(0, parse_challenge(first, &cred));
    EXPECT_EQ(2u, cred.nonce_count);

    // Nonce B replaces A, so the count restarts and last_nonce follows.
    ASSERT_EQ(0, parse_challenge(second, &cred));
    EXPECT_EQ(0u, cred.nonce_count);
    EXPECT_STREQ("B", cred.last_nonce);

    /* the count goes into the line as eight lower-case hex digits */
    CredentialRecord line = {};
    SET(line.realm, "VEK");
    SET(line.nonce, "n1");
    SET(line.qop, "auth");
    SET(line.cnonce, "1a2b");
    SET(line.user_name, "admin");
    SET(line.password, "secret");
    SET(line.uri, "/admin/advanced");
    // 255 gives nc=000000ff.
    line.nonce_count = 255;
    char text[1024];
    build_authorization(&line, text, sizeof text);
    EXPECT_STREQ("Authorization: Digest username=\"admin\",realm=\"VEK\",nonce=\"n1\",uri=\"/admin/advanced\","
                 "algorithm=\"\",response=\"8867c239b75cd16063bc67871e631698\",qop=auth,nc=000000ff,"
                 "cnonce=\"1a2b\"\r\n",
                 text);
}

/* A line that does not fit is cut, never written past the buffer. */
TEST(Digest, AuthorizationLineRespectsCapacity)
{
    CredentialRecord cred = {};
    SET(cred.realm, "VEK");
    SET(cred.nonce, "n1");
    SET(cred.qop, "auth");
    SET(cred.opaque, "op9");
    std::string full = authorization_line(&cred, "1a2b");
    // cap 1 leaves room only for the zero, so len is 0; cap equal to full.size() drops the final
    // newline; full.size() + 1 fits everything.
    for (int cap : { 1, 20, 150, (int)full.size(), (int)full.size() + 1 }) {
        SCOPED_TRACE(cap);
        // Eight '#' beyond cap act as guards: any write past the capacity would change them.
        std::string buf(cap + 8, '#');
        int len = build_authorization(&cred, &buf[0], cap);
        // The reported length is what was written, at most cap - 1 characters before the zero.
        EXPECT_EQ(std::min((int)full.size(), cap - 1), len);
        EXPECT_EQ(full.substr(0, len), std::string(buf.c_str()));
        EXPECT_EQ(std::string(8, '#'), buf.substr(cap)); /* nothing beyond cap */
    }
}
