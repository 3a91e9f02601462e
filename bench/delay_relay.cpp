/* A delayed, and on request faulty, link for the benchmark and the
 * reliability runs (Linux only): bridges two interfaces at the Ethernet
 * level, handing every frame that arrives on one to the other after a fixed
 * delay, in both directions. Addresses and ports pass untouched, so TFTP's
 * transfer identifiers work as on a plain wire.
 *
 *   delay_relay [faults] <interface a> <interface b> [delay us] [lifetime s]
 *
 * Faults, each in both directions, drawn from a generator seeded by --seed:
 *   --duplicate P      send a frame twice, back to back, with probability P
 *   --reorder P        with probability P hold a frame back until the next
 *                      frame of its direction has gone out (so the two swap),
 *                      at most --reorder-max-ms (200) if none comes
 *   --hold-every N     hold every Nth frame of a direction back --hold-ms
 *                      (1500) while the frames behind it pass: a late packet
 *   --seed S           (1)
 *
 * Run it as root in a namespace that holds the two interfaces (one end of a
 * veth pair each). Ends on SIGTERM or SIGINT, or after its lifetime, and
 * then tells on stderr what it forwarded and what it did to the frames. */
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define FRAME_CAP 2048   /* an MTU-sized frame and its header, with room */
#define QUEUE_SLOTS 1024 /* frames in flight one way; more are dropped */
#define HELD_SLOTS 64     /* frames held back one way; more go out in turn */
#define DEFAULT_DELAY_US 1000
#define DEFAULT_LIFETIME_S 3600
#define DEFAULT_REORDER_MAX_MS 200
#define DEFAULT_HOLD_MS 1500

struct Frame {
    long long due_ns;
    int length;
    unsigned char bytes[FRAME_CAP];
};

/* Frames on their way out of one interface, oldest first. With one fixed
 * delay the oldest is always the first due. */
struct FrameQueue {
    Frame slots[QUEUE_SLOTS];
    unsigned head, count;
    unsigned long forwarded, dropped;
};

/* A frame taken out of turn: it goes out when its time has come or, for a
 * reordered one, as soon as a later frame of its direction has gone out. */
struct HeldFrame {
    int in_use;
    long long due_ns;
    unsigned long release_after; /* the end's sent count that lets it go; 0: time only */
    int length;
    unsigned char bytes[FRAME_CAP];
};

struct LinkEnd {
    const char *name;
    int sock;
    FrameQueue out;              /* frames to send out of this end */
    HeldFrame held[HELD_SLOTS];  /* frames held back on their way out of it */
    unsigned long arrived;       /* frames taken for this end, counted for --hold-every */
    unsigned long sent;          /* frames sent out of it, in turn or not */
    unsigned long duplicated, reordered, heldBack;
};

/* What the link does to frames besides the delay. */
struct Faults {
    double duplicate, reorder;
    long long reorderMaxNs;
    unsigned long holdEvery;
    long long holdNs;
    unsigned long long rng;
};

static Faults Fault;

static volatile sig_atomic_t StopRequested;

static void request_stop(int sig)
{
    (void)sig;
    StopRequested = 1;
}

static long long monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* A packet socket that sees every frame arriving on the interface, its own
 * sends excluded; -1 with the reason on stderr. Promiscuous, because the
 * frames are addressed to the far end's MAC, not to this interface. */
