/* The device's TFTP client: one read request to the address and port of the
 * upgrade command, option acknowledgement, DATA blocks acknowledged one by
 * one, its own resends on silence, and the faults tests ask for. */
#include "device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace {

// TFTP opcodes (RFC 1350), plus OACK from the option extension (RFC 2347).
const int kOpRrq = 1, kOpWrq = 2, kOpData = 3, kOpAck = 4, kOpError = 5, kOpOack = 6;
// A DATA payload shorter than this ends the transfer; a longer one is rejected.
const size_t kBlockSize = 512;
const int kStrayEvery = 8;          /* blocks 1, 9, 17 ... get stray traffic */
const int kStrayHoldMs = 50;        /* the real ACK waits this long behind the stray one */

typedef std::chrono::steady_clock Clock;

// What one datagram did. ignored leaves the timers alone, progress restarts the time-out and retry
// count, and finished and failed end the transfer.
enum class Outcome { ignored, progress, finished, failed };

// The whole state of one fetch. It lives in tftp_fetch's frame and is passed by reference to every
// helper.
struct Fetch {
    UpgradeOrder order;
    // stray stays -1 unless the stray fault opened a second socket.
    int sock = -1, stray = -1;
    uint16_t server_port = 0;       /* the server's transfer port, known after its first reply */
    // Set by the first datagram from the server's address. From then on only that port is
    // accepted, and every send goes to it.
    bool locked = false;
    std::vector<unsigned char> last_sent;       /* what a time-out sends again */
    std::string last_what;
    // The wire carries expected & 0xffff, so after block 65535 the wire number wraps to 0 while
    // expected goes on to 65536.
    uint32_t expected = 1;          /* next DATA block, counted past 16 bits */
    // -1 means no ACK sent yet; block 0 is the OACK's ACK.
    long long ack_on_wire = -1;     /* highest block whose ACK has gone out */
    bool oack_seen = false, finished = false;
    // Stays -1 while the server has sent no tsize, and size_agrees then skips its check.
    long long tsize = -1;
    // Blocks whose once-only drop or error fault has fired, so the resent DATA gets a real ACK.
    std::set<unsigned> dropped_once;
    std::set<unsigned> errored_once;
    // Holds at most one delayed ACK. A later delayed send_ack replaces it, and flush_pending puts
    // it on the wire at pending_at.
    bool pending = false;
    uint32_t pending_block = 0;
    Clock::time_point pending_at;
    // Seeded from Cfg.seed, so drops, delays and stray junk repeat from run to run.
    std::mt19937 rng;
    std::vector<unsigned char> image;
    unsigned to_group = 0, to_unicast = 0; /* server datagrams by their destination */
};

void put_be16(std::vector<unsigned char> &p, unsigned v)
{
    p.push_back((unsigned char)(v >> 8));
    p.push_back((unsigned char)v);
}

unsigned get_be16(const unsigned char *p)
{
    return (unsigned)p[0] << 8 | p[1];
}

void put_text(std::vector<unsigned char> &p, const std::string &s)
{
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(0);
}

void send_to_server(Fetch &f, int sock, const std::vector<unsigned char> &p)
{
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(f.order.address);
    // Before the server answers, packets go to the announced port; afterwards they go to the port
    // it answered from.
    to.sin_port = htons(f.locked ? f.server_port : f.order.port);
    sendto(sock, p.data(), p.size(), 0, (struct sockaddr *)&to, sizeof to);
}

/* In recovery the server sends to the group, which on Linux only reaches a
 * socket bound to any address and joined to the group. */
int open_udp(int port, bool group)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    // Group mode binds to any address; otherwise only to Cfg.address. Port 0 gets an ephemeral
    // port.
    if (!group)
        inet_pton(AF_INET, Cfg.address.c_str(), &a.sin_addr);
    a.sin_port = htons((uint16_t)port);
    if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof a) != 0) {
        log_line("tftp error bind %s:%d %s", Cfg.address.c_str(), port, strerror(errno));
        if (s >= 0)
            close(s);
        return -1;
    }
    // A failed join only warns, since unicast datagrams still reach the socket.
    if (group && !join_recovery_group(s))
        log_line("tftp warning group-join-failed");
    int one = 1; /* so that each datagram tells whether it came to the group */
    setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    return s;
}

