/* Hexadecimal text of raw bytes (MAC addresses). */
#include <gtest/gtest.h>
#include "shell/shell.h"

TEST(Common, BytesToHex)
{
    static const struct {
        unsigned char bytes[6];
        int count;
        const char *want;
    } cases[] = {
        { { 0 }, 0, "" },
        { { 0xFF, 0x0A }, 2, "FF0A" },
        { { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E }, 6, "001A2B3C4D5E" },
    };
    for (const auto &c : cases) {
        char got[13];
        memset(got, 'x', sizeof got);
        bytes_to_hex(c.bytes, got, c.count);
        EXPECT_STREQ(c.want, got);
    }
}

/* The trace switch as a Windows command line gives it: any case, the file
 * name quoted or not, among other words. */
TEST(Common, TraceFileFromCommandLine)
{
    static const struct {
        const char *cmdLine;
        const char *want; /* NULL: no trace asked for */
    } cases[] = {
        { "", NULL },
        { "/trace", NULL },
        { "/trace   ", NULL },
        { "/tracefile x.log", NULL },
        { "x/trace y.log", NULL },
        { "/trace vek.log", "vek.log" },
        { "  /TRACE\tvek.log  /other", "vek.log" },
        { "/other /Trace \"C:\\My Logs\\vek trace.log\" more", "C:\\My Logs\\vek trace.log" },
        { "\"/trace\" quoted.log", "quoted.log" },
    };
    for (const auto &c : cases) {
        char file[64] = "unchanged";
        int found = trace_file_from_command_line(c.cmdLine, file, sizeof file);
        EXPECT_EQ(c.want != NULL, found != 0) << c.cmdLine;
        if (c.want) {
            EXPECT_STREQ(c.want, file) << c.cmdLine;
        }
    }
}
