/* Winsock of the Linux layer: the Win32-named calls, with Windows' argument
 * checks, option numbers and error codes, over the neutral helpers of
 * posix_net.h. Includes platform.h and never a POSIX socket header. Errors go
 * to the per-thread slot that WSAGetLastError reads. */
#include <limits.h>
#include <stdlib.h>

#include "platform.h"
#include "last_error.h"
#include "posix_net.h"

/* posix_net.h speaks in Windows' own numbers. */
static_assert(PX_WSAEINTR == WSAEINTR && PX_WSAEACCES == WSAEACCES && PX_WSAEFAULT == WSAEFAULT &&
              PX_WSAEINVAL == WSAEINVAL && PX_WSAEMFILE == WSAEMFILE &&
              PX_WSAEWOULDBLOCK == WSAEWOULDBLOCK && PX_WSAEALREADY == WSAEALREADY &&
              PX_WSAENOTSOCK == WSAENOTSOCK && PX_WSAEMSGSIZE == WSAEMSGSIZE &&
              PX_WSAENOPROTOOPT == WSAENOPROTOOPT && PX_WSAEPROTONOSUPPORT == WSAEPROTONOSUPPORT &&
              PX_WSAEOPNOTSUPP == WSAEOPNOTSUPP && PX_WSAEAFNOSUPPORT == WSAEAFNOSUPPORT &&
              PX_WSAEADDRINUSE == WSAEADDRINUSE && PX_WSAEADDRNOTAVAIL == WSAEADDRNOTAVAIL &&
              PX_WSAENETDOWN == WSAENETDOWN && PX_WSAENETUNREACH == WSAENETUNREACH &&
              PX_WSAECONNABORTED == WSAECONNABORTED && PX_WSAECONNRESET == WSAECONNRESET &&
              PX_WSAENOBUFS == WSAENOBUFS && PX_WSAEISCONN == WSAEISCONN &&
              PX_WSAENOTCONN == WSAENOTCONN && PX_WSAESHUTDOWN == WSAESHUTDOWN &&
              PX_WSAETIMEDOUT == WSAETIMEDOUT && PX_WSAECONNREFUSED == WSAECONNREFUSED &&
              PX_WSAEHOSTUNREACH == WSAEHOSTUNREACH && PX_WSAHOST_NOT_FOUND == WSAHOST_NOT_FOUND,
              "posix_net.h and win32_types.h disagree on a Winsock error code");

/* WSAStartup calls; the programs never call WSACleanup (the process's end
 * does it on Windows). A call before the first start fails as on Windows,
 * so a program that forgot WSAStartup fails here too. */
static int StartCount;

static bool started(void) { return __atomic_load_n(&StartCount, __ATOMIC_RELAXED) > 0; }

static int fail_with(int code)
{
    vek_set_last_error((DWORD)code);
    return SOCKET_ERROR;
}

/* A helper's result: a count or 0 passed on; an error into the slot. */
static int pass(int r) { return r < 0 ? fail_with(-r) : r; }

/* The descriptor behind a SOCKET; -1 for a value no socket can have. */
static int to_fd(SOCKET s) { return s > (SOCKET)INT_MAX ? -1 : (int)s; }

/* An IPv4 socket address given by the caller: 0, or the Winsock error. */
static int read_address(const struct sockaddr *addr, int len, uint32_t *addr_net, uint16_t *port_net)
{
    if (!addr || len < (int)sizeof(struct sockaddr_in))
        return WSAEFAULT;
    struct sockaddr_in sin;
    memcpy(&sin, addr, sizeof sin);
    if (sin.sin_family != AF_INET)
        return WSAEAFNOSUPPORT;
    *addr_net = sin.sin_addr.s_addr;
    *port_net = sin.sin_port;
    return 0;
}

static void write_address(struct sockaddr *addr, uint32_t addr_net, uint16_t port_net)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = port_net;
    sin.sin_addr.s_addr = addr_net;
    memcpy(addr, &sin, sizeof sin);
}