std::vector<unsigned char> ack_packet(uint32_t block)
{
    std::vector<unsigned char> p;
    put_be16(p, kOpAck);
    // Only the low 16 bits go out: block 65536 is ACK 0, and 65537 is ACK 1.
    put_be16(p, block & 0xffff);
    return p;
}

void ack_on_wire(Fetch &f, uint32_t block)
{
    std::vector<unsigned char> p = ack_packet(block);
    send_to_server(f, f.sock, p);
    log_line("tftp ack block=%u", block & 0xffff);
    if (Cfg.dup_acks) {
        send_to_server(f, f.sock, p);
        log_line("tftp ack-dup block=%u", block & 0xffff);
    }
    // Kept as the full 32-bit number for check_not_early. A lower block sent later does not lower
    // it.
    if ((long long)block > f.ack_on_wire)
        f.ack_on_wire = block;
}

/* Acknowledges a block now, later, or (as a fault asked for) not at all. */
void send_ack(Fetch &f, uint32_t block, int delay_ms)
{
    // Withheld before last_sent changes, so a time-out resends the RRQ rather than this ACK.
    if (block == 0 && Cfg.no_oack_ack) {
        log_line("tftp ack-withheld block=0");
        return;
    }
    // Set before any fault below, so a dropped or replaced ACK is what the time-out sends again.
    f.last_sent = ack_packet(block);
    f.last_what = "ack block=" + std::to_string(block & 0xffff);
    // Fires once per listed block: an ERROR replaces this ACK, and the next DATA for that block
    // gets a normal ACK.
    if (Cfg.error_acks.count(block) && !f.errored_once.count(block)) {
        f.errored_once.insert(block);
        std::vector<unsigned char> err;
        put_be16(err, kOpError);
        put_be16(err, 3);               /* disk full or allocation exceeded */
        static const char kText[] = "busy";
        // sizeof kText counts the NUL, so the message goes out terminated.
        err.insert(err.end(), kText, kText + sizeof kText);
        send_to_server(f, f.sock, err);
        log_line("tftp error-sent block=%u", block & 0xffff);
        return;
    }
    if (Cfg.drop_acks.count(block) && !f.dropped_once.count(block)) {
        f.dropped_once.insert(block);
        log_line("tftp ack-dropped block=%u", block & 0xffff);
        return;
    }
    // A random drop may hit the same block again on each resend, unlike the once-only list above.
    if (Cfg.drop_ack_rate > 0 &&
        std::uniform_real_distribution<double>(0, 1)(f.rng) < Cfg.drop_ack_rate) {
        log_line("tftp ack-dropped block=%u", block & 0xffff);
        return;
    }
    // The fixed delay plus a random extra. With ack_delay_ms 20 and ack_delay_max_ms 50 the extra
    // is rng % 31, giving 20-50 ms, plus the 50 ms stray hold when asked.
    delay_ms += Cfg.ack_delay_ms;
    if (Cfg.ack_delay_max_ms > Cfg.ack_delay_ms)
        delay_ms += (int)(f.rng() % (unsigned)(Cfg.ack_delay_max_ms - Cfg.ack_delay_ms + 1));
    if (delay_ms <= 0) {
        ack_on_wire(f, block);
        return;
    }
    f.pending = true;
    f.pending_block = block;
    f.pending_at = Clock::now() + std::chrono::milliseconds(delay_ms);
}

