/* Where a device's response ends, for a server that keeps the connection
 * open after it: by its Content-Length, or by the last chunk of a chunked
 * body. A response that says neither, or says the server closes, is read
 * until the device closes.
 * Header names are matched without regard to case, as HTTP defines them. */
#include "web.h"

/* The first place in text where name stands, in any case of its ASCII
 * letters; NULL when nowhere. */
const char *find_any_case(const char *text, const char *name)
{
    size_t length = strlen(name);
    for (const char *at = text; *at != '\0'; at++)
        if (_strnicmp(at, name, length) == 0)
            return at;
    return NULL;
}

/* The length of the header, its blank line included; 0 while the blank line
 * has not arrived. */
static int header_length(const char *buf, int count)
{
    for (int i = 0; i + 3 < count; i++)
        if (memcmp(buf + i, "\r\n\r\n", 4) == 0)
            return i + 4;
    return 0;
}

/* The value of the header field name ("Content-Length:") within the first
 * length bytes: the text after the name and its spaces; NULL when no line
 * of the header begins with the name. */
static const char *header_field(const char *buf, int length, const char *name)
{
    int nameLength = (int)strlen(name);
    for (int i = 0; i + 2 + nameLength <= length; i++) {
        if (buf[i] != '\r' || buf[i + 1] != '\n' || _strnicmp(buf + i + 2, name, (size_t)nameLength) != 0)
            continue;
        const char *value = buf + i + 2 + nameLength;
        while (*value == ' ' || *value == '\t')
            value++;
        return value;
    }
    return NULL;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* 1 when the chunked body of length bytes holds its last chunk (size 0) and
 * the blank line after it. Anything malformed counts as not complete: the
 * response is then read until the device closes, as any other. */
static int chunked_body_complete(const char *body, int length)
{
    int at = 0;
    for (;;) {
        long size = 0;
        int digits = 0;
        for (; at < length && hex_digit(body[at]) >= 0; at++, digits++) {
            size = size * 16 + hex_digit(body[at]);
            if (size > RESPONSE_BUFFER_SIZE)
                return 0; /* more than could ever be kept */
        }
        while (at < length && body[at] != '\n') /* chunk extensions, then CR LF */
            at++;
        if (digits == 0 || at >= length)
            return 0;
        at++;
        if (size == 0) /* trailer lines, if any, end with a blank line */
            return (at + 1 < length && body[at] == '\r' && body[at + 1] == '\n') ||
                   header_length(body + at - 2, length - at + 2) > 0;
        at += (int)size + 2;
        if (at > length)
            return 0;
    }
}

/* 1 when the count bytes of buf (NUL-terminated) are a whole response by
 * what its header says, from a server that keeps the connection open. A
 * server that says it closes (Connection: close) is read to its close, as
 * before: the side that closes first keeps the port in TIME_WAIT, and the
 * device's next request should find 23456 free again. */
int http_response_complete(const char *buf, int count)
{
    int header = header_length(buf, count);
    if (header == 0)
        return 0;
    const char *connection = header_field(buf, header, "Connection:");
    if (connection != NULL && _strnicmp(connection, "close", 5) == 0)
        return 0;
    const char *length = header_field(buf, header, "Content-Length:");
    if (length != NULL && *length >= '0' && *length <= '9')
        return count - header >= strtol(length, NULL, 10);
    const char *encoding = header_field(buf, header, "Transfer-Encoding:");
    if (encoding != NULL && _strnicmp(encoding, "chunked", 7) == 0)
        return chunked_body_complete(buf + header, count - header);
    return 0;
}