/* ---- Start and errors ---- */

int WSAStartup(WORD version, LPWSADATA data)
{
    BYTE major = (BYTE)(version & 0xff), minor = (BYTE)(version >> 8);
    if (!data)
        return WSAEFAULT;
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    /* Versions 1.0 to 2.2 are granted as asked; a later one gets 2.2. */
    WORD granted = (major > 2 || (major == 2 && minor > 2)) ? (WORD)0x0202 : version;
    memset(data, 0, sizeof *data);
    data->wVersion = granted;
    data->wHighVersion = 0x0202;
    if (major < 2) { /* what Windows tells a Winsock 1 caller */
        data->iMaxSockets = 32767;
        data->iMaxUdpDg = 65467;
    }
    snprintf(data->szDescription, sizeof data->szDescription, "%s", "WinSock 2.0");
    snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "%s", "Running");
    __atomic_add_fetch(&StartCount, 1, __ATOMIC_RELAXED);
    return 0;
}

int WSAGetLastError(void) { return (int)GetLastError(); }

/* ---- Sockets ---- */

SOCKET socket(int af, int type, int protocol)
{
    if (!started()) {
        vek_set_last_error(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    int code = 0;
    if (af != AF_INET)
        code = WSAEAFNOSUPPORT;
    else if (type != SOCK_STREAM && type != SOCK_DGRAM)
        code = WSAESOCKTNOSUPPORT;
    else if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP))
        code = WSAEPROTONOSUPPORT;
    int fd = code ? -code : px_socket(type, protocol);
    if (fd < 0) {
        vek_set_last_error((DWORD)-fd);
        return INVALID_SOCKET;
    }
    return (SOCKET)fd;
}

int bind(SOCKET s, const struct sockaddr *addr, int len)
{
    uint32_t a;
    uint16_t p;
    int code = read_address(addr, len, &a, &p);
    if (code)
        return fail_with(code);
    return pass(px_bind_in(to_fd(s), a, p));
}

int connect(SOCKET s, const struct sockaddr *addr, int len)
{
    uint32_t a;
    uint16_t p;
    int code = read_address(addr, len, &a, &p);
    if (code)
        return fail_with(code);
    if (a == 0 || p == 0) /* Linux would take address 0 for this host */
        return fail_with(WSAEADDRNOTAVAIL);
    return pass(px_connect_in(to_fd(s), a, p));
}

int send(SOCKET s, const char *buf, int len, int flags)
{
    if (len < 0 || (!buf && len > 0))
        return fail_with(WSAEFAULT);
    return pass(px_send(to_fd(s), buf, len, flags));
}

int recv(SOCKET s, char *buf, int len, int flags)
{
    if (len < 0 || (!buf && len > 0))
        return fail_with(WSAEFAULT);
    return pass(px_recvfrom_in(to_fd(s), buf, len, flags, NULL, NULL, NULL));
}

int sendto(SOCKET s, const char *buf, int len, int flags, const struct sockaddr *to, int tolen)
{
    if (len < 0 || (!buf && len > 0))
        return fail_with(WSAEFAULT);
    uint32_t a; /* the programs always name the peer: no connected datagram socket */
    uint16_t p;
    int code = read_address(to, tolen, &a, &p);
    if (code)
        return fail_with(code);
    if (a == 0 || p == 0)
        return fail_with(WSAEADDRNOTAVAIL);
    return pass(px_sendto_in(to_fd(s), buf, len, flags, a, p));
}

int recvfrom(SOCKET s, char *buf, int len, int flags, struct sockaddr *from, int *fromlen)
{
    if (len < 0 || (!buf && len > 0))
        return fail_with(WSAEFAULT);
    if (from && (!fromlen || *fromlen < (int)sizeof(struct sockaddr_in)))
        return fail_with(WSAEFAULT);
    uint32_t a = 0;
    uint16_t p = 0;
    int got = 0;
    int r = px_recvfrom_in(to_fd(s), buf, len, flags, &a, &p, &got);
    if (got && from) { /* filled for a datagram cut short (WSAEMSGSIZE) too */
        write_address(from, a, p);
        *fromlen = (int)sizeof(struct sockaddr_in);
    }
    return pass(r);
}

