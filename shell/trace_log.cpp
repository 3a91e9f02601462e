/* The diagnostic hooks trace and trace_data. They write nothing unless the
 * user asks for a log for support: "/trace <file>" on the command line (the
 * Linux programs turn their --trace into it) or, for scripts, the file named
 * by VEK_TRACE in the environment. Then every diagnostic goes to that file,
 * a line each, after the seconds since the log was opened and the thread.
 *
 * The log is handed to others and much of its text comes from peers (pages,
 * requested file names), so: control bytes are written as escapes, and no
 * peer text can start a line of its own; an Authorization line keeps its
 * response and client nonce hidden, and an Authentication-Info line its
 * rspauth, since with them and the nonce anyone could try passwords offline; a diagnostic that a flood repeats is counted
 * rather than written each time; and a run adds at most the cap to the file.
 * Any thread may write: one lock keeps lines whole and the counts right. */
#include "shell.h"
#include <stdarg.h>
#include <stdlib.h>
#include <time.h>

#define TRACE_LINE_MAX 1024
#define TRACE_SWITCH "/trace"
#define TRACE_PATH_MAX 260
#define TRACE_STAMP_MAX 32      /* "%5u.%03u %5u ": seconds, thread */
#define TRACE_HEAD_MAX 32       /* a block's "%d bytes:" */
#define TRACE_BLOCK_MARK "  | " /* before each line of a block */
/* The most one byte of text becomes in the log: "\xNN", or an LF and the
 * next line's mark. A hidden value is never longer than its name and "=" at
 * this rate. */
#define TRACE_BYTE_OUT_MAX 5
#define TRACE_HIDDEN "(hidden)"
/* Of one format, the first lines of a window are written and the rest only
 * counted; the count is written when a later line of any kind finds the
 * window over, and when the log closes. */
#define TRACE_REPEAT_WINDOW_MS 1000
#define TRACE_REPEATS_WRITTEN 20
#define TRACE_FORMATS_KEPT 64   /* the program has fewer formats than this */
#define TRACE_FORMAT_MAX 128
#define TRACE_LAST_LINE_MAX 128 /* kept free for the line that says the cap is reached */
#define TRACE_CAP_MIN 1024
#define TRACE_EXIT_LOCK_TRIES 200 /* 1 ms apart */

/* A text put together for one write; nothing goes past its capacity. */
typedef struct {
    char *text;
    size_t length;
    size_t cap;
} TraceText;

/* One format's lines in its current window. */
typedef struct {
    char format[TRACE_FORMAT_MAX];
    DWORD window_start;
    unsigned written;      /* lines written in the window */
    unsigned long counted; /* lines not written and not yet reported */
} TraceRepeat;

static LONG volatile TraceOpen; /* TraceFile is set; read without the lock */
static LONG volatile TraceBusy; /* the lock over all below */
static FILE *TraceFile;
static DWORD TraceStart;
static unsigned long TraceCap = TRACE_CAP_BYTES;
static unsigned long TraceWritten; /* by this run */
static int TraceFull;
static int TraceExitHooked;
static TraceRepeat TraceRepeats[TRACE_FORMATS_KEPT];
static int TraceRepeatCount;

static int is_blank(char c) { return c == ' ' || c == '\t'; }

/* Copies one command-line word from p into out (quotes taken off); returns
 * where the word ends. */
static const char *take_word(const char *p, char *out, int cap)
{
    int n = 0;
    int quoted = 0;
    for (; *p && (quoted || !is_blank(*p)); p++) {
        if (*p == '"')
            quoted = !quoted;
        else if (n < cap - 1)
            out[n++] = *p;
    }
    if (cap > 0)
        out[n] = '\0';
    return p;
}

/* The file after "/trace" (any case) on a command line; 1 when there is one. */
int trace_file_from_command_line(const char *cmdLine, char *file, int cap)
{
    char word[TRACE_PATH_MAX];
    const char *p = cmdLine ? cmdLine : "";
    for (;;) {
        while (is_blank(*p))
            p++;
        if (!*p)
            return 0;
        p = take_word(p, word, sizeof word);
        if (_stricmp(word, TRACE_SWITCH) != 0)
            continue;
        while (is_blank(*p))
            p++;
        take_word(p, file, cap);
        return file[0] != '\0';
    }
}

