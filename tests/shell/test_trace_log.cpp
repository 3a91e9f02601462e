/* The trace log for support, written to a real file: a block of text stays
 * inside its buffer whatever its lines. */
#include "platform.h"
#include "test_hooks.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/shell.h"

class TraceLog : public ::testing::Test {
protected:
    std::string path;

    void SetUp() override
    {
        char name[] = "/tmp/vektraceXXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        reopen();
    }

    void TearDown() override
    {
        close_trace_log();
        vek_test_set_clock_scale(1);
        unlink(path.c_str());
    }

    /* A fresh, empty log. */
    void reopen()
    {
        close_trace_log();
        FILE *f = fopen(path.c_str(), "wb");
        if (f)
            fclose(f);
        open_trace_log(("/trace " + path).c_str());
    }

    /* The whole file, once closed (which writes what is still counted). */
    std::string contents()
    {
        close_trace_log();
        std::string all;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return all;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            all.append(buf, n);
        fclose(f);
        return all;
    }

    /* The lines after the opening one, each less its seconds and thread. */
    std::vector<std::string> texts()
    {
        static const std::regex stamped("^ *\\d+\\.\\d{3} +\\d+ (.*)$");
        std::string all = contents();
        std::vector<std::string> out;
        size_t start = all.find('\n');
        while (start != std::string::npos && start + 1 < all.size()) {
            size_t end = all.find('\n', start + 1);
            std::string line = all.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
            std::smatch m;
            out.push_back(std::regex_match(line, m, stamped) ? m[1].str() : line);
            start = end;
        }
        return out;
    }
};

static std::vector<std::string> block_lines(const std::string &text, std::vector<std::string> lines)
{
    lines.insert(lines.begin(), std::to_string(text.size()) + " bytes:");
    return lines;
}

/* Each LF adds a line mark of four bytes to a byte of its own: a page of
 * blank lines is five times as long in the log. */
TEST_F(TraceLog, PageOfBlankLinesStaysInItsBlock)
{
    std::string page = "HTTP/1.1 200 OK\r\n\r\n" + std::string(60, '\n') + "<html>" + std::string(60, '\n') + "</html>";
    trace_data(page.data(), (int)page.size());

    std::vector<std::string> want = { "  | HTTP/1.1 200 OK", "  | " };
    want.insert(want.end(), 60, "  | ");
    want.push_back("  | <html>");
    want.insert(want.end(), 59, "  | ");
    want.push_back("  | </html>");
    EXPECT_EQ(block_lines(page, want), texts());
}
