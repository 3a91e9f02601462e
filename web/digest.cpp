/* HTTP Digest authentication (RFC 2617): the credential record, the digests
 * and the Authorization line that http_exchange puts into each request. */
#include "web.h"

CredentialRecord Credentials;

void digest_to_hex(const unsigned char digest[16], char *hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    hex[32] = '\0';
}

static void md5_add_text(Md5Context *ctx, const char *text)
{
    md5_add(ctx, text, strlen(text));
}

/* MD5 of the texts a ":" b, written as hex. */
static void md5_hex_of_pair(const char *a, const char *b, char *hex)
{
    Md5Context ctx;
    unsigned char digest[16];
    md5_start(&ctx);
    md5_add_text(&ctx, a);
    md5_add_text(&ctx, ":");
    md5_add_text(&ctx, b);
    md5_finish(&ctx, digest);
    digest_to_hex(digest, hex);
}

/* RFC 2617 3.2.2.2; for MD5-sess the raw 16 bytes, not their hex, go into the
 * second round. */
void digest_ha1(const char *algorithm, const char *userName, const char *realm, const char *password,
                const char *nonce, const char *cnonce, char *ha1)
{
    Md5Context ctx;
    unsigned char digest[16];
    md5_start(&ctx);
    md5_add_text(&ctx, userName);
    md5_add_text(&ctx, ":");
    md5_add_text(&ctx, realm);
    md5_add_text(&ctx, ":");
    md5_add_text(&ctx, password);
    md5_finish(&ctx, digest);

    if (_stricmp(algorithm, "md5-sess") == 0) {
        md5_start(&ctx);
        md5_add(&ctx, digest, sizeof digest);
        md5_add_text(&ctx, ":");
        md5_add_text(&ctx, nonce);
        md5_add_text(&ctx, ":");
        md5_add_text(&ctx, cnonce);
        md5_finish(&ctx, digest);
    }
    digest_to_hex(digest, ha1);
}

/* RFC 2617 3.2.2.1 and 3.2.2.3. A qop listing several options is not
 * "auth-int" and leaves the body out of HA2. */
void digest_response(const char *ha1, const char *nonce, const char *nonceCount, const char *cnonce,
                     const char *qop, const char *method, const char *uri, const char *body, char *response)
{
    char ha2[DIGEST_HEX_SIZE];
    if (_stricmp(qop, "auth-int") == 0) {
        char bodyHex[DIGEST_HEX_SIZE];
        Md5Context ctx;
        unsigned char digest[16];
        md5_start(&ctx);
        md5_add_text(&ctx, body);
        md5_finish(&ctx, digest);
        digest_to_hex(digest, bodyHex);

        md5_start(&ctx);
        md5_add_text(&ctx, method);
        md5_add_text(&ctx, ":");
        md5_add_text(&ctx, uri);
        md5_add_text(&ctx, ":");
        md5_add_text(&ctx, bodyHex);
        md5_finish(&ctx, digest);
        digest_to_hex(digest, ha2);
    } else {
        md5_hex_of_pair(method, uri, ha2);
    }

    Md5Context ctx;
    unsigned char digest[16];
    md5_start(&ctx);
    md5_add_text(&ctx, ha1);
    md5_add_text(&ctx, ":");
    md5_add_text(&ctx, nonce);
    md5_add_text(&ctx, ":");
    if (qop[0] != '\0') {
        md5_add_text(&ctx, nonceCount);
        md5_add_text(&ctx, ":");
        md5_add_text(&ctx, cnonce);
        md5_add_text(&ctx, ":");
        md5_add_text(&ctx, qop);
        md5_add_text(&ctx, ":");
    }
    md5_add_text(&ctx, ha2);
    md5_finish(&ctx, digest);
    digest_to_hex(digest, response);
}

/* snprintf's result is what it wanted to write; this is what it did. */
static int appended(int wanted, int room)
{
    if (wanted < 0)
        return 0;
    return wanted < room ? wanted : (room > 0 ? room - 1 : 0);
}

/* The device takes the line exactly in this shape: no spaces after the
 * commas, algorithm always present and quoted, qop unquoted as received. */
int build_authorization(const CredentialRecord *cred, char *out, int cap)
{
    char nonceCount[9] = "";
    if (cred->qop[0] != '\0')
        snprintf(nonceCount, sizeof nonceCount, "%08x", (unsigned)cred->nonce_count);

    char ha1[DIGEST_HEX_SIZE];
    char response[DIGEST_HEX_SIZE];
    digest_ha1(cred->algorithm, cred->user_name, cred->realm, cred->password, cred->nonce, cred->cnonce, ha1);
    digest_response(ha1, cred->nonce, nonceCount, cred->cnonce, cred->qop, "GET", cred->uri, "", response);

    int len = appended(snprintf(out, cap,
                                "Authorization: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\","
                                "algorithm=\"%s\",response=\"%s\"",
                                cred->user_name, cred->realm, cred->nonce, cred->uri, cred->algorithm, response),
                       cap);
    if (cred->opaque[0] != '\0')
        len += appended(snprintf(out + len, cap - len, ",opaque=\"%s\"", cred->opaque), cap - len);
    if (cred->qop[0] != '\0')
        len += appended(snprintf(out + len, cap - len, ",qop=%s,nc=%s,cnonce=\"%s\"", cred->qop, nonceCount,
                                 cred->cnonce),
                        cap - len);
    len += appended(snprintf(out + len, cap - len, "\r\n"), cap - len);
    return len;
}
