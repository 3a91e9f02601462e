/* The device's web server: one GET per connection, then close. Its listening
 * socket comes and goes with the device's phase (down while it restarts). */
#include "device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Cap on buffered head bytes. The size check in read_request runs before each recv, so raw can
// pass this by up to one 4095-byte read before reading stops.
const size_t kMaxHead = 65536;
// One deadline for the whole head, set once when read_request starts, not per recv. A client that
// trickles bytes still fails after 10 s.
const int kHeadTimeoutMs = 10000;

// raw keeps everything the recv calls returned, including bytes past the blank line. line, method,
// target and headers are parsed from the head only.
struct Request {
    std::string raw;        /* every byte received */
    size_t head_len = 0;    /* up to and including the empty line */
    std::string line, method, target;
    std::vector<std::string> headers;
};

// Uses the steady clock, so deadlines here do not jump when the wall clock is set.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/* Waits for the socket to become readable; false on stop or when ms ran out. */
bool wait_readable(int fd, int ms)
{
    // Polls in slices of at most 100 ms so a stop is noticed quickly, and EINTR retries against
    // the same deadline. Example: ms=250 gives polls of 100, 100 and 50 ms.
    long long end = now_ms() + ms;
    while (!StopRequested) {
        long long left = end - now_ms();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, (int)std::min(left, 100LL));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
    return false;
}

/* Holds a connection open, answering nothing, until the peer goes away, the
 * process stops or keep_holding() turns false. */
template <class F> void hold_until_peer_leaves(int fd, F keep_holding)
{
    // Input is read and thrown away so a chatty peer does not leave poll ready with nothing done.
    // recv returning 0 (peer closed) or an error ends the hold, and keep_holding is checked at
    // least every 100 ms.
    char junk[512];
    while (!StopRequested && keep_holding()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && recv(fd, junk, sizeof junk, 0) <= 0)
            return;
    }
}

// Returns false, with whatever arrived left in raw for logging, on the size cap, the timeout, a
// stop, or a close or error before the blank line. A head with a broken request line still returns
// true.
bool read_request(int fd, Request *req)
{
    long long end = now_ms() + kHeadTimeoutMs;
    char buf[4096];
    size_t found;
    while ((found = req->raw.find("\r\n\r\n")) == std::string::npos) {
        // The remaining time is clamped to at least 1 ms, so a passed deadline makes wait_readable
        // fail at once.
        if (req->raw.size() >= kMaxHead || !wait_readable(fd, (int)std::max(1LL, end - now_ms())))
            return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        req->raw.append(buf, (size_t)n);
    }
    // head_len counts the four terminator bytes. Anything after it in raw is body or pipelined
    // data, which is logged as extra bytes but never parsed.
    req->head_len = found + 4;
    // head stops before the blank line, so the first CRLF ends the request line and each later
    // segment is one header. Example: "GET / HTTP/1.1\r\nHost: x" gives line "GET / HTTP/1.1" and
    // headers {"Host: x"}. A head without CRLF has no headers.
    std::string head = req->raw.substr(0, found);
    size_t eol = head.find("\r\n");
    req->line = head.substr(0, eol);
    while (eol != std::string::npos) {
        size_t next = head.find("\r\n", eol + 2);
        req->headers.push_back(head.substr(eol + 2, next == std::string::npos ? std::string::npos
                                                                             : next - eol - 2));
        eol = next;
    }
    // Two spaces are needed, otherwise method and target stay empty and route answers 400. The
    // target is the text between the first two spaces, so "GET /a b HTTP/1.1" gives method "GET"
    // and target "/a".
    size_t sp1 = req->line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : req->line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos)
        return true;                    /* logged, then answered 400 */
    req->method = req->line.substr(0, sp1);
    req->target = req->line.substr(sp1 + 1, sp2 - sp1 - 1);
    return true;
}

void log_request(const Request &req)
{
    log_line("http request \"%s\"", escape_text(req.line).c_str());
    for (const std::string &h : req.headers)
        log_line("http header \"%s\"", escape_text(h).c_str());
    log_line("http raw-bytes %zu", req.head_len);
    if (req.raw.size() > req.head_len)
        log_line("http extra-bytes %zu", req.raw.size() - req.head_len);
    log_raw_request(req.raw);
}

