/* Taking a Digest challenge (RFC 2617 3.2.1) out of a 401 response into the
 * credential record. Runs on the request worker, called by judge_status. */
#include "web.h"

/* Copies the text from value up to the first of the stop characters (or the
 * end), cut to the field; a value longer than its field is kept cut rather
 * than refused, since the device is the only peer we talk to. */
static void copy_value(const char *value, const char *stops, char *field, int size)
{
    int n = 0;
    while (value[n] != '\0' && strchr(stops, value[n]) == NULL && n < size - 1) {
        field[n] = value[n];
        n++;
    }
    field[n] = '\0';
}

/* The quoted form name="value" anywhere in the text. */
static const char *find_quoted(const char *text, const char *nameEqualsQuote)
{
    const char *at = strstr(text, nameEqualsQuote);
    return at ? at + strlen(nameEqualsQuote) : NULL;
}

/* Whether every value this record takes in quoted form closes its quote
 * before a line break or the end of the text. One that does not would carry
 * the line break into the Authorization line, and the rest of the response
 * into our request: such a challenge is not usable. */
static int quotes_closed(const char *text)
{
    static const char *const kQuoted[] = { "realm=\"", "nonce=\"", "algorithm=\"", "qop=\"", "opaque=\"" };
    for (size_t i = 0; i < sizeof kQuoted / sizeof kQuoted[0]; i++) {
        const char *value = find_quoted(text, kQuoted[i]);
        const char *end = value ? strpbrk(value, "\"\r\n") : NULL;
        if (value && (end == NULL || *end != '"'))
            return 0;
    }
    return 1;
}

/* The bare form name=token: the name must start a parameter, so that
 * "algorithm=" is not found inside, say, "xalgorithm=". */
static const char *find_bare(const char *text, const char *nameEquals)
{
    size_t length = strlen(nameEquals);
    for (const char *at = strstr(text, nameEquals); at != NULL; at = strstr(at + 1, nameEquals)) {
        int startsParameter = at == text || strchr(" \t,:", at[-1]) != NULL;
        if (startsParameter && at[length] != '"')
            return at + length;
    }
    return NULL;
}

/* An optional parameter: quoted first, else the bare token, else empty. */
static void take_parameter(const char *text, const char *name, char *field, int size)
{
    char pattern[32];
    snprintf(pattern, sizeof pattern, "%s=\"", name);
    const char *value = find_quoted(text, pattern);
    if (value != NULL) {
        copy_value(value, "\"", field, size);
        return;
    }
    pattern[strlen(pattern) - 1] = '\0';
    value = find_bare(text, pattern);
    if (value != NULL)
        copy_value(value, ", \t\r\n", field, size);
    else
        field[0] = '\0';
}

/* text runs from "WWW-Authenticate:" to the end of the response; every search
 * covers all of it. 0: taken; 1: no realm or no nonce (realm may already be
 * replaced), or a quoted value left open (nothing changed). A new nonce
 * restarts the nonce count; every taken challenge makes a new client nonce. */
int parse_challenge(const char *text, CredentialRecord *cred)
{
    if (!quotes_closed(text))
        return CHALLENGE_UNUSABLE;
    const char *realm = find_quoted(text, "realm=\"");
    if (realm == NULL)
        return CHALLENGE_UNUSABLE;
    copy_value(realm, "\"", cred->realm, sizeof cred->realm);

    const char *nonce = find_quoted(text, "nonce=\"");
    if (nonce == NULL)
        return CHALLENGE_UNUSABLE;
    copy_value(nonce, "\"", cred->nonce, sizeof cred->nonce);

    if (strcmp(cred->nonce, cred->last_nonce) != 0) {
        snprintf(cred->last_nonce, sizeof cred->last_nonce, "%s", cred->nonce);
        cred->nonce_count = 0;
    }
    /* One to four hex digits: the Windows C library's rand() stops at 0x7fff;
     * the mask keeps other libraries' longer values to the same range. */
    snprintf(cred->cnonce, sizeof cred->cnonce, "%x", (unsigned)(rand() & 0x7fff));

    take_parameter(text, "algorithm", cred->algorithm, sizeof cred->algorithm);
    take_parameter(text, "qop", cred->qop, sizeof cred->qop);

    const char *opaque = find_quoted(text, "opaque=\"");
    if (opaque != NULL)
        copy_value(opaque, "\"", cred->opaque, sizeof cred->opaque);
    else
        cred->opaque[0] = '\0';
    return CHALLENGE_TAKEN;
}
