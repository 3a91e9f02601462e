/* The trace log for support, written to a real file: a block of text stays
 * inside its buffer whatever its lines, text from a peer cannot forge a line,
 * the Digest response never reaches the file, repeated diagnostics are
 * counted and the file stops growing at its cap. */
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
        set_trace_log_cap(TRACE_CAP_BYTES);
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

/* Every byte of the file is printable ASCII or a line end. */
static void expect_only_printable(const std::string &log)
{
    for (size_t i = 0; i < log.size(); i++) {
        unsigned char c = (unsigned char)log[i];
        if (c != '\n' && (c < 0x20 || c > 0x7e)) {
            ADD_FAILURE() << "byte " << (int)c << " at " << i;
            return;
        }
    }
}

/* A literal's bytes, NULs included. */
#define BYTES(literal) std::string(literal, sizeof literal - 1)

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

/* A peer's CR, LF and other control bytes are written as escapes, so the
 * text cannot start a line of its own; the caller's own line end is no
 * escape, and a block keeps its lines, split at LF with CR LF as one end. */
TEST_F(TraceLog, ControlBytesAreEscaped)
{
    static const struct {
        const char *format;
        const char *arg;
        const char *want;
    } lines[] = {
        { "+++ Bad TFTP RRQ filename %s\n", "x\r\n    0.001 12345 +++ using 7f000001",
          "+++ Bad TFTP RRQ filename x\\r\\n    0.001 12345 +++ using 7f000001" },
        { "%s\n", "tab\tesc\x1b[2Jdel\x7f" "e\xe9 back\\slash", "tab\\tesc\\x1b[2Jdel\\x7fe\\xe9 back\\\\slash" },
        { "%s\r\n\n", "the caller's line end", "the caller's line end" },
        { "+++ Bad TFTP RRQ filename %s\n", "the peer's\r\n", "+++ Bad TFTP RRQ filename the peer's\\r\\n" },
        { "%s", "a lone\rCR", "a lone\\rCR" },
    };
    for (const auto &c : lines) {
        SCOPED_TRACE(c.want);
        reopen();
        trace(c.format, c.arg);
        EXPECT_EQ(std::vector<std::string>{ c.want }, texts());
    }

    static const struct {
        std::string text;
        std::vector<std::string> want; /* a block: after its "n bytes:" line */
        bool block;
    } data[] = {
        { BYTES("GET / HTTP/1.1\r\nX-Name: a\rb\0c\x01\r\n\r\n"),
          { "  | GET / HTTP/1.1", "  | X-Name: a\\rb\\x00c\\x01", "  | " }, true },
        { "HTTP/1.1 200 OK\n\n<b>\xff</b>", { "  | HTTP/1.1 200 OK", "  | ", "  | <b>\\xff</b>" }, true },
        { "one line\rwith CR\r\n", { "one line\\rwith CR" }, false },
    };
    for (const auto &c : data) {
        SCOPED_TRACE(c.want.back());
        reopen();
        trace_data(c.text.data(), (int)c.text.size());
        EXPECT_EQ(c.block ? block_lines(c.text, c.want) : c.want, texts());
    }

    reopen();
    trace("+++ Bad TFTP RRQ filename %s\n", "\x01\x02\r\n\x1b\x7f\x80\xff");
    std::string peer;
    for (int c = 0; c < 256; c++)
        peer += (char)c;
    trace_data(peer.data(), (int)peer.size());
    expect_only_printable(contents());
}

/* The Authorization line of a request is written with its response and
 * client nonce hidden: with them and the nonce, anyone holding the log could
 * try passwords offline. The header name is matched in any case; a scheme
 * other than Digest is hidden whole. */