/* From another port of ours: junk, and an ACK the server must not take. */
void send_stray(Fetch &f, uint32_t block)
{
    // 1 to 32 random bytes and then a well-formed ACK. Both leave from the stray socket, whose
    // port differs from f.sock's.
    std::vector<unsigned char> junk(1 + f.rng() % 32);
    for (unsigned char &b : junk)
        b = (unsigned char)f.rng();
    send_to_server(f, f.stray, junk);
    send_to_server(f, f.stray, ack_packet(block));
    log_line("tftp stray-sent block=%u", block & 0xffff);
}

// Sent before the RRQ, so all four go to the announced port: a WRQ for the same name, DATA block
// 1, ACK 1 and ERROR code 0.
void send_pre_rrq_junk(Fetch &f)
{
    std::vector<unsigned char> wrq, data, ack, err;
    put_be16(wrq, kOpWrq);
    put_text(wrq, f.order.name);
    put_text(wrq, "octet");
    put_be16(data, kOpData);
    put_be16(data, 1);
    put_text(data, "junk");
    ack = ack_packet(1);
    put_be16(err, kOpError);
    put_be16(err, 0);
    put_text(err, "junk");
    for (auto *p : {&wrq, &data, &ack, &err})
        send_to_server(f, f.sock, *p);
    log_line("tftp junk-sent wrq,data,ack,error");
}

/* The name asked for: the command's, or another that a fault asks for. */
std::string requested_name(const Fetch &f)
{
    // rrq_name overrides the commanded name. A fault can then turn "image.bin" into "IMAGE.BIN",
    // "image.bi" or "image.binx"; an empty name stays empty under "shorter".
    std::string name = Cfg.rrq_name.empty() ? f.order.name : Cfg.rrq_name;
    if (Cfg.rrq_name_like == "upper")
        for (char &c : name)
            c = (char)toupper((unsigned char)c);
    else if (Cfg.rrq_name_like == "shorter" && !name.empty())
        name.pop_back();
    else if (Cfg.rrq_name_like == "longer")
        name += "x";
    return name;
}

void send_rrq(Fetch &f)
{
    std::string name = requested_name(f);
    std::vector<unsigned char> p;
    put_be16(p, kOpRrq);
    put_text(p, name);
    put_text(p, "octet");
    // Any value but "none" asks for tsize with 0. Only "tsize,timeout" adds timeout.
    if (Cfg.rrq_options != "none") {
        put_text(p, "tsize");
        put_text(p, "0");
    }
    if (Cfg.rrq_options == "tsize,timeout") {
        put_text(p, "timeout");
        // Seconds are rounded up, at least 1: 2500 ms gives 3, and 300 ms gives 1.
        put_text(p, std::to_string(std::max(1, (Cfg.tftp_timeout_ms + 999) / 1000)));
    }
    // Saved so a time-out resends the RRQ as it was. last_what "rrq" keeps transfer from reading a
    // block number out of it.
    f.last_sent = p;
    f.last_what = "rrq";
    send_to_server(f, f.sock, p);
    log_line("tftp rrq name=%s to=%s:%u", escape_text(name).c_str(),
             dotted(f.order.address).c_str(), f.order.port);
}

/* Option name/value pairs, each NUL-terminated; false when one is cut off. */
bool read_options(const unsigned char *p, size_t n, std::vector<std::pair<std::string, std::string>> *opts)
{
    // Parsing starts after the 2-byte opcode. "tsize\0 1024\0" gives one pair and i lands on n; a
    // name with no value returns false, and a bare 2-byte OACK gives no pairs and true.
    size_t i = 2;
    while (i < n) {
        const void *z1 = memchr(p + i, 0, n - i);
        if (!z1)
            return false;
        size_t j = (const unsigned char *)z1 - p + 1;
        const void *z2 = j < n ? memchr(p + j, 0, n - j) : nullptr;
        if (!z2)
            return false;
        opts->push_back({std::string((const char *)p + i), std::string((const char *)p + j)});
        i = (const unsigned char *)z2 - p + 1;
    }
    return true;
}