static void lock_trace(void)
{
    while (InterlockedCompareExchange(&TraceBusy, 1, 0) != 0)
        Sleep(0);
}

static void unlock_trace(void) { InterlockedExchange(&TraceBusy, 0); }

static void put_bytes(TraceText *t, const char *bytes, size_t n)
{
    if (n > t->cap - t->length)
        n = t->cap - t->length;
    memcpy(t->text + t->length, bytes, n);
    t->length += n;
}

static void put_text(TraceText *t, const char *text) { put_bytes(t, text, strlen(text)); }

/* Printable ASCII as it is, a backslash doubled (so an escape is never the
 * peer's own text), every other byte as an escape. */
static void put_escaped(TraceText *t, const char *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)bytes[i];
        char escape[8];
        if (c == '\\')
            put_bytes(t, "\\\\", 2);
        else if (c >= 0x20 && c < 0x7f)
            put_bytes(t, bytes + i, 1);
        else if (c == '\r')
            put_bytes(t, "\\r", 2);
        else if (c == '\n')
            put_bytes(t, "\\n", 2);
        else if (c == '\t')
            put_bytes(t, "\\t", 2);
        else
            put_bytes(t, escape, (size_t)snprintf(escape, sizeof escape, "\\x%02x", c));
    }
}

/* Under the lock: the seconds since the log was opened and the thread. */
static void put_stamp(TraceText *t)
{
    char stamp[TRACE_STAMP_MAX];
    DWORD ms = timeGetTime() - TraceStart;
    int n = snprintf(stamp, sizeof stamp, "%5u.%03u %5u ", (unsigned)(ms / 1000), (unsigned)(ms % 1000),
                     (unsigned)GetCurrentThreadId());
    put_bytes(t, stamp, n < (int)sizeof stamp ? (size_t)n : sizeof stamp - 1);
}

/* The header lines that carry a proof of the password: a client's answer
 * (a scheme's name, then its parameters) and a server's answer to it (the
 * parameters at once). */
static const struct {
    const char *name;
    int has_scheme;
} kSecretHeaders[] = {
    { "Authorization", 1 },
    { "Proxy-Authorization", 1 },
    { "Authentication-Info", 0 },
    { "Proxy-Authentication-Info", 0 },
};

/* The length of such a header's name and its colon (any case, blanks
 * allowed before the colon) at the start of line, with whether a scheme
 * follows; 0 when the line is another. */
static size_t secret_header_length(const char *line, size_t length, int *hasScheme)
{
    for (size_t i = 0; i < sizeof kSecretHeaders / sizeof kSecretHeaders[0]; i++) {
        size_t n = strlen(kSecretHeaders[i].name);
        if (length < n || _strnicmp(line, kSecretHeaders[i].name, n) != 0)
            continue;
        while (n < length && is_blank(line[n]))
            n++;
        if (n < length && line[n] == ':') {
            *hasScheme = kSecretHeaders[i].has_scheme;
            return n + 1;
        }
    }
    return 0;
}

/* Where the parameter value at p ends: a quoted text with its backslash
 * escapes (an unclosed one runs to the end of the line), or a token; and
 * whatever is glued to either, up to the next blank or comma, with it. */
static size_t value_end(const char *line, size_t p, size_t length)
{
    if (p < length && line[p] == '"') {
        for (p++; p < length && line[p] != '"'; p++)
            if (line[p] == '\\')
                p++;
        p = p < length ? p + 1 : length;
    }
    while (p < length && line[p] != ',' && !is_blank(line[p]))
        p++;
    return p;
}

/* At p, where a parameter name may begin (after a blank, a comma or the
 * header's colon): the length of "response=", "rspauth=" or "cnonce=" (any
 * case, blanks around the "="), 0 when none is there. The quotes of the
 * other values are not followed:
 * what the device chose (a realm, a nonce) may hold a stray quote, and it
 * must not make a secret look like the inside of another value. At worst a
 * piece of such a value is hidden too; and should a stray quote end a hidden
 * value just where a secret's own quote begins, the secret is glued to it
 * and hidden with it. */
