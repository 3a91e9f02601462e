/* The BSD-socket side of our Winsock (see posix_net.h): POSIX headers only,
 * never platform.h. Called by winsock.cpp. */
#include "posix_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifndef IP_MULTICAST_ALL
#define IP_MULTICAST_ALL 49
#endif

int px_wsa_error(int err)
{
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: /* a non-blocking connect under way: Winsock says "would block" */
        return PX_WSAEWOULDBLOCK;
    case EINTR: return PX_WSAEINTR;
    case EACCES:
    case EPERM: return PX_WSAEACCES;
    case EFAULT: return PX_WSAEFAULT;
    case EINVAL: return PX_WSAEINVAL;
    case EMFILE:
    case ENFILE: return PX_WSAEMFILE;
    case EALREADY: return PX_WSAEALREADY;
    case EBADF:
    case ENOTSOCK: return PX_WSAENOTSOCK;
    case EMSGSIZE: return PX_WSAEMSGSIZE;
    case ENOPROTOOPT: return PX_WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return PX_WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return PX_WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return PX_WSAEAFNOSUPPORT;
    case EADDRINUSE: return PX_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return PX_WSAEADDRNOTAVAIL;
    case ENETDOWN: return PX_WSAENETDOWN;
    case ENETUNREACH: return PX_WSAENETUNREACH;
    case ECONNABORTED: return PX_WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return PX_WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return PX_WSAENOBUFS;
    case EISCONN: return PX_WSAEISCONN;
    case ENOTCONN: return PX_WSAENOTCONN;
    case ESHUTDOWN: return PX_WSAESHUTDOWN;
    case ETIMEDOUT: return PX_WSAETIMEDOUT;
    case ECONNREFUSED: return PX_WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return PX_WSAEHOSTUNREACH;
    default: return PX_WSAEINVAL;
    }
}

static int fail(void) { return -px_wsa_error(errno); }

static void fill_in(struct sockaddr_in *sa, uint32_t addr_net, uint16_t port_net)
{
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = addr_net;
    sa->sin_port = port_net;
}

/* ---- Receives under way, so that a close waits for them to leave ----
 * Closing a socket on which another thread receives (Windows ends that
 * receive) shuts it down, which wakes the receiver, and closes it only once
 * the receiver is out of the system call: the descriptor number cannot be
 * given to a new socket while a receive still uses it. */
enum { kTrackedFds = 4096, kCloseWaitMs = 1000 };
static int Receiving[kTrackedFds]; /* receives under way, by descriptor; guarded by ReceivingLock */
static pthread_mutex_t ReceivingLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ReceiveLeft = PTHREAD_COND_INITIALIZER;

static void count_receive(int fd, int step)
{
    if (fd < 0 || fd >= kTrackedFds)
        return;
    pthread_mutex_lock(&ReceivingLock);
    Receiving[fd] += step;
    if (Receiving[fd] == 0)
        pthread_cond_broadcast(&ReceiveLeft);
    pthread_mutex_unlock(&ReceivingLock);
}

/* Waits (a bounded time: a receive that did not wake is not waited for
 * for ever) until no receive on fd is under way. */
static void wait_for_receives(int fd)
{
    if (fd < 0 || fd >= kTrackedFds)
        return;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kCloseWaitMs / 1000;
    pthread_mutex_lock(&ReceivingLock);
    while (Receiving[fd] > 0)
        if (pthread_cond_timedwait(&ReceiveLeft, &ReceivingLock, &until) != 0)
            break;
    pthread_mutex_unlock(&ReceivingLock);
}

/* ---- Companion sockets of multicast groups (see px_join_group) ----
 * A fixed table under a plain mutex: nothing here needs a destructor, so a
 * process may end from any thread while others use sockets. */
enum { kMaxCompanions = 64, kMaxPerSocket = 8 };
struct Companion {
    int used;
    int fd;        /* the socket the program holds */
    int comp;      /* the companion, bound to group:port */
};
static Companion Companions[kMaxCompanions];
static int CompanionCount;
static pthread_mutex_t CompanionLock = PTHREAD_MUTEX_INITIALIZER;

/* The companions of fd, at most cap; their count. */
static int companions_of(int fd, int *out, int cap)
{
    int n = 0;
    pthread_mutex_lock(&CompanionLock);
    if (CompanionCount > 0)
        for (int i = 0; i < kMaxCompanions && n < cap; i++)
            if (Companions[i].used && Companions[i].fd == fd)
                out[n++] = Companions[i].comp;
    pthread_mutex_unlock(&CompanionLock);
    return n;
}

