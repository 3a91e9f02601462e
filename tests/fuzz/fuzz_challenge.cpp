/* A Digest challenge and the Authorization line answering it. The input is
 * the user name and password as typed (the password dialog's fields give at
 * most 126 characters), then up to three challenges, NUL-separated. Each is
 * handed over as judge_status does (the text from "WWW-Authenticate:" to the
 * end of a response of at most RESPONSE_CAPACITY bytes); a challenge taken
 * is answered as the next request does (nonce count up, the request's path
 * as URI, the line after the request line in ResponseBuffer). The response
 * digest is checked against one made with OpenSSL's MD5, and a line cut to
 * a short buffer must be the start of the whole line. */
#include <openssl/evp.h>
#include <strings.h>

#include "fuzz_input.h"
#include "web/web.h"

static const char kHeader[] = "WWW-Authenticate:";
static const char *const kPaths[] = { "/admin/advanced", "/admin/upgrade?tftp://198.18.0.1:69/vekbeef.bi1" };

/* MD5 of the pieces, in lower-case hex. */
static void openssl_md5_hex(const void *const *pieces, const size_t *lengths, int count, char *hex)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), NULL);
    for (int i = 0; i < count; i++)
        EVP_DigestUpdate(ctx, pieces[i], lengths[i]);
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
}

/* MD5 of texts joined by ':'. */
static void md5_of_texts(const char *const *texts, int count, char *hex)
{
    const void *pieces[16];
    size_t lengths[16];
    int n = 0;
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            pieces[n] = ":";
            lengths[n++] = 1;
        }
        pieces[n] = texts[i];
        lengths[n++] = strlen(texts[i]);
    }
    openssl_md5_hex(pieces, lengths, n, hex);
}

/* The response digest the device computes for cred, the nonce count given. */
static void expected_response(const CredentialRecord *cred, const char *nonceCount, char *response)
{
    char ha1[33], ha2[33];
    const char *first[] = { cred->user_name, cred->realm, cred->password };
    md5_of_texts(first, 3, ha1);
    if (strcasecmp(cred->algorithm, "md5-sess") == 0) {
        unsigned char raw[16];
        for (int i = 0; i < 16; i++) {
            unsigned int byte;
            sscanf(ha1 + 2 * i, "%2x", &byte);
            raw[i] = (unsigned char)byte;
        }
        const void *pieces[] = { raw, ":", cred->nonce, ":", cred->cnonce };
        size_t lengths[] = { 16, 1, strlen(cred->nonce), 1, strlen(cred->cnonce) };
        openssl_md5_hex(pieces, lengths, 5, ha1);
    }
    if (strcasecmp(cred->qop, "auth-int") == 0) {
        char body[33];
        const char *empty[] = { "" };
        md5_of_texts(empty, 1, body);
        const char *second[] = { "GET", cred->uri, body };
        md5_of_texts(second, 3, ha2);
    } else {
        const char *second[] = { "GET", cred->uri };
        md5_of_texts(second, 2, ha2);
    }
    if (cred->qop[0] != '\0') {
        const char *all[] = { ha1, cred->nonce, nonceCount, cred->cnonce, cred->qop, ha2 };
        md5_of_texts(all, 6, response);
    } else {
        const char *all[] = { ha1, cred->nonce, ha2 };
        md5_of_texts(all, 3, response);
    }
}

/* The request after a taken challenge: its request line, then the
 * Authorization line as compose_request puts it into ResponseBuffer. */
static void answer(const char *path)
{
    Credentials.nonce_count++;
    snprintf(Credentials.uri, sizeof Credentials.uri, "%s", path);
    int size = RESPONSE_CAPACITY + 1;
    int len = snprintf(ResponseBuffer, size, "GET %s HTTP/1.1\r\nHost: 192.168.2.110\r\n", path);
    char *line = ResponseBuffer + len;
    int lineLength = build_authorization(&Credentials, line, size - len);
    FUZZ_CHECK(lineLength == (int)strlen(line));
    FUZZ_CHECK(strncmp(line, "Authorization: Digest username=\"", 32) == 0);
    FUZZ_CHECK(lineLength >= 2 && strcmp(line + lineLength - 2, "\r\n") == 0);

    char nonceCount[9] = "";
    if (Credentials.qop[0] != '\0')
        snprintf(nonceCount, sizeof nonceCount, "%08x", (unsigned)Credentials.nonce_count);
    char response[33], field[48];
    expected_response(&Credentials, nonceCount, response);
    snprintf(field, sizeof field, ",response=\"%s\"", response);
    FUZZ_CHECK(strstr(line, field) != NULL);

    /* cut to a short buffer: the start of the whole line, NUL-terminated */
    const int caps[] = { 1, 2, 40, lineLength / 2, lineLength - 1, lineLength };
    for (int cap : caps) {
        if (cap < 1)
            continue;
        char *cut = (char *)malloc((size_t)cap);
        int cutLength = build_authorization(&Credentials, cut, cap);
        FUZZ_CHECK(cutLength == cap - 1 && cutLength == (int)strlen(cut));
        FUZZ_CHECK(strncmp(cut, line, (size_t)cutLength) == 0);
        free(cut);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    memset(&Credentials, 0, sizeof Credentials);
    const uint8_t *piece;
    size_t length;
    if (!fuzz_next_piece(&data, &size, &piece, &length))
        return 0;
    snprintf(Credentials.user_name, sizeof Credentials.user_name, "%.*s", (int)(length < 126 ? length : 126),
             (const char *)piece);
    if (!fuzz_next_piece(&data, &size, &piece, &length))
        return 0;
    snprintf(Credentials.password, sizeof Credentials.password, "%.*s", (int)(length < 126 ? length : 126),
             (const char *)piece);

    for (int i = 0; i < 3 && fuzz_next_piece(&data, &size, &piece, &length); i++) {
        size_t headerLength = sizeof kHeader - 1;
        size_t room = RESPONSE_CAPACITY - headerLength;
        size_t taken = length < room ? length : room;
        char *text = (char *)malloc(headerLength + taken + 1);
        memcpy(text, kHeader, headerLength);
        memcpy(text + headerLength, piece, taken);
        text[headerLength + taken] = '\0';

        DWORD countBefore = Credentials.nonce_count;
        char lastNonce[sizeof Credentials.last_nonce];
        memcpy(lastNonce, Credentials.last_nonce, sizeof lastNonce);
        int result = parse_challenge(text, &Credentials);
        FUZZ_CHECK_CREDENTIALS();
        FUZZ_CHECK(result == 0 || result == 1);
        if (result == 0) {
            int sameNonce = strcmp(Credentials.nonce, lastNonce) == 0;
            FUZZ_CHECK(Credentials.nonce_count == (sameNonce ? countBefore : 0));
            FUZZ_CHECK(strcmp(Credentials.last_nonce, Credentials.nonce) == 0);
            answer(kPaths[i % 2]);
        }
        free(text);
    }
    return 0;
}