TEST_F(TraceLog, AuthorizationValuesAreHidden)
{
    static const struct {
        const char *line;
        const char *want;
    } cases[] = {
        { "Authorization: Digest username=\"admin\", realm=\"VEK Admin\", nonce=\"dcd98b7102dd2f0e\", "
          "uri=\"/admin/advanced\", algorithm=MD5, response=\"6629fae49393a05397450978507c4ef1\", qop=auth, "
          "nc=00000001, cnonce=\"0a4f113b\"",
          "Authorization: Digest username=\"admin\", realm=\"VEK Admin\", nonce=\"dcd98b7102dd2f0e\", "
          "uri=\"/admin/advanced\", algorithm=MD5, response=\"(hidden)\", qop=auth, nc=00000001, "
          "cnonce=\"(hidden)\"" },
        { "authorization: DIGEST cnonce=0a4f113b,RESPONSE=6629fae49393a05397450978507c4ef1,nc=1",
          "authorization: DIGEST cnonce=(hidden),RESPONSE=(hidden),nc=1" },
        { "AUTHORIZATION:Digest  Response = \"6629fae4\\\"9393a053\" , nonce=\"n\"",
          "AUTHORIZATION:Digest  Response = \"(hidden)\" , nonce=\"n\"" },
        { "Authorization: Digest nonce=\"n\", response=\"6629fae49393a05397450978507c4ef1",
          "Authorization: Digest nonce=\"n\", response=\"(hidden)\"" },
        /* a realm the device chose, with stray quotes: more may be hidden, never less */
        { "Authorization: Digest realm=\"a\"b\", nonce=\"n\", response=\"6629fae49393a05397450978507c4ef1\", "
          "cnonce=\"0a4f113b\"",
          "Authorization: Digest realm=\"a\"b\", nonce=\"n\", response=\"(hidden)\", cnonce=\"(hidden)\"" },
        { "Authorization: Digest realm=\"a, response=\", response=\"6629fae49393a05397450978507c4ef1\", "
          "cnonce=\"0a4f113b\"",
          "Authorization: Digest realm=\"a, response=\"(hidden)\", cnonce=\"(hidden)\"" },
        { "Authorization: Basic YWRtaW46c2VjcmV0", "Authorization: Basic (hidden)" },
        /* a server's proof that it knows the password tests guesses just as well */
        { "Authentication-Info: rspauth=\"6629fae49393a05397450978507c4ef1\", cnonce=\"0a4f113b\", nc=00000001, "
          "qop=auth",
          "Authentication-Info: rspauth=\"(hidden)\", cnonce=\"(hidden)\", nc=00000001, qop=auth" },
        { "proxy-authentication-info:rspauth=6629fae49393a05397450978507c4ef1",
          "proxy-authentication-info:rspauth=(hidden)" },
        { "Proxy-Authorization: Digest response=\"6629fae49393a05397450978507c4ef1\"",
          "Proxy-Authorization: Digest response=\"(hidden)\"" },
        { "X-Authorization-Note: response=\"keep\"", "X-Authorization-Note: response=\"keep\"" },
        { "WWW-Authenticate: Digest realm=\"VEK Admin\", nonce=\"cnonce\"",
          "WWW-Authenticate: Digest realm=\"VEK Admin\", nonce=\"cnonce\"" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        reopen();
        std::string request = std::string("GET /admin/advanced HTTP/1.1\r\n") + c.line + "\r\nHost: 198.18.0.2\r\n\r\n";
        trace_data(request.data(), (int)request.size());
        std::vector<std::string> got = texts();
        ASSERT_EQ(5u, got.size());
        EXPECT_EQ(std::string("  | ") + c.want, got[2]);
        std::string log = contents();
        EXPECT_EQ(std::string::npos, log.find("6629fae4"));
        EXPECT_EQ(std::string::npos, log.find("0a4f113b"));
        EXPECT_EQ(std::string::npos, log.find("YWRtaW46c2VjcmV0"));
    }
}

/* The count in "... and N more like this since S: FORMAT", 0 when line is
 * not one. */
static unsigned long more_like(const std::string &line, const char *format)
{
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("\\.\\.\\. and (\\d+) more like this since \\d+\\.\\d{3}: (.*)")) ||
        m[2].str() != format)
        return 0;
    return strtoul(m[1].str().c_str(), NULL, 10);
}