static int add_companion(int fd, int comp)
{
    int ok = 0;
    pthread_mutex_lock(&CompanionLock);
    for (int i = 0; i < kMaxCompanions; i++)
        if (!Companions[i].used) {
            Companions[i].used = 1;
            Companions[i].fd = fd;
            Companions[i].comp = comp;
            CompanionCount++;
            ok = 1;
            break;
        }
    pthread_mutex_unlock(&CompanionLock);
    return ok;
}

/* Takes the companions of fd out of the table and closes them. */
static void drop_companions(int fd)
{
    int closing[kMaxCompanions];
    int n = 0;
    pthread_mutex_lock(&CompanionLock);
    if (CompanionCount > 0)
        for (int i = 0; i < kMaxCompanions; i++)
            if (Companions[i].used && Companions[i].fd == fd) {
                closing[n++] = Companions[i].comp;
                Companions[i].used = 0;
                CompanionCount--;
            }
    pthread_mutex_unlock(&CompanionLock);
    for (int i = 0; i < n; i++)
        close(closing[i]);
}

/* ---- Sockets ---- */

int px_socket(int type, int protocol)
{
    int t = type == 1 ? SOCK_STREAM : type == 2 ? SOCK_DGRAM : -1;
    if (t < 0)
        return -PX_WSAEPROTONOSUPPORT;
    int fd = socket(AF_INET, t | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return fail();
    if (t == SOCK_DGRAM) {
        int off = 0; /* Linux would also hand it the groups other sockets joined */
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    }
    return fd;
}

int px_is_socket(int fd)
{
    int type;
    socklen_t len = sizeof type;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) < 0)
        return -PX_WSAENOTSOCK;
    return 1;
}

int px_is_stream(int fd)
{
    int type;
    socklen_t len = sizeof type;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) < 0)
        return -PX_WSAENOTSOCK;
    return type == SOCK_STREAM;
}

int px_bind_in(int fd, uint32_t addr_net, uint16_t port_net)
{
    struct sockaddr_in sa;
    fill_in(&sa, addr_net, port_net);
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) < 0)
        return fail();
    return 0;
}

