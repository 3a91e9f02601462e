/* The trace log, open on a file, fed what peers send as the real callers
 * hand it over: responses as http_exchange passes them to trace_data (any
 * bytes, NULs too), requests whose Authorization line carries a response
 * and a client nonce (or responses whose Authentication-Info line carries
 * the server's rspauth and the client nonce), and names from TFTP requests through the listener's
 * formats, one at a time or in floods. The input's first byte asks for a
 * small cap (bit 0; the second byte sets it); then come pieces, each a kind
 * byte, a 16-bit big-endian length and that many bytes.
 * Checked on the closed file: it holds at most the cap; every byte is
 * printable or a line end; every line is the opening one, a stamped one
 * (seconds, thread) or a block's marked line; unless the last line says
 * the cap is reached, the blocks keep their line count; the Authorization
 * line's response and client nonce never appear. */
#include "fuzz_input.h"
#include "shell/shell.h"

#include <string>
#include <string_view>
#include <unistd.h>

#define MAX_PIECES 64
#define SECRET_RESPONSE "6629fae49393a05397450978507c4ef1"
#define SECRET_CNONCE "0a4f113b9f5e2d17"

static const char *const HeaderNames[] = { "Authorization", "AUTHORIZATION", "authorization", "AuThOrIzAtIoN" };
static const char *const InfoNames[] = { "Authentication-Info", "AUTHENTICATION-INFO", "proxy-authentication-info",
                                         "Proxy-Authentication-Info" };

static char LogPath[64];
static size_t MarkedLines; /* block lines the pieces asked for */

static int contains(const char *hay, size_t n, const char *needle)
{
    return memmem(hay, n, needle, strlen(needle)) != NULL;
}

/* The lines trace_data writes after a block's first line: text split at LF,
 * one after a final LF not counted; a line of text (or one and its end) is
 * no block, nothing but line ends nothing. */
static size_t block_lines(const char *text, size_t n)
{
    size_t ends = 0;
    while (ends < n && (text[ends] == '\r' || text[ends] == '\n'))
        ends++;
    const char *lf = (const char *)memchr(text, '\n', n);
    if (ends >= n || !lf || lf == text + n - 1)
        return 0;
    size_t lines = 0;
    for (size_t i = 0; i < n; i++)
        lines += text[i] == '\n';
    return text[n - 1] == '\n' ? lines : lines + 1;
}

static void log_data(const char *text, size_t n)
{
    MarkedLines += block_lines(text, n);
    trace_data(text, (int)n);
}

/* A request with the Authorization line our client writes, or a response
 * with the Authentication-Info line a server answers it with, the piece's
 * bytes (line ends made blanks) around the two secrets; its first byte
 * picks which, the header name's spelling, blanks before the colon, quoted
 * or bare values. */
static void log_request(const uint8_t *piece, size_t n)
{
    unsigned style = n > 0 ? piece[0] : 0;
    std::string_view rest = n > 0 ? std::string_view((const char *)piece + 1, n - 1) : std::string_view();
    std::string parts[3];
    for (size_t i = 0; i < rest.size(); i++)
        parts[i * 3 / rest.size()] += rest[i] == '\r' || rest[i] == '\n' ? ' ' : rest[i];
    const char *quote = (style & 8) ? "" : "\"";
    std::string request;
    if (style & 16) { /* the server's answer to a good password proves it too */
        request = "HTTP/1.1 200 OK\r\n";
        request += InfoNames[style & 3];
        request += (style & 4) ? " :" : ":";
        request += parts[0] + ",rspauth=" + quote + SECRET_RESPONSE + quote + ",";
    } else {
        request = "GET /admin/advanced HTTP/1.1\r\nHost: 198.18.0.2\r\n";
        request += HeaderNames[style & 3];
        request += (style & 4) ? " :" : ":";
        request += " Digest " + parts[0] + ",response=" + quote + SECRET_RESPONSE + quote + ",";
    }
    request += parts[1] + ",cnonce=" + quote + SECRET_CNONCE + quote + parts[2] + "\r\n\r\n";
    log_data(request.data(), request.size());
}

/* A requested name, as the listener's formats take it: up to its NUL. */
static void log_names(const uint8_t *piece, size_t n, int flood)
{
    char *name = fuzz_text(piece, n, n + 1);
    int times = flood ? (n > 0 ? piece[0] % 64 : 0) + 1 : 1;
    for (int i = 0; i < times; i++) {
        trace("%s %s\n", "/vekbeef.bi1", name);
        trace("+++ Bad TFTP RRQ filename %s\n", name);
    }
    free(name);
}