Outcome on_oack(Fetch &f, const unsigned char *p, size_t n)
{
    std::string raw = to_hex(p, n);
    // Once the first DATA block is accepted, an OACK no longer fits and is dropped without an ACK.
    if (f.expected > 1 || f.finished) {
        log_line("tftp error late-oack raw=%s", raw.c_str());
        return Outcome::ignored;
    }
    // A repeated OACK is acknowledged again with ACK 0 and counts as progress.
    if (f.oack_seen) {
        log_line("tftp oack-dup");
        send_ack(f, 0, 0);
        return Outcome::progress;
    }
    std::vector<std::pair<std::string, std::string>> opts;
    if (!read_options(p, n, &opts)) {
        log_line("tftp error bad-oack raw=%s", raw.c_str());
        return Outcome::ignored;
    }
    std::string tsize = "none", timeout = "none";
    // Names compare without case. Unknown options are logged but still accepted.
    for (auto &o : opts) {
        if (strcasecmp(o.first.c_str(), "tsize") == 0)
            tsize = o.second;
        else if (strcasecmp(o.first.c_str(), "timeout") == 0)
            timeout = o.second;
        else
            log_line("tftp warning oack-option %s", escape_text(o.first).c_str());
    }
    f.oack_seen = true;
    // strtoll reads leading digits; a value with none gives 0, which size_agrees then compares
    // with the image size.
    if (tsize != "none")
        f.tsize = strtoll(tsize.c_str(), nullptr, 10);
    log_line("tftp oack tsize=%s timeout=%s raw=%s", escape_text(tsize).c_str(),
             escape_text(timeout).c_str(), raw.c_str());
    // An OACK to a request without options is still accepted and acknowledged.
    if (Cfg.rrq_options == "none")
        log_line("tftp warning unrequested-oack");
    send_ack(f, 0, 0);
    return Outcome::progress;
}

/* The next block must come only after the ACK of the one before went out:
 * anything earlier means the server moved on without it. */
void check_not_early(Fetch &f)
{
    // Block 1 needs ACK 0 only when an OACK came. For example, expecting block 5 while ACK 4 is
    // still held back (ack_on_wire 3) logs a fault.
    long long prev = (long long)f.expected - 1;
    bool prev_needs_ack = prev > 0 || f.oack_seen;
    if (prev_needs_ack && f.ack_on_wire < prev)
        log_line("tftp fault early-data block=%u", f.expected & 0xffff);
}

Outcome on_data(Fetch &f, const unsigned char *p, size_t n)
{
    unsigned block = get_be16(p + 2);
    // on_packet guarantees n >= 4, so len cannot underflow; a 0-byte block is a valid end.
    size_t len = n - 4;
    if (len > kBlockSize) {
        log_line("tftp error oversize block=%u len=%zu", block, len);
        return Outcome::ignored;
    }
    // Only the block just before expected counts as a duplicate, which also covers resends of the
    // final block after finished. Its ACK goes out again unless that ACK is still waiting in
    // pending.
    if (f.expected > 1 && block == ((f.expected - 1) & 0xffff)) {
        log_line("tftp data block=%u len=%zu dup", block, len);
        if (!(f.pending && f.pending_block == f.expected - 1))
            send_ack(f, f.expected - 1, 0);
        return Outcome::progress;
    }
    // Older duplicates, blocks ahead, and anything after the last block land here without an ACK.
    if (f.finished || block != (f.expected & 0xffff)) {
        log_line("tftp error unexpected-block block=%u expected=%u", block, f.expected & 0xffff);
        return Outcome::ignored;
    }
    // DATA came first, so the server ignored the options; the transfer goes on without tsize.
    if (f.expected == 1 && !f.oack_seen && Cfg.rrq_options != "none")
        log_line("tftp no-oack");
    // Checked before expected moves on, while it still names this block.
    check_not_early(f);
    f.image.insert(f.image.end(), p + 4, p + n);
    log_line("tftp data block=%u len=%zu", block, len);
    // Stray traffic goes out when expected is 1, 9, 17 and so on. The real ACK then waits
    // kStrayHoldMs so the stray one arrives first.
    bool stray = Cfg.stray && f.expected % kStrayEvery == 1;
    if (stray)
        send_stray(f, f.expected);
    send_ack(f, f.expected, stray ? kStrayHoldMs : 0);
    f.expected++;
    // A short block ends the transfer: a 1024-byte image ends with an empty block 3.
    if (len < kBlockSize) {
        f.finished = true;
        return Outcome::finished;
    }
    return Outcome::progress;
}