// The name matches case-insensitively and must be followed directly by a colon, so "Authorization
// :" is not found. h.size() > n keeps h[n] in range. The first match wins, and only leading spaces
// and tabs are cut from the value.
bool find_header(const Request &req, const char *name, std::string *value)
{
    size_t n = strlen(name);
    for (const std::string &h : req.headers) {
        if (h.size() > n && strncasecmp(h.c_str(), name, n) == 0 && h[n] == ':') {
            size_t v = h.find_first_not_of(" \t", n + 1);
            *value = v == std::string::npos ? std::string() : h.substr(v);
            return true;
        }
    }
    return false;
}

// title and inner are inserted as given, with no HTML escaping.
std::string html(const std::string &title, const std::string &inner)
{
    return "<html><head><title>" + title + "</title></head><body>\n" + inner + "</body></html>\n";
}

// The software version is copied under Device.lock before the page is built. The other rows come
// straight from Cfg.
std::string status_page()
{
    std::string version;
    {
        std::lock_guard<std::mutex> hold(Device.lock);
        version = Device.software_version;
    }
    auto row = [](const char *marker, const std::string &value) {
        return std::string("<tr><td>") + marker + "</td><td>" + value + "</td></tr>\n";
    };
    return html("VEK Advanced Settings",
                "<table>\n" + row("Product Name:", Cfg.product) +
                    row("Serial Number:", Cfg.serial) + row("MAC Address:", Cfg.mac) +
                    row("Software Version:", version) +
                    row("Hardware Version:", Cfg.hardware_version) + "</table>\n");
}

// Keeps sending until every byte has gone out across partial sends. MSG_NOSIGNAL turns a closed
// peer into an error return instead of SIGPIPE. On any failure it just stops, and the caller is
// not told.
void send_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += (size_t)n;
    }
}

// extra holds additional header lines, each ending in CRLF, placed right after the status line.
struct Answer {
    int code = 200;
    std::string reason = "OK", body, extra;
    std::string raw;            /* sent as it is instead, when not empty */
};

// In hang mode, "Connection: close" is left out so the reply looks like one from a keep-alive
// server. Content-Length is the body's byte count, e.g. body "busy" gives 4.
std::string render(const Answer &a)
{
    if (!a.raw.empty())
        return a.raw;
    return "HTTP/1.1 " + std::to_string(a.code) + " " + a.reason + "\r\n" + a.extra +
           "Content-Type: text/html\r\nContent-Length: " + std::to_string(a.body.size()) +
           (Cfg.web_mode == WebMode::hang ? "" : "\r\nConnection: close") + "\r\n\r\n" + a.body;
}

// make_challenge returns the WWW-Authenticate line and fills nonce. The open-quote fault sends raw
// instead: a status line and a header that stops inside the nonce value, with no CRLF, length or
// body. The crlf fault puts a CR LF inside the quoted header, so an X-Injected line appears.
Answer challenge(bool stale)
{
    Answer a;
    std::string nonce;
    a.code = 401;
    a.reason = "Unauthorized";
    a.extra = make_challenge(stale, &nonce) + "\r\n";
    if (Cfg.challenge_fault == "open-quote")
        a.raw = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + Cfg.realm + "\", nonce=\"" + nonce;
    else if (Cfg.challenge_fault == "crlf")
        a.extra = "WWW-Authenticate: Digest realm=\"" + Cfg.realm + "\", nonce=\"" + nonce +
                  "\r\nX-Injected: yes\", qop=\"auth\"\r\n";
    a.body = html("401 Unauthorized", "<h1>401 Unauthorized</h1>\n");
    // The nonce is logged so a test can match it against the client's next Authorization.
    log_line("http challenge nonce=%s stale=%s", nonce.c_str(), stale ? "true" : "false");
    return a;
}

/* Back from an upgrade's restart with --busy-after-restart. */
bool busy_now()
{
    std::lock_guard<std::mutex> hold(Device.lock);
    return Cfg.busy_after_restart && Device.restarted;
}

/* No password set: everything is open. Otherwise nil when the request may go
 * on, else the 401 to send. */