/* A flood of refused requests (each gives two lines, one after the other)
 * writes a few of each and counts the rest; the count is written when a line
 * of the same kind comes after the flood's second, or when the log closes. */
TEST_F(TraceLog, RepeatsAreCountedNotWritten)
{
    vek_test_set_clock_scale(1e-9); /* the clock stands still but where it is set */
    vek_test_set_clock(0xFFFFFF00u); /* and wraps in the middle */
    reopen();
    const int flood = 5000;
    for (int i = 0; i < flood; i++) {
        trace("%s %s\n", "/vekbeef.bi1", "/wrong");
        trace("+++ Bad TFTP RRQ filename %s\n", "/wrong");
    }
    trace("Client IP = %x\n", 0x7f000001u);
    vek_test_set_clock(0x00001000u);
    trace("+++ Bad TFTP RRQ filename %s\n", "/late");
    for (int i = 0; i < 3; i++)
        trace("HTTP %x:%u to %x:%u", 0x7f000001u, 23456u, 0x7f000002u, 80u);

    std::vector<std::string> got = texts();
    EXPECT_LT(got.size(), 100u);
    unsigned long pairs = 0, bad = 0, pairsCounted = 0, badCounted = 0;
    size_t late = got.size(), badCountAt = got.size();
    for (size_t i = 0; i < got.size(); i++) {
        pairs += got[i] == "/vekbeef.bi1 /wrong";
        bad += got[i] == "+++ Bad TFTP RRQ filename /wrong";
        pairsCounted += more_like(got[i], "%s %s");
        if (more_like(got[i], "+++ Bad TFTP RRQ filename %s")) {
            badCounted += more_like(got[i], "+++ Bad TFTP RRQ filename %s");
            badCountAt = i;
        }
        if (got[i] == "+++ Bad TFTP RRQ filename /late")
            late = i;
    }
    EXPECT_EQ((unsigned long)flood, pairs + pairsCounted);
    EXPECT_EQ((unsigned long)flood, bad + badCounted);
    EXPECT_GT(bad, 0u);
    EXPECT_LT(badCountAt, late) << "the count comes before the next line of its kind";
    EXPECT_LT(late, got.size());
    EXPECT_EQ(3, std::count(got.begin(), got.end(), "HTTP 7f000001:23456 to 7f000002:80"));
    EXPECT_EQ(1, std::count(got.begin(), got.end(), "Client IP = 7f000001"));
}

/* Past the cap nothing more is written but one last line that says so, at
 * the real cap and at a small one a test sets; blocks and lines alike. */
TEST_F(TraceLog, LogStopsGrowingAtItsCap)
{
    static const unsigned long caps[] = { 4096, TRACE_CAP_BYTES };
    for (unsigned long cap : caps) {
        SCOPED_TRACE(cap);
        set_trace_log_cap(cap);
        reopen();
        for (unsigned long given = 0, i = 0; given < 2 * cap; i++) {
            std::string page = std::to_string(i) + "\n" + std::string(cap < 65536 ? 300 : 65536, 'p');
            given += page.size();
            trace_data(page.data(), (int)page.size());
            trace("line %lu\n", i);
        }
        trace("after the cap\n");
        std::string log = contents();
        EXPECT_LE(log.size(), cap);
        EXPECT_GT(log.size(), cap / 2);
        size_t last = log.rfind('\n', log.size() - 2);
        ASSERT_NE(std::string::npos, last);
        EXPECT_TRUE(std::regex_match(log.substr(last + 1),
                                     std::regex(" *\\d+\\.\\d{3} +\\d+ === the trace log reached its cap of " +
                                                std::to_string(cap) + " bytes; nothing more is written\n")))
            << log.substr(last + 1);
        EXPECT_EQ(std::string::npos, log.find("after the cap"));
    }
}