Outcome on_packet(Fetch &f, const unsigned char *p, size_t n, const struct sockaddr_in &from)
{
    uint32_t src = ntohl(from.sin_addr.s_addr);
    uint16_t port = ntohs(from.sin_port);
    // Datagrams from other hosts, or from other ports once locked, are ignored and do not count as
    // progress.
    if (src != f.order.address || (f.locked && port != f.server_port)) {
        log_line("tftp stray-in from=%s:%u len=%zu", dotted(src).c_str(), port, n);
        return Outcome::ignored;
    }
    // The first datagram from the server's address fixes its port, whatever it contains.
    if (!f.locked) {
        f.locked = true;
        f.server_port = port;
        if (port != f.order.port)
            log_line("tftp server-port %u", port);
    }
    // An OACK may be just its opcode. Every other packet needs an opcode plus a block or code.
    if (n < 4 && !(n >= 2 && get_be16(p) == kOpOack)) {
        log_line("tftp error short-packet len=%zu", n);
        return Outcome::ignored;
    }
    switch (get_be16(p)) {
    case kOpOack:
        return on_oack(f, p, n);
    case kOpData:
        return on_data(f, p, n);
    case kOpError:
        // The message is read up to its NUL or the datagram's end.
        log_line("tftp error server code=%u msg=\"%s\"", get_be16(p + 2),
                 escape_text(std::string((const char *)p + 4, strnlen((const char *)p + 4, n - 4))).c_str());
        // Any ERROR from the server ends the transfer as failed.
        return Outcome::failed;
    default:
        log_line("tftp error unexpected-opcode %u", get_be16(p));
        return Outcome::ignored;
    }
}

/* Counts a datagram by the address it was sent to: the group or this device. */
void count_destination(Fetch &f, struct msghdr *msg)
{
    // open_udp enables IP_PKTINFO, so a datagram carries that item, and its header destination
    // picks the counter.
    for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
            continue;
        struct in_pktinfo info;
        memcpy(&info, CMSG_DATA(c), sizeof info);
        if (IN_MULTICAST(ntohl(info.ipi_addr.s_addr)))
            f.to_group++;
        else
            f.to_unicast++;
    }
}