bool authorised(const Request &req, Answer *refusal)
{
    // A missing header gets a challenge with stale=false. A stale verdict gets stale=true, the
    // Digest signal that only the nonce was rejected and the client may retry without asking for
    // the password again.
    if (Cfg.password.empty())
        return true;
    std::string value;
    if (!find_header(req, "Authorization", &value)) {
        log_line("http auth none");
        *refusal = challenge(false);
        return false;
    }
    // The method and target go along so the digest is checked against this exact request.
    AuthVerdict v = check_authorization(value, req.method, req.target);
    if (v.ok) {
        log_line("http auth ok");
        return true;
    }
    if (v.stale)
        log_line("http auth stale");
    else
        log_line("http auth bad %s", v.reason.c_str());
    *refusal = challenge(v.stale);
    return false;
}

// Checks run in order: method, then authentication, then the busy state, then the path. An
// unauthenticated GET to any path gets 401 before any 404, and 503 is given only to an
// authenticated client.
Answer route(const Request &req, uint32_t peer, bool *status_served)
{
    Answer a;
    if (req.method != "GET") {
        // An empty method means the request line did not parse.
        a.code = req.method.empty() ? 400 : 405;
        a.reason = req.method.empty() ? "Bad Request" : "Method Not Allowed";
        a.body = html(a.reason, "<h1>" + a.reason + "</h1>\n");
        return a;
    }
    if (!authorised(req, &a))
        return a;
    if (req.target == "/admin/advanced" && busy_now()) {
        a.code = 503;
        a.reason = "Service Unavailable";
        a.body = "busy";
        log_line("http busy");
        return a;
    }
    if (req.target == "/admin/advanced") {
        // status_served lets serve_connection decide on --exit-after-upgrade after the reply is
        // out.
        a.body = status_page();
        *status_served = true;
        return a;
    }
    UpgradeOrder order;
    std::string why;
    // This is a prefix match on the 15 characters of "/admin/upgrade?". "/admin/upgrade" without
    // the question mark fails it and gets 404.
    if (req.target.compare(0, 15, "/admin/upgrade?") == 0) {
        if (!parse_upgrade_target(req.target, &order, &why)) {
            log_line("upgrade bad-command %s", why.c_str());
            a.code = 400;
            a.reason = "Bad Request";
            a.body = html("Upgrade", "<p>Bad upgrade command</p>\n");
        } else if (!start_upgrade(order, peer, &why)) {
            a.body = html("Upgrade", "<p>Upgrade not started: " + why + "</p>\n");
        } else {
            a.body = html("Upgrade", "<p>Upgrade started. Do not remove power.</p>\n");
        }
        return a;
    }
    a.code = 404;
    a.reason = "Not Found";
    a.body = html("404 Not Found", "<h1>Not Found</h1>\n");
    return a;
}

/* Ends our side and lets the peer read to the close; unread input is drained
 * first so the close is orderly rather than a reset. */
void finish(int fd)
{
    shutdown(fd, SHUT_WR);
    char junk[512];
    // Waits up to 1 s for the peer's close or leftover input, then drains without blocking before
    // closing.
    if (wait_readable(fd, 1000))
        while (recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
        }
    close(fd);
}

// True only while the device is restarting or gone and the configured restart mode is this one.
bool restarting_as(RestartMode mode)
{
    std::lock_guard<std::mutex> hold(Device.lock);
    return Cfg.restart_mode == mode && (Device.phase == Phase::restarting || Device.phase == Phase::gone);
}

bool restarting_silently()
{
    return restarting_as(RestartMode::silent);
}