static size_t secret_parameter_at(const char *line, size_t p, size_t length)
{
    static const char *const names[] = { "response", "rspauth", "cnonce" };
    if (p == 0 || (!is_blank(line[p - 1]) && line[p - 1] != ',' && line[p - 1] != ':'))
        return 0;
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        size_t q = strlen(names[i]);
        if (length - p < q || _strnicmp(line + p, names[i], q) != 0)
            continue;
        for (q += p; q < length && is_blank(line[q]);)
            q++;
        if (q == length || line[q] != '=')
            continue;
        for (q++; q < length && is_blank(line[q]);)
            q++;
        return q - p;
    }
    return 0;
}

/* The Digest parameters from p on, as they are but the values of response,
 * rspauth and cnonce. */
static void put_digest_parameters(TraceText *t, const char *line, size_t p, size_t length)
{
    size_t copied = p;
    while (p < length) {
        size_t lead = secret_parameter_at(line, p, length);
        if (lead == 0) {
            p++;
            continue;
        }
        size_t value = p + lead;
        put_escaped(t, line + copied, value - copied);
        put_text(t, value < length && line[value] == '"' ? "\"" TRACE_HIDDEN "\"" : TRACE_HIDDEN);
        p = copied = value_end(line, value, length);
    }
    put_escaped(t, line + copied, length - copied);
}

/* One line's text as the log shows it: escaped, and an Authorization or
 * Authentication-Info line with what would let one test password guesses
 * hidden: of Digest the response, the server's rspauth and the client
 * nonce, of any other scheme (Basic carries the password itself) all that
 * follows the scheme's name. */
static void put_line_text(TraceText *t, const char *line, size_t length)
{
    int hasScheme = 0;
    size_t p = secret_header_length(line, length, &hasScheme);
    if (p == 0) {
        put_escaped(t, line, length);
        return;
    }
    if (!hasScheme) {
        put_escaped(t, line, p);
        put_digest_parameters(t, line, p, length);
        return;
    }
    while (p < length && is_blank(line[p]))
        p++;
    size_t scheme = p;
    while (p < length && !is_blank(line[p]))
        p++;
    put_escaped(t, line, p);
    if (p - scheme == 6 && _strnicmp(line + scheme, "Digest", 6) == 0)
        put_digest_parameters(t, line, p, length);
    else if (p < length)
        put_text(t, " " TRACE_HIDDEN);
}

/* Under the lock: the line that says the run has written all it may. */
static void write_cap_line(void)
{
    char line[TRACE_LAST_LINE_MAX];
    char text[TRACE_LAST_LINE_MAX];
    TraceText t = { line, 0, sizeof line - 1 };
    put_stamp(&t);
    snprintf(text, sizeof text, "=== the trace log reached its cap of %lu bytes; nothing more is written",
             TraceCap);
    put_text(&t, text);
    line[t.length++] = '\n';
    fwrite(line, 1, t.length, TraceFile);
    fflush(TraceFile);
    TraceWritten += t.length;
    TraceFull = 1;
}

/* Under the lock: text in one write, unless it would take the run past its
 * cap; then the line that says so, and nothing more. The room for that line
 * is always kept, so the file grows by at most the cap. */
static void write_out(const char *text, size_t length)
{
    if (TraceFull)
        return;
    if (length > TraceCap - TRACE_LAST_LINE_MAX - TraceWritten) {
        write_cap_line();
        return;
    }
    fwrite(text, 1, length, TraceFile);
    fflush(TraceFile);
    TraceWritten += (unsigned long)length;
}

/* Room for length bytes of text as the log shows them, with the stamp, a
 * block's first line and the final LF; 0 when there is none. */
static int start_text(TraceText *t, size_t length)
{
    if (length > ((size_t)-1 - TRACE_STAMP_MAX - TRACE_HEAD_MAX - 1) / TRACE_BYTE_OUT_MAX - 1)
        return 0;
    t->cap = TRACE_STAMP_MAX + TRACE_HEAD_MAX + (length + 1) * TRACE_BYTE_OUT_MAX;
    t->text = (char *)malloc(t->cap + 1);
    t->length = 0;
    return t->text != NULL;
}

static void finish_text(TraceText *t)
{
    t->text[t->length++] = '\n';
    write_out(t->text, t->length);
    free(t->text);
}