int px_connect_in(int fd, uint32_t addr_net, uint16_t port_net)
{
    struct sockaddr_in sa;
    fill_in(&sa, addr_net, port_net);
    if (connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0)
        return 0;
    if (errno != EINTR)
        return fail();
    /* Interrupted: the connection goes on by itself; wait for its outcome. */
    struct pollfd p = { fd, POLLOUT, 0 };
    while (poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return fail();
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return fail();
    return err ? -px_wsa_error(err) : 0;
}

int px_getsockname_in(int fd, uint32_t *addr_net, uint16_t *port_net)
{
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    memset(&sa, 0, sizeof sa);
    if (getsockname(fd, (struct sockaddr *)&sa, &len) < 0)
        return fail();
    if (sa.sin_family != AF_INET)
        return -PX_WSAEAFNOSUPPORT;
    *addr_net = sa.sin_addr.s_addr;
    *port_net = sa.sin_port;
    return 0;
}

static int send_flags(int flags) { return (flags & (MSG_OOB | MSG_DONTROUTE)) | MSG_NOSIGNAL; }

int px_send(int fd, const void *buf, int len, int flags)
{
    ssize_t n;
    do
        n = send(fd, buf, (size_t)len, send_flags(flags));
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail() : (int)n;
}

int px_sendto_in(int fd, const void *buf, int len, int flags, uint32_t addr_net, uint16_t port_net)
{
    struct sockaddr_in sa;
    fill_in(&sa, addr_net, port_net);
    ssize_t n;
    do
        n = sendto(fd, buf, (size_t)len, send_flags(flags), (struct sockaddr *)&sa, sizeof sa);
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail() : (int)n;
}

/* One recvmsg on one socket; MSG_TRUNC in the result flags tells a datagram
 * that did not fit (Winsock: WSAEMSGSIZE, with the buffer filled). */
static int receive_one(int fd, void *buf, int len, int flags, uint32_t *addr_net,
                       uint16_t *port_net, int *got_addr)
{
    struct sockaddr_in from;
    memset(&from, 0, sizeof from);
    struct iovec iov;
    iov.iov_base = buf;
    iov.iov_len = (size_t)len;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do
        n = recvmsg(fd, &msg, flags);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return fail();
    if (msg.msg_namelen >= sizeof from && from.sin_family == AF_INET) {
        if (addr_net)
            *addr_net = from.sin_addr.s_addr;
        if (port_net)
            *port_net = from.sin_port;
        if (got_addr)
            *got_addr = 1;
    }
    if (msg.msg_flags & MSG_TRUNC)
        return -PX_WSAEMSGSIZE;
    return (int)n;
}

static int receive_from(int fd, void *buf, int len, int flags, uint32_t *addr_net, uint16_t *port_net,
                        int *got_addr);

int px_recvfrom_in(int fd, void *buf, int len, int flags, uint32_t *addr_net, uint16_t *port_net,
                   int *got_addr)
{
    count_receive(fd, 1);
    int r = receive_from(fd, buf, len, flags, addr_net, port_net, got_addr);
    count_receive(fd, -1);
    return r;
}

static int receive_from(int fd, void *buf, int len, int flags, uint32_t *addr_net, uint16_t *port_net,
                        int *got_addr)
{
    if (got_addr)
        *got_addr = 0;
    flags &= MSG_OOB | MSG_PEEK;
    /* Winsock refuses to receive on a datagram socket that was never bound
     * (Linux would wait for ever). */
    uint32_t a;
    uint16_t p;
    int r = px_getsockname_in(fd, &a, &p);
    if (r < 0)
        return r;
    if (p == 0 && px_is_stream(fd) == 0)
        return -PX_WSAEINVAL;

    int comps[kMaxPerSocket];
    int nc = companions_of(fd, comps, kMaxPerSocket);
    if (nc == 0)
        return receive_one(fd, buf, len, flags, addr_net, port_net, got_addr);

    int fl = fcntl(fd, F_GETFL);
    int blocking = fl >= 0 && !(fl & O_NONBLOCK);
    for (;;) {
        r = receive_one(fd, buf, len, flags | MSG_DONTWAIT, addr_net, port_net, got_addr);
        if (r != -PX_WSAEWOULDBLOCK)
            return r;
        for (int i = 0; i < nc; i++) {
            r = receive_one(comps[i], buf, len, flags | MSG_DONTWAIT, addr_net, port_net, got_addr);
            if (r != -PX_WSAEWOULDBLOCK)
                return r;
        }
        if (!blocking)
            return -PX_WSAEWOULDBLOCK;
        struct pollfd pf[1 + kMaxPerSocket];
        pf[0].fd = fd;
        pf[0].events = POLLIN;
        for (int i = 0; i < nc; i++) {
            pf[1 + i].fd = comps[i];
            pf[1 + i].events = POLLIN;
        }
        if (poll(pf, (nfds_t)(1 + nc), -1) < 0 && errno != EINTR)
            return fail();
    }
}

int px_close(int fd)
{
    int r = px_is_socket(fd);
    if (r < 0)
        return r;
    shutdown(fd, SHUT_RD); /* wakes a receive blocked in another thread; result of no interest */
    wait_for_receives(fd);
    drop_companions(fd);
    if (close(fd) < 0 && errno != EINTR)
        return fail();
    return 0;
}

int px_shutdown(int fd, int how)
{
    int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : how == 2 ? SHUT_RDWR : -1;
    if (h < 0)
        return -PX_WSAEINVAL;
    if (shutdown(fd, h) == 0)
        return 0;
    /* Linux applies the shutdown to an unconnected datagram socket but still
     * says ENOTCONN; Winsock accepts it. */
    if (errno == ENOTCONN && px_is_stream(fd) == 0)
        return 0;
    return fail();
}

int px_set_nonblocking(int fd, int on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return fail();
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, fl) < 0)
        return fail();
    return 0;
}

/* The companion of a UDP socket bound to addr:port (see posix_net.h): bound
 * to group:port (several of our sockets may need the same one), joined on
 * the same interface, non-blocking. -1 when it cannot be made; the socket
 * then keeps its plain Linux behaviour. */
static int open_companion(uint32_t group_net, uint32_t iface_net, uint16_t port_net)
{
    int c = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c < 0)
        return -1;
    int on = 1, off = 0;
    struct sockaddr_in sa;
    fill_in(&sa, group_net, port_net);
    struct ip_mreq m;
    m.imr_multiaddr.s_addr = group_net;
    m.imr_interface.s_addr = iface_net;
    if (setsockopt(c, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) < 0 ||
        setsockopt(c, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        bind(c, (struct sockaddr *)&sa, sizeof sa) < 0 ||
        setsockopt(c, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) < 0) {
        close(c);
        return -1;
    }
    return c;
}

int px_join_group(int fd, uint32_t group_net, uint32_t iface_net)
{
    struct ip_mreq m;
    m.imr_multiaddr.s_addr = group_net;
    m.imr_interface.s_addr = iface_net;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) < 0)
        return fail();
    uint32_t local;
    uint16_t port;
    if (px_is_stream(fd) != 0 || px_getsockname_in(fd, &local, &port) < 0)
        return 0;
    if (local == htonl(INADDR_ANY) || port == 0 || IN_MULTICAST(ntohl(local)))
        return 0; /* such a socket receives the group's datagrams by itself */
    int c = open_companion(group_net, iface_net, port);
    if (c >= 0 && !add_companion(fd, c))
        close(c);
    return 0;
}

/* ---- Readiness ---- */