void serve_connection(int fd, uint32_t peer, uint16_t peer_port)
{
    log_line("http connect from %s:%u", dotted(peer).c_str(), peer_port);
    // The request is never read. The hold ends when the peer leaves or the restart phase ends, and
    // the connection is then closed unanswered even if the device is back.
    if (restarting_silently()) {
        log_line("http silent restarting");
        hold_until_peer_leaves(fd, restarting_silently);
        log_line("http closed unanswered");
        close(fd);
        return;
    }
    Request req;
    if (!read_request(fd, &req)) {
        log_line("http error incomplete-request bytes=%zu", req.raw.size());
        close(fd);
        return;
    }
    log_request(req);
    // This is checked after reading so the request is still logged before the close.
    if (restarting_as(RestartMode::close)) {
        log_line("http closed unanswered restarting");
        close(fd);
        return;
    }
    if (Cfg.web_mode == WebMode::silent) {
        log_line("http silent");
        hold_until_peer_leaves(fd, [] { return true; });
        close(fd);
        return;
    }
    if (Cfg.web_mode == WebMode::close) {
        log_line("http closed unanswered");
        close(fd);
        return;
    }
    bool status_served = false;
    Answer a = route(req, peer, &status_served);
    // route has already run, so the upgrade may already be started when the hold begins. The
    // connection is held until the time passes or the peer leaves, then closed. With
    // --upgrade-hold-answer, route's code and reason are kept but the body becomes the status
    // table.
    if (Cfg.upgrade_hold_ms > 0 && req.target.compare(0, 15, "/admin/upgrade?") == 0) {
        log_line("http upgrade-held ms=%d", Cfg.upgrade_hold_ms);
        long long end = now_ms() + Cfg.upgrade_hold_ms;
        hold_until_peer_leaves(fd, [end] { return now_ms() < end; });
        log_line("http upgrade-released");
        if (Cfg.upgrade_hold_answer) { /* the status table, as a confused device might */
            a.body = status_page();
            send_all(fd, render(a));
            log_line("http upgrade-answered-with-status");
        }
        close(fd);
        return;
    }
    std::string bytes = render(a);
    send_all(fd, bytes);
    log_line("http response %d bytes=%zu", a.code, bytes.size());
    // Hang mode sends a full reply, then keeps the connection until the peer leaves or the process
    // stops.
    if (Cfg.web_mode == WebMode::hang) {
        hold_until_peer_leaves(fd, [] { return true; });
        close(fd);
        return;
    }
    finish(fd);
    // finish has already closed the socket, so the client has the whole page before any exit. The
    // exit happens only when this request was a status page and the device is back and idle after
    // a restart.
    bool back;
    {
        std::lock_guard<std::mutex> hold(Device.lock);
        back = Device.restarted && Device.phase == Phase::idle;
    }
    if (status_served && back && Cfg.exit_after_upgrade)
        request_exit("after-upgrade");
}

// Closing the listener is what makes connects fail while restarting in refuse mode. The other
// restart modes keep it open.
bool web_wanted()
{
    if (Cfg.web_mode == WebMode::off)
        return false;
    std::lock_guard<std::mutex> hold(Device.lock);
    bool down = Device.phase == Phase::restarting || Device.phase == Phase::gone;
    return !(down && Cfg.restart_mode == RestartMode::refuse);
}

int open_listener()
{
    // With port 0 the kernel picks one. getsockname reads it back into Cfg, so a reopen after a
    // restart binds the same port, and WebPort tells main the listener is up.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // SO_REUSEADDR lets the reopen bind the port while old connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)Cfg.http_port);
    inet_pton(AF_INET, Cfg.address.c_str(), &a.sin_addr);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 16) != 0) {
        log_line("http error bind %s:%d %s", Cfg.address.c_str(), Cfg.http_port, strerror(errno));
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, (struct sockaddr *)&a, &len);
    Cfg.http_port = ntohs(a.sin_port);  /* keep a chosen port across restarts */
    log_line("http listening port=%d", Cfg.http_port);
    WebPort = Cfg.http_port;
    return fd;
}

// Each connection gets its own detached thread. The peer address and port are passed in host byte
// order.
void accept_one(int lfd)
{
    struct sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    int fd = accept(lfd, (struct sockaddr *)&peer, &len);
    if (fd < 0)
        return;
    std::thread(serve_connection, fd, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)).detach();
}

} // namespace

std::atomic<int> WebPort{0};

// Every pass (about 20 ms) compares the listener with web_wanted, opening or closing it as needed.
// Bind failures are counted back to back: 50 of them, 100 ms apart (about 5 s), end the process
// with code 1.
void run_web_server()
{
    int lfd = -1;
    int failures = 0;
    while (!StopRequested) {
        bool want = web_wanted();
        if (want && lfd < 0) {
            lfd = open_listener();
            if (lfd < 0) {
                if (++failures >= 50) {         /* the port stays taken: give up */
                    request_exit("http-bind-failed", 1);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            failures = 0;
        }
        if (!want && lfd >= 0) {
            close(lfd);                 /* pending connections are refused with it */
            lfd = -1;
            log_line("http down");
        }
        if (lfd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        struct pollfd p = {lfd, POLLIN, 0};
        // A short poll keeps phase changes noticed quickly. Each ready poll accepts one
        // connection.
        if (poll(&p, 1, 20) > 0)
            accept_one(lfd);
    }
    if (lfd >= 0)
        close(lfd);
}
