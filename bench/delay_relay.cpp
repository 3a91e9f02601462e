/* A delayed link for the benchmark (Linux only): bridges two interfaces at
 * the Ethernet level, handing every frame that arrives on one to the other
 * after a fixed delay, in both directions. Addresses and ports pass
 * untouched, so TFTP's transfer identifiers work as on a plain wire.
 *
 *   delay_relay <interface a> <interface b> [delay us] [lifetime s]
 *
 * Run it as root in a namespace that holds the two interfaces (one end of a
 * veth pair each). Ends on SIGTERM or SIGINT, or after its lifetime. */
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
#define DEFAULT_DELAY_US 1000
#define DEFAULT_LIFETIME_S 3600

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

struct LinkEnd {
    const char *name;
    int sock;
    FrameQueue out; /* frames to send out of this end */
};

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

/* Takes every frame waiting on from's socket into to's queue, due after delay. */
static void take_arrivals(LinkEnd *from, LinkEnd *to, long long delayNs)
{
    for (int i = 0; i < QUEUE_SLOTS; i++) {
        FrameQueue *q = &to->out;
        Frame *f = &q->slots[(q->head + q->count) % QUEUE_SLOTS];
        unsigned char spill[FRAME_CAP];
        unsigned char *into = q->count < QUEUE_SLOTS ? f->bytes : spill;
        struct sockaddr_ll sll;
        socklen_t sllLen = sizeof sll;
        ssize_t n = recvfrom(from->sock, into, FRAME_CAP, 0, (struct sockaddr *)&sll, &sllLen);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                perror("delay_relay: recvfrom");
            return;
        }
        if (sll.sll_pkttype == PACKET_OUTGOING)
            continue;
        if (into == spill) {
            q->dropped++;
            continue;
        }
        f->length = (int)n;
        f->due_ns = monotonic_ns() + delayNs;
        clear_udp_checksum(f->bytes, f->length);
        q->count++;
    }
}

/* Sends every frame of end's queue whose time has come. */
static void send_due(LinkEnd *end, long long now)
{
    FrameQueue *q = &end->out;
    while (q->count > 0 && q->slots[q->head].due_ns <= now) {
        Frame *f = &q->slots[q->head];
        if (send(end->sock, f->bytes, (size_t)f->length, 0) < 0)
            q->dropped++;
        else
            q->forwarded++;
        q->head = (q->head + 1) % QUEUE_SLOTS;
        q->count--;
    }
}

/* Nanoseconds until the next frame is due, at most limitNs. */
static long long time_to_next(const LinkEnd *ends, long long now, long long limitNs)
{
    long long wait = limitNs;
    for (int i = 0; i < 2; i++) {
        const FrameQueue *q = &ends[i].out;
        if (q->count > 0 && q->slots[q->head].due_ns - now < wait)
            wait = q->slots[q->head].due_ns - now;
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

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: %s <interface a> <interface b> [delay us] [lifetime s]\n", argv[0]);
        return 2;
    }
    long delayUs = argc > 3 ? atol(argv[3]) : DEFAULT_DELAY_US;
    long lifetimeS = argc > 4 ? atol(argv[4]) : DEFAULT_LIFETIME_S;
    if (delayUs < 0 || lifetimeS <= 0) {
        fprintf(stderr, "delay_relay: bad delay or lifetime\n");
        return 2;
    }
    /* the default 50 us of timer slack would be 5% of the delay */
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    signal(SIGTERM, request_stop);
    signal(SIGINT, request_stop);
    for (int i = 0; i < 2; i++) {
        Ends[i].name = argv[1 + i];
        Ends[i].sock = open_link_end(Ends[i].name);
        if (Ends[i].sock < 0)
            return 1;
    }
    fprintf(stderr, "delay_relay: %s <-> %s, %ld us each way\n", Ends[0].name, Ends[1].name, delayUs);
    relay(Ends, delayUs * 1000LL, monotonic_ns() + lifetimeS * 1000000000LL);
    for (int i = 0; i < 2; i++)
        fprintf(stderr, "delay_relay: out of %s: %lu frames, %lu dropped\n", Ends[i].name,
                Ends[i].out.forwarded, Ends[i].out.dropped);
    return 0;
}