/* Under the lock: one line, stamped. */
static void write_line(const char *text, size_t length)
{
    TraceText t;
    if (!start_text(&t, length))
        return;
    put_stamp(&t);
    put_line_text(&t, text, length);
    finish_text(&t);
}

/* Under the lock: a block, in one write so no other thread's line lands
 * inside it: a stamped line with its length, then its lines (split at LF, a
 * CR before the LF taken as part of the line end), each after the mark. */
static void write_block(const char *text, int length)
{
    TraceText t;
    char head[TRACE_HEAD_MAX];
    if (!start_text(&t, (size_t)length))
        return;
    put_stamp(&t);
    snprintf(head, sizeof head, "%d bytes:", length);
    put_text(&t, head);
    size_t start = 0, end = (size_t)length;
    while (start < end) {
        const char *lf = (const char *)memchr(text + start, '\n', end - start);
        size_t lineEnd = lf ? (size_t)(lf - text) : end;
        size_t next = lf ? lineEnd + 1 : end;
        if (lf && lineEnd > start && text[lineEnd - 1] == '\r')
            lineEnd--;
        put_bytes(&t, "\n" TRACE_BLOCK_MARK, sizeof "\n" TRACE_BLOCK_MARK - 1);
        put_line_text(&t, text + start, lineEnd - start);
        start = next;
    }
    finish_text(&t);
}

/* Under the lock: "... and N more like this since S: FORMAT" for r's lines
 * not written, S the seconds of the window's start. */
static void write_count(TraceRepeat *r)
{
    char text[TRACE_FORMAT_MAX + 96];
    int n = (int)strlen(r->format);
    while (n > 0 && (r->format[n - 1] == '\n' || r->format[n - 1] == '\r'))
        n--;
    DWORD since = r->window_start - TraceStart;
    snprintf(text, sizeof text, "... and %lu more like this since %u.%03u: %.*s", r->counted,
             (unsigned)(since / 1000), (unsigned)(since % 1000), n, r->format);
    write_line(text, strlen(text));
    r->counted = 0;
}

/* Under the lock: the counts of windows that are over, before the next line. */
static void write_ended_counts(DWORD now)
{
    for (int i = 0; i < TraceRepeatCount; i++)
        if (TraceRepeats[i].counted && now - TraceRepeats[i].window_start >= TRACE_REPEAT_WINDOW_MS)
            write_count(&TraceRepeats[i]);
}

/* Under the lock: format's record, made at its first line; NULL when all
 * are taken (its lines are then all written, within the cap). */
static TraceRepeat *repeat_of(const char *format, DWORD now)
{
    for (int i = 0; i < TraceRepeatCount; i++)
        if (strncmp(TraceRepeats[i].format, format, sizeof TraceRepeats[i].format - 1) == 0)
            return &TraceRepeats[i];
    if (TraceRepeatCount == TRACE_FORMATS_KEPT)
        return NULL;
    TraceRepeat *r = &TraceRepeats[TraceRepeatCount++];
    snprintf(r->format, sizeof r->format, "%s", format);
    r->window_start = now;
    r->written = 0;
    r->counted = 0;
    return r;
}

/* Under the lock: 1 when a line of format is written now, 0 when it is
 * only counted. */
static int take_line_of(const char *format)
{
    DWORD now = timeGetTime();
    write_ended_counts(now);
    TraceRepeat *r = repeat_of(format, now);
    if (!r)
        return 1;
    if (now - r->window_start >= TRACE_REPEAT_WINDOW_MS) {
        r->window_start = now;
        r->written = 0;
    }
    if (r->written < TRACE_REPEATS_WRITTEN) {
        r->written++;
        return 1;
    }
    r->counted++;
    return 0;
}

/* Under the lock: the counts still open written, the file closed. */
static void close_locked(void)
{
    if (!TraceFile)
        return;
    InterlockedExchange(&TraceOpen, 0);
    for (int i = 0; i < TraceRepeatCount; i++)
        if (TraceRepeats[i].counted)
            write_count(&TraceRepeats[i]);
    fclose(TraceFile);
    TraceFile = NULL;
}

/* Writes the counts still open and closes the log; a later trace writes
 * nothing. */