/* Receives for up to wait_ms; the result says what the datagram did. */
Outcome receive_one(Fetch &f, int wait_ms)
{
    struct pollfd pfd = {f.sock, POLLIN, 0};
    // Capped at 100 ms so held ACKs and stop requests are looked at often. A negative wait polls
    // without blocking.
    if (poll(&pfd, 1, std::max(0, std::min(wait_ms, 100))) <= 0)
        return Outcome::ignored;
    unsigned char buf[2048];
    struct sockaddr_in from = {};
    // Room for the IP_PKTINFO control message.
    char control[64];
    struct iovec iov = {buf, sizeof buf};
    struct msghdr msg = {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(f.sock, &msg, 0);
    if (n <= 0)
        return Outcome::ignored;
    count_destination(f, &msg);
    return on_packet(f, buf, (size_t)n, from);
}

int ms_until(Clock::time_point t)
{
    // The result is negative once t has passed.
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

void flush_pending(Fetch &f)
{
    // Sends the held ACK once its time has come.
    if (f.pending && Clock::now() >= f.pending_at) {
        f.pending = false;
        ack_on_wire(f, f.pending_block);
    }
}

// Each silent time-out resends last_sent, and only progress resets the retries and the deadline.
// With a 1000 ms timeout and 3 retries it gives up about 4 s after the last progress.
bool transfer(Fetch &f)
{
    auto timeout = std::chrono::milliseconds(Cfg.tftp_timeout_ms);
    auto deadline = Clock::now() + timeout;
    int retries = 0;
    while (!StopRequested) {
        // Flushed first, so a due ACK goes out before any resend.
        flush_pending(f);
        if (Clock::now() >= deadline) {
            if (retries >= Cfg.tftp_retries) {
                log_line("tftp error timeout gave-up retries=%d", retries);
                return false;
            }
            retries++;
            send_to_server(f, f.sock, f.last_sent);
            log_line("tftp resend %s try=%d", f.last_what.c_str(), retries);
            // A resent ACK counts as on the wire. Its block is read as the 16-bit number last_sent
            // carries.
            if (f.last_what != "rrq")
                f.ack_on_wire = std::max(f.ack_on_wire, (long long)get_be16(&f.last_sent[2]));
            deadline = Clock::now() + timeout;
            continue;
        }
        int wait = ms_until(deadline);
        // Wakes in time to send a held ACK.
        if (f.pending)
            wait = std::min(wait, ms_until(f.pending_at));
        Outcome o = receive_one(f, wait);
        if (o == Outcome::failed)
            return false;
        if (o == Outcome::finished)
            return true;
        // Ignored datagrams leave the deadline and retries alone, so stray traffic cannot keep a
        // silent transfer alive.
        if (o == Outcome::progress) {
            retries = 0;
            deadline = Clock::now() + timeout;
        }
    }
    return false;
}

/* After the last ACK the server may not have heard it: answer its resends
 * of the last block for a while. */
void dally(Fetch &f)
{
    auto end = Clock::now() + std::chrono::milliseconds(Cfg.dally_ms);
    // Runs for dally_ms, and longer while an ACK is still held back, so the final ACK goes out
    // unless a stop is asked.
    while (!StopRequested && (Clock::now() < end || f.pending)) {
        flush_pending(f);
        int wait = ms_until(end);
        if (f.pending)
            wait = std::min(std::max(wait, 0), ms_until(f.pending_at));
        // The result is not needed here: on_data re-acks resends of the final block as the block
        // before expected.
        receive_one(f, wait);
    }
}

bool size_agrees(const Fetch &f)
{
    // Without a tsize from the server, any size passes.
    if (f.tsize < 0 || (size_t)f.tsize == f.image.size())
        return true;
    log_line("tftp error size bytes=%zu tsize=%lld", f.image.size(), f.tsize);
    return false;
}

} // namespace

bool tftp_fetch(const UpgradeOrder &order, std::vector<unsigned char> *image,
                const std::function<void(const std::vector<unsigned char> &)> &on_received)
{
    Fetch f;
    f.order = order;
    // Seeded per fetch, so each fetch repeats the same random faults.
    f.rng.seed(Cfg.seed);
    // via_group binds to any address and joins the group; otherwise the socket binds Cfg.address
    // on the configured port.
    f.sock = open_udp(Cfg.tftp_local_port, order.via_group);
    if (f.sock < 0)
        return false;
    if (Cfg.stray)
        f.stray = open_udp(0, false);
    if (Cfg.pre_rrq_junk)
        send_pre_rrq_junk(f);
    send_rrq(f);
    // size_agrees runs only after a transfer that finished.
    bool ok = transfer(f) && size_agrees(f);
    if (ok) {
        log_line("tftp done bytes=%zu sha256=%s", f.image.size(), sha256_hex(f.image).c_str());
        log_line("tftp received to-group=%u to-device=%u", f.to_group, f.to_unicast);
        // Called before dally, so the caller gets the image while resends of the final block are
        // still being answered.
        on_received(f.image);
        dally(f);
    }
    // Both sockets are closed on every path once f.sock opened. The image reaches the caller only
    // on success, and *image is untouched otherwise.
    close(f.sock);
    if (f.stray >= 0)
        close(f.stray);
    if (ok)
        image->swap(f.image);
    return ok;
}
