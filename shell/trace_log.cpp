/* The diagnostic hooks trace and trace_data. They write nothing unless the
 * user asks for a log for support: "/trace <file>" on the command line (the
 * Linux programs turn their --trace into it) or, for scripts, the file named
 * by VEK_TRACE in the environment. Then every diagnostic goes to that file,
 * a line each, after the seconds since the log was opened and the thread. */
#include "shell.h"
#include <stdarg.h>
#include <stdlib.h>
#include <time.h>

#define TRACE_LINE_MAX 1024
#define TRACE_SWITCH "/trace"
#define TRACE_PATH_MAX 260
#define TRACE_BLOCK_HEAD_MAX 64 /* "%5u.%03u %5u %d bytes:\n" */
#define TRACE_BLOCK_BYTE_MAX 5  /* an LF and the next line's "  | " */

static FILE *TraceFile;
static DWORD TraceStart;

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

/* Opens the log the command line or the environment asks for, appending to
 * what earlier runs wrote. A log that cannot be opened is said, and the run
 * goes on without it. */
void open_trace_log(const char *cmdLine)
{
    char file[TRACE_PATH_MAX];
    const char *fromEnvironment = getenv("VEK_TRACE");
    if (!trace_file_from_command_line(cmdLine, file, sizeof file)) {
        if (!fromEnvironment || !*fromEnvironment)
            return;
        snprintf(file, sizeof file, "%s", fromEnvironment);
    }
    TraceFile = fopen(file, "a");
    if (!TraceFile) {
        char text[TRACE_PATH_MAX + 64];
        snprintf(text, sizeof text, "Cannot write the trace log %s", file);
        show_error(text);
        return;
    }
    TraceStart = timeGetTime();
    char opened[32] = "";
    time_t now = time(NULL);
    strftime(opened, sizeof opened, "%Y-%m-%d %H:%M:%S", localtime(&now));
    fprintf(TraceFile, "=== VEK wizard trace, opened %s; seconds since then, thread, diagnostic\n", opened);
    fflush(TraceFile);
}

static void write_trace_line(const char *text, int length)
{
    DWORD ms = timeGetTime() - TraceStart;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    fprintf(TraceFile, "%5u.%03u %5u %.*s\n", (unsigned)(ms / 1000), (unsigned)(ms % 1000),
            (unsigned)GetCurrentThreadId(), length, text);
    fflush(TraceFile);
}

void trace(const char *format, ...)
{
    if (!TraceFile)
        return;
    char line[TRACE_LINE_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    write_trace_line(line, (int)strlen(line));
}

/* A block of text (an HTTP request or response): a line that says how long
 * it is, then its lines, each marked with "| ", CR LF as line ends. The
 * block goes out in one write, so no other thread's line lands inside it;
 * its buffer is sized for the worst case, a text of LFs only, where each LF
 * brings the next line's mark: five bytes for one. */
void trace_data(const char *text, int length)
{
    int ends = 0;
    while (ends < length && (text[ends] == '\r' || text[ends] == '\n'))
        ends++;
    if (!TraceFile || ends >= length)
        return; /* nothing but line ends */
    const char *nl = (const char *)memchr(text, '\n', (size_t)length);
    if (!nl || nl == text + length - 1) {
        write_trace_line(text, length);
        return;
    }
    char *block = (char *)malloc(TRACE_BLOCK_HEAD_MAX + (size_t)length * TRACE_BLOCK_BYTE_MAX + 1);
    if (!block)
        return;
    DWORD ms = timeGetTime() - TraceStart;
    int n = snprintf(block, TRACE_BLOCK_HEAD_MAX, "%5u.%03u %5u %d bytes:\n", (unsigned)(ms / 1000),
                     (unsigned)(ms % 1000), (unsigned)GetCurrentThreadId(), length);
    int lineStart = 1;
    for (int i = 0; i < length; i++) {
        if (lineStart) {
            memcpy(block + n, "  | ", 4);
            n += 4;
            lineStart = 0;
        }
        if (text[i] == '\r')
            continue;
        block[n++] = text[i];
        lineStart = text[i] == '\n';
    }
    if (!lineStart)
        block[n++] = '\n';
    fwrite(block, 1, (size_t)n, TraceFile);
    fflush(TraceFile);
    free(block);
}

/* Closes the log; a later trace writes nothing. */
void close_trace_log(void)
{
    if (TraceFile)
        fclose(TraceFile);
    TraceFile = NULL;
}