void close_trace_log(void)
{
    lock_trace();
    close_locked();
    unlock_trace();
}

/* At exit, from whichever thread ends the process: another thread may be
 * writing a line, and stays alive meanwhile, so the lock comes soon; but the
 * end is never held up for long. */
static void close_trace_log_at_exit(void)
{
    for (int i = 0; i < TRACE_EXIT_LOCK_TRIES; i++) {
        if (InterlockedCompareExchange(&TraceBusy, 1, 0) == 0) {
            close_locked();
            unlock_trace();
            return;
        }
        Sleep(1);
    }
}

void set_trace_log_cap(unsigned long bytes)
{
    lock_trace();
    TraceCap = bytes < TRACE_CAP_MIN ? TRACE_CAP_MIN : bytes;
    unlock_trace();
}

/* Opens the log the command line or the environment asks for, appending to
 * what earlier runs wrote (a log already open is closed first). A log that
 * cannot be opened is said, and the run goes on without it. */
void open_trace_log(const char *cmdLine)
{
    char file[TRACE_PATH_MAX];
    const char *fromEnvironment = getenv("VEK_TRACE");
    if (!trace_file_from_command_line(cmdLine, file, sizeof file)) {
        if (!fromEnvironment || !*fromEnvironment)
            return;
        snprintf(file, sizeof file, "%s", fromEnvironment);
    }
    close_trace_log();
    FILE *f = fopen(file, "a");
    if (!f) {
        char text[TRACE_PATH_MAX + 64];
        snprintf(text, sizeof text, "Cannot write the trace log %s", file);
        show_error(text);
        return;
    }
    char opened[32] = "";
    char header[128];
    time_t now = time(NULL);
    strftime(opened, sizeof opened, "%Y-%m-%d %H:%M:%S", localtime(&now));
    int n = snprintf(header, sizeof header,
                     "=== VEK wizard trace, opened %s; seconds since then, thread, diagnostic\n", opened);
    lock_trace();
    TraceFile = f;
    TraceStart = timeGetTime();
    TraceWritten = 0;
    TraceFull = 0;
    TraceRepeatCount = 0;
    write_out(header, n < (int)sizeof header ? (size_t)n : sizeof header - 1);
    if (!TraceExitHooked)
        TraceExitHooked = atexit(close_trace_log_at_exit) == 0;
    unlock_trace();
    InterlockedExchange(&TraceOpen, 1);
}

/* How many line ends (CR, LF) format ends with: the caller's own, which the
 * log does not show as escapes. */
static int format_line_ends(const char *format)
{
    int n = (int)strlen(format);
    int ends = 0;
    while (ends < n && (format[n - 1 - ends] == '\n' || format[n - 1 - ends] == '\r'))
        ends++;
    return ends;
}

void trace(const char *format, ...)
{
    if (!InterlockedCompareExchange(&TraceOpen, 0, 0))
        return;
    lock_trace();
    if (TraceFile && take_line_of(format)) {
        char line[TRACE_LINE_MAX];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        int length = (int)strlen(line);
        for (int ends = format_line_ends(format); ends > 0 && length > 0; ends--) {
            if (line[length - 1] != '\n' && line[length - 1] != '\r')
                break;
            length--;
        }
        write_line(line, (size_t)length);
    }
    unlock_trace();
}

/* A block of text (an HTTP request or response): a line that says how long
 * it is, then its lines, each marked with "| ". Text of one line (or one
 * line and its end) is written as a line of its own; nothing but line ends,
 * not at all. */
void trace_data(const char *text, int length)
{
    if (!InterlockedCompareExchange(&TraceOpen, 0, 0) || !text || length <= 0)
        return;
    int ends = 0;
    while (ends < length && (text[ends] == '\r' || text[ends] == '\n'))
        ends++;
    if (ends >= length)
        return;
    const char *lf = (const char *)memchr(text, '\n', (size_t)length);
    int block = lf && lf != text + length - 1;
    lock_trace();
    if (TraceFile) {
        write_ended_counts(timeGetTime());
        if (block) {
            write_block(text, length);
        } else {
            int n = length;
            while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
                n--;
            write_line(text, (size_t)n);
        }
    }
    unlock_trace();
}
