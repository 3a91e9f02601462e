/* Judging a device response by its status line; a 401 hands its challenge
 * to parse_challenge. Called by http_exchange on the worker. */
#include "web.h"

/* Only the first three digits of the code count; the reason phrase is never
 * read. Any version but HTTP/1.1 is not judged at all (-1). */
int judge_status(const char *text)
{
    if (strncmp(text, "HTTP/1.1", 8) != 0)
        return STATUS_NOT_HTTP11;
    const char *at = text + 8;
    if (*at != '\0')
        at++; /* the separator, normally one space */
    while (*at == ' ' || *at == '\t')
        at++;
    if (*at == '\0')
        return STATUS_MISSING;
    if (strncmp(at, "200", 3) == 0)
        return STATUS_OK;
    if (strncmp(at, "401", 3) == 0) {
        const char *header = find_any_case(at, "WWW-Authenticate:");
        if (header != NULL && parse_challenge(header, &Credentials) == CHALLENGE_TAKEN)
            return STATUS_CHALLENGE_TAKEN;
    }
    return STATUS_OTHER;
}