static int open_link_end(const char *name)
{
    int ifindex = (int)if_nametoindex(name);
    if (ifindex == 0) {
        fprintf(stderr, "delay_relay: no interface %s\n", name);
        return -1;
    }
    int sock = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (sock < 0) {
        perror("delay_relay: socket(AF_PACKET)");
        return -1;
    }
    struct sockaddr_ll sll;
    memset(&sll, 0, sizeof sll);
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = ifindex;
    struct packet_mreq mr;
    memset(&mr, 0, sizeof mr);
    mr.mr_ifindex = ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    int one = 1;
    if (bind(sock, (struct sockaddr *)&sll, sizeof sll) != 0 ||
        setsockopt(sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0) {
        perror("delay_relay: bind or promiscuous mode");
        close(sock);
        return -1;
    }
    /* older kernels lack it; the receive loop skips outgoing frames anyway */
    setsockopt(sock, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    return sock;
}

/* A UDP datagram sent over a veth usually carries only the pseudo-header
 * sum, the rest left to an offload that a frame taken from a packet socket
 * no longer gets. IPv4 allows a UDP checksum of zero: "none". */
static void clear_udp_checksum(unsigned char *frame, int length)
{
    const int eth = 14;
    if (length < eth + 20 || frame[12] != 0x08 || frame[13] != 0x00)
        return;
    const unsigned char *ip = frame + eth;
    int ipHeader = (ip[0] & 0x0f) * 4;
    if ((ip[0] >> 4) != 4 || ip[9] != 17 || ipHeader < 20 || length < eth + ipHeader + 8)
        return;
    unsigned char *udp = frame + eth + ipHeader;
    udp[6] = 0;
    udp[7] = 0;
}

/* TCP has no "no checksum": a segment taken from a veth carries only the
 * pseudo-header sum too, so the whole sum is computed here. */
static void fill_tcp_checksum(unsigned char *frame, int length)
{
    const int eth = 14;
    if (length < eth + 20 || frame[12] != 0x08 || frame[13] != 0x00)
        return;
    unsigned char *ip = frame + eth;
    int ipHeader = (ip[0] & 0x0f) * 4;
    int total = ip[2] << 8 | ip[3];
    if ((ip[0] >> 4) != 4 || ip[9] != 6 || ipHeader < 20 || total > length - eth || total < ipHeader + 20)
        return;
    if ((ip[6] & 0x3f) != 0 || ip[7] != 0) /* a fragment: leave it */
        return;
    unsigned char *tcp = ip + ipHeader;
    int tcpLength = total - ipHeader;
    tcp[16] = 0;
    tcp[17] = 0;
    unsigned long sum = 0;
    for (int i = 12; i < 20; i += 2) /* source and destination address */
        sum += (unsigned long)(ip[i] << 8 | ip[i + 1]);
    sum += 6u + (unsigned long)tcpLength;
    for (int i = 0; i + 1 < tcpLength; i += 2)
        sum += (unsigned long)(tcp[i] << 8 | tcp[i + 1]);
    if (tcpLength & 1)
        sum += (unsigned long)tcp[tcpLength - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    unsigned short folded = (unsigned short)~sum;
    tcp[16] = (unsigned char)(folded >> 8);
    tcp[17] = (unsigned char)folded;
}

/* A uniform draw in [0, 1) from the seeded generator (xorshift64*), so a
 * run with the same seed and the same traffic gets the same faults. */
static double draw(void)
{
    Fault.rng ^= Fault.rng >> 12;
    Fault.rng ^= Fault.rng << 25;
    Fault.rng ^= Fault.rng >> 27;
    return (double)((Fault.rng * 2685821657736338717ULL) >> 11) / 9007199254740992.0;
}

/* Puts a frame at the end of the end's queue; false when it is full. */
static int enqueue(LinkEnd *to, const unsigned char *bytes, int length, long long dueNs)
{
    FrameQueue *q = &to->out;
    if (q->count >= QUEUE_SLOTS) {
        q->dropped++;
        return 0;
    }
    Frame *f = &q->slots[(q->head + q->count) % QUEUE_SLOTS];
    memcpy(f->bytes, bytes, (size_t)length);
    f->length = length;
    f->due_ns = dueNs;
    q->count++;
    return 1;
}

/* Takes a frame out of turn; false when every slot is taken. */
static int hold(LinkEnd *to, const unsigned char *bytes, int length, long long dueNs, unsigned long releaseAfter)
{
    for (int i = 0; i < HELD_SLOTS; i++) {
        HeldFrame *h = &to->held[i];
        if (h->in_use)
            continue;
        memcpy(h->bytes, bytes, (size_t)length);
        h->length = length;
        h->due_ns = dueNs;
        h->release_after = releaseAfter;
        h->in_use = 1;
        return 1;
    }
    return 0;
}

/* One arrived frame on its way out of to: in turn, held back, or reordered,
 * and perhaps twice. */
static void pass_on(LinkEnd *to, const unsigned char *bytes, int length, long long delayNs)
{
    long long due = monotonic_ns() + delayNs;
    to->arrived++;
    if (Fault.holdEvery > 0 && to->arrived % Fault.holdEvery == 0 &&
        hold(to, bytes, length, due + Fault.holdNs, 0)) {
        to->heldBack++;
        return;
    }
    if (Fault.reorder > 0 && draw() < Fault.reorder &&
        hold(to, bytes, length, due + Fault.reorderMaxNs, to->sent + to->out.count + 1)) {
        to->reordered++;
        return;
    }
    if (!enqueue(to, bytes, length, due))
        return;
    if (Fault.duplicate > 0 && draw() < Fault.duplicate && enqueue(to, bytes, length, due))
        to->duplicated++;
}

/* Takes every frame waiting on from's socket on its way out of to. */
static void take_arrivals(LinkEnd *from, LinkEnd *to, long long delayNs)
{
    for (int i = 0; i < QUEUE_SLOTS; i++) {
        unsigned char frame[FRAME_CAP];
        struct sockaddr_ll sll;
        socklen_t sllLen = sizeof sll;
        ssize_t n = recvfrom(from->sock, frame, FRAME_CAP, 0, (struct sockaddr *)&sll, &sllLen);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                perror("delay_relay: recvfrom");
            return;
        }
        if (sll.sll_pkttype == PACKET_OUTGOING)
            continue;
        clear_udp_checksum(frame, (int)n);
        fill_tcp_checksum(frame, (int)n);
        pass_on(to, frame, (int)n, delayNs);
    }
}

static void send_frame(LinkEnd *end, const unsigned char *bytes, int length)
{
    if (send(end->sock, bytes, (size_t)length, 0) < 0)
        end->out.dropped++;
    else
        end->out.forwarded++;
    end->sent++;
}

/* Sends every held frame of end whose time has come or that a later frame
 * has overtaken. */
static void release_held(LinkEnd *end, long long now)
{
    for (int i = 0; i < HELD_SLOTS; i++) {
        HeldFrame *h = &end->held[i];
        int overtaken = h->release_after != 0 && end->sent >= h->release_after;
        if (h->in_use && (h->due_ns <= now || overtaken)) {
            h->in_use = 0;
            send_frame(end, h->bytes, h->length);
        }
    }
}

/* Sends every frame of end's queue whose time has come, each followed by
 * the held frames it overtook. */
static void send_due(LinkEnd *end, long long now)
{
    FrameQueue *q = &end->out;
    while (q->count > 0 && q->slots[q->head].due_ns <= now) {
        Frame *f = &q->slots[q->head];
        send_frame(end, f->bytes, f->length);
        q->head = (q->head + 1) % QUEUE_SLOTS;
        q->count--;
        release_held(end, now);
    }
    release_held(end, now);
}

/* Nanoseconds until the next frame is due, at most limitNs. */
static long long time_to_next(const LinkEnd *ends, long long now, long long limitNs)
{
    long long wait = limitNs;
    for (int i = 0; i < 2; i++) {
        const FrameQueue *q = &ends[i].out;
        if (q->count > 0 && q->slots[q->head].due_ns - now < wait)
            wait = q->slots[q->head].due_ns - now;
        for (int k = 0; k < HELD_SLOTS; k++)
            if (ends[i].held[k].in_use && ends[i].held[k].due_ns - now < wait)
                wait = ends[i].held[k].due_ns - now;
    }
    return wait < 0 ? 0 : wait;
}

static void relay(LinkEnd *ends, long long delayNs, long long endNs)
{
    struct pollfd fds[2];
    for (int i = 0; i < 2; i++) {
        fds[i].fd = ends[i].sock;
        fds[i].events = POLLIN;
    }
    while (!StopRequested) {
        long long now = monotonic_ns();
        if (now >= endNs)
            break;
        send_due(&ends[0], now);
        send_due(&ends[1], now);
        long long wait = time_to_next(ends, now, 100000000LL); /* look at the stop flag 10 times a second */
        struct timespec ts = { (time_t)(wait / 1000000000LL), (long)(wait % 1000000000LL) };
        if (ppoll(fds, 2, &ts, NULL) < 0 && errno != EINTR) {
            perror("delay_relay: ppoll");
            break;
        }
        if (fds[0].revents & POLLIN)
            take_arrivals(&ends[0], &ends[1], delayNs);
        if (fds[1].revents & POLLIN)
            take_arrivals(&ends[1], &ends[0], delayNs);
    }
}

static LinkEnd Ends[2];

static void usage(const char *program)
{
    fprintf(stderr,
            "usage: %s [--duplicate P] [--reorder P] [--reorder-max-ms MS] [--hold-every N]\n"
            "          [--hold-ms MS] [--seed S] <interface a> <interface b> [delay us] [lifetime s]\n",
            program);
}

/* A share between 0 and 1, or a count or time of at least 1; -1 when bad. */
static double share_arg(const char *s)
{
    char *end;
    double v = strtod(s, &end);
    return *s && !*end && v >= 0 && v <= 1 ? v : -1;
}

static long count_arg(const char *s)
{
    char *end;
    long v = strtol(s, &end, 10);
    return *s && !*end && v >= 1 ? v : -1;
}

/* Reads the fault options into Fault and leaves the rest, in order, in
 * positional; returns their count, or -1 on a bad option. */
static int parse_args(int argc, char **argv, const char **positional)
{
    int count = 0;
    long reorderMaxMs = DEFAULT_REORDER_MAX_MS, holdMs = DEFAULT_HOLD_MS, holdEvery = 0, seed = 1;
    Fault.duplicate = Fault.reorder = 0;
    for (int i = 1; i < argc; i++) {
        const char *opt = argv[i];
        if (strncmp(opt, "--", 2) != 0) {
            if (count >= 4)
                return -1;
            positional[count++] = opt;
            continue;
        }
        if (i + 1 >= argc)
            return -1;
        const char *v = argv[++i];
        if (!strcmp(opt, "--duplicate"))
            Fault.duplicate = share_arg(v);
        else if (!strcmp(opt, "--reorder"))
            Fault.reorder = share_arg(v);
        else if (!strcmp(opt, "--reorder-max-ms"))
            reorderMaxMs = count_arg(v);
        else if (!strcmp(opt, "--hold-every"))
            holdEvery = count_arg(v);
        else if (!strcmp(opt, "--hold-ms"))
            holdMs = count_arg(v);
        else if (!strcmp(opt, "--seed"))
            seed = count_arg(v);
        else
            return -1;
        if (Fault.duplicate < 0 || Fault.reorder < 0 || reorderMaxMs < 0 || holdEvery < 0 || holdMs < 0 || seed < 0)
            return -1;
    }
    Fault.reorderMaxNs = reorderMaxMs * 1000000LL;
    Fault.holdEvery = (unsigned long)holdEvery;
    Fault.holdNs = holdMs * 1000000LL;
    Fault.rng = 0x9E3779B97F4A7C15ULL * (unsigned long long)seed;
    return count;
}

int main(int argc, char **argv)
{
    const char *positional[4];
    int count = parse_args(argc, argv, positional);
    if (count < 2) {
        usage(argv[0]);
        return 2;
    }
    long delayUs = count > 2 ? atol(positional[2]) : DEFAULT_DELAY_US;
    long lifetimeS = count > 3 ? atol(positional[3]) : DEFAULT_LIFETIME_S;
    if (delayUs < 0 || lifetimeS <= 0) {
        fprintf(stderr, "delay_relay: bad delay or lifetime\n");
        return 2;
    }
    /* the default 50 us of timer slack would be 5% of the delay */
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    signal(SIGTERM, request_stop);
    signal(SIGINT, request_stop);
    for (int i = 0; i < 2; i++) {
        Ends[i].name = positional[i];
        Ends[i].sock = open_link_end(Ends[i].name);
        if (Ends[i].sock < 0)
            return 1;
    }
    fprintf(stderr, "delay_relay: %s <-> %s, %ld us each way\n", Ends[0].name, Ends[1].name, delayUs);
    relay(Ends, delayUs * 1000LL, monotonic_ns() + lifetimeS * 1000000000LL);
    for (int i = 0; i < 2; i++)
        fprintf(stderr, "delay_relay: out of %s: %lu frames, %lu dropped, %lu duplicated, %lu reordered, %lu held back\n",
                Ends[i].name, Ends[i].out.forwarded, Ends[i].out.dropped, Ends[i].duplicated, Ends[i].reordered,
                Ends[i].heldBack);
    return 0;
}
