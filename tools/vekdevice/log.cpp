/* The event log: one line per event, written and flushed under one lock so
 * lines from the web and TFTP threads never interleave. */
#include "device.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static std::mutex LogLock;
static FILE *LogFile;
static FILE *RawLogFile;

static FILE *open_or_die(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "a");
    if (!f) {
        fprintf(stderr, "vekdevice: cannot open %s\n", path.c_str());
        exit(2);
    }
    return f;
}

void open_logs()
{
    LogFile = Cfg.log_path.empty() ? stderr : open_or_die(Cfg.log_path);
    if (!Cfg.raw_log_path.empty())
        RawLogFile = open_or_die(Cfg.raw_log_path);
}

void log_line(const char *fmt, ...)
{
    std::lock_guard<std::mutex> hold(LogLock);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(LogFile, fmt, ap);
    va_end(ap);
    fputc('\n', LogFile);
    fflush(LogFile);
}

/* Printable ASCII stays as it is; quote, backslash and everything else become
 * \xNN, so a test can turn a line back into the exact bytes. */
std::string escape_text(const std::string &s)
{
    std::string out;
    char hex[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += (char)c;
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

void log_raw_request(const std::string &bytes)
{
    if (!RawLogFile)
        return;
    std::lock_guard<std::mutex> hold(LogLock);
    fprintf(RawLogFile, "%s\n", escape_text(bytes).c_str());
    fflush(RawLogFile);
}

std::string to_hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