int closesocket(SOCKET s) { return pass(px_close(to_fd(s))); }

int shutdown(SOCKET s, int how)
{
    if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH)
        return fail_with(WSAEINVAL);
    return pass(px_shutdown(to_fd(s), how));
}

int ioctlsocket(SOCKET s, long cmd, u_long *arg)
{
    int fd = to_fd(s);
    int r = px_is_socket(fd);
    if (r < 0)
        return pass(r);
    if (!arg)
        return fail_with(WSAEFAULT);
    if (cmd == FIONBIO) /* the only command the programs give */
        return pass(px_set_nonblocking(fd, *arg != 0));
    return fail_with(WSAEINVAL);
}

#ifdef VEK_TEST_CLOCK
/* Test build: with VEK_TEST_GROUP_JOINS=N only the first N group joins of the
 * process succeed; later ones fail as a join refused by the system would,
 * so a test can reach a program's failed-join path. */
static int group_join_refused(void)
{
    static int joins;
    const char *limit = getenv("VEK_TEST_GROUP_JOINS");
    return limit && *limit && __atomic_fetch_add(&joins, 1, __ATOMIC_SEQ_CST) >= atoi(limit);
}
#else
static int group_join_refused(void) { return 0; }
#endif

/* The one option the programs set: joining a multicast group. The levels
 * Windows knows refuse any other option as one it does not have. */
int setsockopt(SOCKET s, int level, int name, const char *val, int len)
{
    if (level != SOL_SOCKET && level != IPPROTO_TCP && level != IPPROTO_IP)
        return fail_with(WSAEINVAL);
    if (level != IPPROTO_IP || name != IP_ADD_MEMBERSHIP)
        return fail_with(WSAENOPROTOOPT);
    struct ip_mreq mreq;
    if (!val || len < (int)sizeof mreq)
        return fail_with(WSAEFAULT);
    memcpy(&mreq, val, sizeof mreq);
    if (group_join_refused())
        return fail_with(WSAENOBUFS);
    return pass(px_join_group(to_fd(s), mreq.imr_multiaddr.s_addr, mreq.imr_interface.s_addr));
}

int getsockname(SOCKET s, struct sockaddr *addr, int *len)
{
    if (!addr || !len || *len < (int)sizeof(struct sockaddr_in))
        return fail_with(WSAEFAULT);
    uint32_t a;
    uint16_t p;
    int r = px_getsockname_in(to_fd(s), &a, &p);
    if (r < 0)
        return pass(r);
    if (a == 0 && p == 0) /* never bound: Windows has no name to give */
        return fail_with(WSAEINVAL);
    write_address(addr, a, p);
    *len = (int)sizeof(struct sockaddr_in);
    return 0;
}

/* ---- select over Winsock's fd_set (a count and an array of sockets) ---- */

void vek_fd_set(SOCKET s, fd_set *set)
{
    for (u_int i = 0; i < set->fd_count; i++)
        if (set->fd_array[i] == s)
            return;
    if (set->fd_count < FD_SETSIZE)
        set->fd_array[set->fd_count++] = s;
}

int vek_fd_isset(SOCKET s, fd_set *set)
{
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; i++)
        if (set->fd_array[i] == s)
            return 1;
    return 0;
}

/* Keeps in set the entries whose item has a result; their count. */
static int keep_ready(fd_set *set, const struct PxPoll *items)
{
    if (!set)
        return 0;
    u_int kept = 0;
    u_int n = set->fd_count < FD_SETSIZE ? set->fd_count : FD_SETSIZE;
    for (u_int i = 0; i < n; i++)
        if (items[i].got)
            set->fd_array[kept++] = set->fd_array[i];
    set->fd_count = kept;
    return (int)kept;
}