static long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int px_poll(struct PxPoll *items, int count, int timeout_ms)
{
    if (count < 0)
        return -PX_WSAEINVAL;
    for (int i = 0; i < count; i++) {
        items[i].got = 0;
        if (px_is_socket(items[i].fd) < 0)
            return -PX_WSAENOTSOCK;
    }
    /* One pollfd per item, then the companions of those that wait to read;
     * owner[k] is the item a companion's readiness belongs to. */
    int cap = count * (1 + kMaxPerSocket);
    struct pollfd *pf = (struct pollfd *)calloc(cap > 0 ? (size_t)cap : 1, sizeof *pf);
    int *owner = (int *)calloc(cap > 0 ? (size_t)cap : 1, sizeof *owner);
    if (!pf || !owner) {
        free(pf);
        free(owner);
        return -PX_WSAENOBUFS;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        pf[n].fd = items[i].fd;
        pf[n].events = (short)(((items[i].want & PX_READ) ? POLLIN : 0) |
                               ((items[i].want & PX_WRITE) ? POLLOUT : 0) |
                               ((items[i].want & PX_EXCEPT) ? POLLPRI : 0));
        owner[n++] = i;
    }
    for (int i = 0; i < count; i++) {
        if (!(items[i].want & PX_READ))
            continue;
        int comps[kMaxPerSocket];
        int nc = companions_of(items[i].fd, comps, kMaxPerSocket);
        for (int k = 0; k < nc; k++) {
            pf[n].fd = comps[k];
            pf[n].events = POLLIN;
            owner[n++] = i;
        }
    }

    long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    int r;
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            wait = left < 0 ? 0 : (int)left;
        }
        r = poll(pf, (nfds_t)n, wait);
        if (r >= 0 || errno != EINTR)
            break;
    }
    if (r < 0) {
        r = fail();
    } else {
        for (int k = 0; k < n && r >= 0; k++) {
            short ev = pf[k].revents;
            struct PxPoll *it = &items[owner[k]];
            if (ev & POLLNVAL) {
                r = -PX_WSAENOTSOCK;
                break;
            }
            if (k >= count) { /* a companion: only its data counts */
                if (ev & POLLIN)
                    it->got |= PX_READ;
                continue;
            }
            int got = 0;
            if (ev & (POLLIN | POLLHUP | POLLERR))
                got |= PX_READ;
            if ((ev & POLLOUT) && !(ev & POLLERR))
                got |= PX_WRITE;
            if (ev & (POLLPRI | POLLERR))
                got |= PX_EXCEPT;
            it->got |= got & it->want;
        }
        if (r >= 0) {
            r = 0;
            for (int i = 0; i < count; i++)
                if (items[i].got)
                    r++;
        }
    }
    free(pf);
    free(owner);
    return r;
}

/* ---- Names and addresses ---- */

int px_gethostname(char *buf, size_t cap)
{
    char name[256];
    if (gethostname(name, sizeof name) < 0)
        return fail();
    name[sizeof name - 1] = 0;
    size_t len = strlen(name);
    if (!buf || len + 1 > cap)
        return -PX_WSAEFAULT;
    memcpy(buf, name, len + 1);
    return 0;
}

static int add_unique(uint32_t *list, int n, int cap, uint32_t a)
{
    for (int i = 0; i < n; i++)
        if (list[i] == a)
            return n;
    if (n < cap)
        list[n++] = a;
    return n;
}

int px_local_ipv4(uint32_t *addrs_net, int cap)
{
    struct ifaddrs *all;
    if (getifaddrs(&all) < 0)
        return 0;
    int n = 0;
    for (int loopback = 0; loopback <= 1; loopback++)
        for (struct ifaddrs *i = all; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
                continue;
            int is_loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
            if (is_loopback == loopback)
                n = add_unique(addrs_net, n, cap,
                               ((struct sockaddr_in *)(void *)i->ifa_addr)->sin_addr.s_addr);
        }
    freeifaddrs(all);
    return n;
}

int px_resolve_ipv4(const char *name, uint32_t *addrs_net, int cap)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; /* one entry per address, not one per socket type */
    struct addrinfo *res;
    if (!name || getaddrinfo(name, NULL, &hints, &res) != 0)
        return -PX_WSAHOST_NOT_FOUND;
    int n = 0;
    for (struct addrinfo *i = res; i; i = i->ai_next)
        if (i->ai_family == AF_INET && i->ai_addrlen >= sizeof(struct sockaddr_in))
            n = add_unique(addrs_net, n, cap, ((struct sockaddr_in *)(void *)i->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return n > 0 ? n : -PX_WSAHOST_NOT_FOUND;
}

int px_inet_aton(const char *text, uint32_t *addr_net)
{
    struct in_addr a;
    if (!text || !inet_aton(text, &a))
        return 0;
    *addr_net = a.s_addr;
    return 1;
}