static int is_stamped(const char *line, size_t n)
{
    size_t i = 0;
    while (i < n && line[i] == ' ')
        i++;
    size_t digits = i;
    while (i < n && line[i] >= '0' && line[i] <= '9')
        i++;
    if (i == digits || i + 4 >= n || line[i] != '.')
        return 0;
    for (size_t k = 1; k <= 3; k++)
        if (line[i + k] < '0' || line[i + k] > '9')
            return 0;
    i += 4;
    if (line[i] != ' ')
        return 0;
    while (i < n && line[i] == ' ')
        i++;
    digits = i;
    while (i < n && line[i] >= '0' && line[i] <= '9')
        i++;
    return i > digits && i < n && line[i] == ' ';
}

static std::string read_log(void)
{
    std::string all;
    FILE *f = fopen(LogPath, "rb");
    FUZZ_CHECK(f != NULL);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, n);
    fclose(f);
    return all;
}

/* Whether the input itself could spell secret in the log: a hex run there
 * comes from the input, the first two digits perhaps from an escape
 * ("\x16" and "629f..." read "6629f..."). */
static int input_spells(const uint8_t *data, size_t size, const char *secret)
{
    return memmem(data, size, secret + 2, strlen(secret) - 2) != NULL;
}

/* Whether line, stamped, says the cap is reached. A peer's line may say
 * the same, so only the last line is taken for it. */
static int is_cap_line(const char *line, size_t n, unsigned long cap)
{
    char text[128];
    int t = snprintf(text, sizeof text, " === the trace log reached its cap of %lu bytes; nothing more is written", cap);
    return n > (size_t)t && memcmp(line + n - t, text, (size_t)t) == 0;
}

static void check_log(const std::string &log, unsigned long cap, const uint8_t *data, size_t size)
{
    static const char opening[] = "=== VEK wizard trace, opened ";
    FUZZ_CHECK(log.size() <= cap);
    FUZZ_CHECK(log.compare(0, sizeof opening - 1, opening) == 0);
    FUZZ_CHECK(log.back() == '\n');
    for (unsigned char c : log)
        FUZZ_CHECK(c == '\n' || (c >= 0x20 && c < 0x7f));
    size_t marked = 0, start = log.find('\n') + 1;
    int capped = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        const char *line = log.data() + start;
        size_t n = end - start;
        if (n >= 4 && memcmp(line, "  | ", 4) == 0) {
            marked++;
        } else {
            FUZZ_CHECK(is_stamped(line, n));
            capped = end + 1 == log.size() && is_cap_line(line, n, cap);
        }
        start = end + 1;
    }
    if (!capped)
        FUZZ_CHECK(marked == MarkedLines);
    FUZZ_CHECK(!contains(log.data(), log.size(), SECRET_RESPONSE) || input_spells(data, size, SECRET_RESPONSE));
    FUZZ_CHECK(!contains(log.data(), log.size(), SECRET_CNONCE) || input_spells(data, size, SECRET_CNONCE));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    if (!LogPath[0])
        snprintf(LogPath, sizeof LogPath, "/tmp/vek_fuzz_trace_%d.log", (int)getpid());
    unsigned long cap = (data[0] & 1) ? 1024ul + data[1] * 64ul : TRACE_CAP_BYTES;
    set_trace_log_cap(cap);
    unlink(LogPath);
    char cmdLine[96];
    snprintf(cmdLine, sizeof cmdLine, "/trace %s", LogPath);
    open_trace_log(cmdLine);
    MarkedLines = 0;

    const uint8_t *p = data + 2;
    size_t left = size - 2;
    for (int pieces = 0; left >= 3 && pieces < MAX_PIECES; pieces++) {
        unsigned kind = p[0];
        size_t n = (size_t)(p[1] << 8 | p[2]);
        p += 3;
        left -= 3;
        if (n > left)
            n = left;
        /* on the heap, exactly as long, so ASan sees a read past the end */
        char *piece = (char *)malloc(n > 0 ? n : 1);
        memcpy(piece, p, n);
        switch (kind % 4) {
        case 0:
            log_data(piece, n);
            break;
        case 1:
            log_request((const uint8_t *)piece, n);
            break;
        case 2:
            log_names((const uint8_t *)piece, n, 0);
            break;
        case 3:
            log_names((const uint8_t *)piece, n, 1);
            break;
        }
        free(piece);
        p += n;
        left -= n;
    }
    close_trace_log();
    check_log(read_log(), cap, data, size);
    return 0;
}