/* Windows ignores nfds; the sets say which sockets, the result is the number
 * of set entries left (a socket ready in two sets counts twice). */
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const struct timeval *timeout)
{
    (void)nfds;
    if (!started())
        return fail_with(WSANOTINITIALISED);
    fd_set *sets[3] = { readfds, writefds, exceptfds };
    static const int wants[3] = { PX_READ, PX_WRITE, PX_EXCEPT };
    struct PxPoll items[3 * FD_SETSIZE];
    int count = 0;
    int first[3];
    for (int k = 0; k < 3; k++) {
        first[k] = count;
        if (!sets[k])
            continue;
        u_int n = sets[k]->fd_count < FD_SETSIZE ? sets[k]->fd_count : FD_SETSIZE;
        for (u_int i = 0; i < n; i++) {
            int fd = to_fd(sets[k]->fd_array[i]);
            if (fd < 0)
                return fail_with(WSAENOTSOCK);
            items[count].fd = fd;
            items[count].want = wants[k];
            items[count].got = 0;
            count++;
        }
    }
    if (count == 0) /* Windows refuses to use select as a sleep */
        return fail_with(WSAEINVAL);
    int ms = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
            return fail_with(WSAEINVAL);
        long long total = (long long)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
        ms = total > INT_MAX ? INT_MAX : (int)total;
    }
    int r = px_poll(items, count, ms);
    if (r < 0)
        return pass(r);
    int ready = 0;
    for (int k = 0; k < 3; k++)
        ready += keep_ready(sets[k], items + first[k]);
    return ready;
}

/* ---- Names and addresses ---- */

int gethostname(char *name, int len)
{
    if (!started())
        return fail_with(WSANOTINITIALISED);
    if (!name || len <= 0)
        return fail_with(WSAEFAULT);
    return pass(px_gethostname(name, (size_t)len));
}

/* gethostbyname's answer: per thread, as Windows keeps it; valid until the
 * thread's next call. */
enum { kMaxHostAddresses = 35 }; /* Windows' own limit */
struct HostAnswer {
    struct hostent host;
    char name[256];
    char *aliases[1];
    char *list[kMaxHostAddresses + 1];
    uint32_t addresses[kMaxHostAddresses];
};
static thread_local HostAnswer Answer;

struct hostent *gethostbyname(const char *name)
{
    if (!started()) {
        vek_set_last_error(WSANOTINITIALISED);
        return NULL;
    }
    HostAnswer *h = &Answer;
    char own[256];
    if (px_gethostname(own, sizeof own) < 0)
        own[0] = 0;
    if (!name || !*name) /* Windows: the local host */
        name = own;
    int n = 0;
    /* The PC's own name gives its addresses, as Windows lists its adapters;
     * with none up, or for another name, the resolver (the hosts file, DNS)
     * has the last word. */
    if (own[0] && _stricmp(name, own) == 0)
        n = px_local_ipv4(h->addresses, kMaxHostAddresses);
    if (n == 0)
        n = px_resolve_ipv4(name, h->addresses, kMaxHostAddresses);
    if (n <= 0) {
        vek_set_last_error(WSAHOST_NOT_FOUND);
        return NULL;
    }
    snprintf(h->name, sizeof h->name, "%s", name);
    h->aliases[0] = NULL;
    for (int i = 0; i < n; i++)
        h->list[i] = (char *)&h->addresses[i];
    h->list[n] = NULL;
    h->host.h_name = h->name;
    h->host.h_aliases = h->aliases;
    h->host.h_addrtype = AF_INET;
    h->host.h_length = 4;
    h->host.h_addr_list = h->list;
    return &h->host;
}

unsigned long inet_addr(const char *text)
{
    uint32_t a;
    if (!text || !px_inet_aton(text, &a))
        return INADDR_NONE;
    return a;
}
