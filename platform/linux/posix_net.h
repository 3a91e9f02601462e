/* The BSD-socket side of our Winsock: neutral helpers over the POSIX calls,
 * with plain integer parameters, so that it can be included next to
 * platform.h (whose fd_set, sockaddr ... are not the C library's). Only
 * platform/linux/winsock.cpp and the layer's own tests call it.
 *
 * Conventions: a socket is its file descriptor. Addresses and ports are in
 * network byte order, as they sit in a sockaddr_in. A result >= 0 is success
 * (a descriptor, a byte count, a number of ready entries); a result < 0 is
 * minus the Winsock error code (-PX_WSAEWOULDBLOCK ...), the errno having
 * been translated here. No helper touches errno-like thread state. */
#ifndef VEK_POSIX_NET_H
#define VEK_POSIX_NET_H

#include <stddef.h>
#include <stdint.h>

/* The Winsock codes the helpers return, negated; the values are Windows' own
 * (winsock.cpp checks them against win32_types.h). */
enum {
    PX_WSAEINTR = 10004,
    PX_WSAEACCES = 10013,
    PX_WSAEFAULT = 10014,
    PX_WSAEINVAL = 10022,
    PX_WSAEMFILE = 10024,
    PX_WSAEWOULDBLOCK = 10035,
    PX_WSAEALREADY = 10037,
    PX_WSAENOTSOCK = 10038,
    PX_WSAEMSGSIZE = 10040,
    PX_WSAENOPROTOOPT = 10042,
    PX_WSAEPROTONOSUPPORT = 10043,
    PX_WSAEOPNOTSUPP = 10045,
    PX_WSAEAFNOSUPPORT = 10047,
    PX_WSAEADDRINUSE = 10048,
    PX_WSAEADDRNOTAVAIL = 10049,
    PX_WSAENETDOWN = 10050,
    PX_WSAENETUNREACH = 10051,
    PX_WSAECONNABORTED = 10053,
    PX_WSAECONNRESET = 10054,
    PX_WSAENOBUFS = 10055,
    PX_WSAEISCONN = 10056,
    PX_WSAENOTCONN = 10057,
    PX_WSAESHUTDOWN = 10058,
    PX_WSAETIMEDOUT = 10060,
    PX_WSAECONNREFUSED = 10061,
    PX_WSAEHOSTUNREACH = 10065,
    PX_WSAHOST_NOT_FOUND = 11001,
};

/* The Winsock code for an errno value (EAGAIN -> PX_WSAEWOULDBLOCK ...). */
int px_wsa_error(int err);

/* An IPv4 socket, close-on-exec, not inherited by child processes (as
 * Windows sockets are not). type: 1 stream, 2 datagram; protocol: 0, 6 (TCP)
 * or 17 (UDP), numbers that Winsock and Linux share. A datagram socket only
 * receives the groups it joined itself, as on Windows. */
int px_socket(int type, int protocol);
/* 1 when fd is a socket, else -PX_WSAENOTSOCK. */
int px_is_socket(int fd);
/* 1 = TCP, 0 = UDP (or another type), or the error. */
int px_is_stream(int fd);
int px_bind_in(int fd, uint32_t addr_net, uint16_t port_net);
/* Blocking or not as the socket is; a connect under way gives
 * -PX_WSAEWOULDBLOCK, as Winsock reports it. */
int px_connect_in(int fd, uint32_t addr_net, uint16_t port_net);
int px_getsockname_in(int fd, uint32_t *addr_net, uint16_t *port_net);
/* flags: Winsock's MSG_OOB 1, MSG_PEEK 2, MSG_DONTROUTE 4 (the same bits on
 * Linux). Sends never raise SIGPIPE: a closed connection is an error. */
int px_send(int fd, const void *buf, int len, int flags);
int px_sendto_in(int fd, const void *buf, int len, int flags, uint32_t addr_net,
                 uint16_t port_net);
/* One receive (blocking or not as the socket is), on the socket and on the
 * companions of its groups (below). *got_addr is 1 when the source address
 * was filled (a datagram socket). A datagram longer than len fills buf and
 * gives -PX_WSAEMSGSIZE, as Winsock does. A closed connection gives 0.
 * addr_net, port_net and got_addr may be null. */
int px_recvfrom_in(int fd, void *buf, int len, int flags, uint32_t *addr_net,
                   uint16_t *port_net, int *got_addr);
/* Ends the receiving side first, so that a thread blocked in a receive on
 * the socket comes back (it does on Windows), then closes it and its
 * companions. */
int px_close(int fd);
/* how: 0 receive, 1 send, 2 both. */
int px_shutdown(int fd, int how);
int px_set_nonblocking(int fd, int on);

/* Joins a group on the interface of iface_net (0: the kernel's choice); a
 * socket leaves its groups when it is closed. A UDP socket bound to one of
 * the PC's own addresses does not receive the group's datagrams on Linux, as
 * it does on Windows; for such a socket the join also opens a companion
 * socket, bound to the group address and the same port and joined the same
 * way, which px_recvfrom_in and px_poll read together with the socket.
 * Closing the socket closes the companion. */
int px_join_group(int fd, uint32_t group_net, uint32_t iface_net);

/* Readiness of several sockets, with Winsock's meanings: read = data, a
 * closed connection or an error waits; write = a send can go (a connect has
 * succeeded); except = a connect failed or urgent data waits. */
enum { PX_READ = 1, PX_WRITE = 2, PX_EXCEPT = 4 };
struct PxPoll {
    int fd;
    int want; /* PX_READ | PX_WRITE | PX_EXCEPT */
    int got;  /* filled in: the subset of want that holds */
};
/* Waits until one entry holds or timeout_ms passes (-1: no limit), counting
 * the companions. Result: the number of entries with got != 0, 0 on time-out,
 * or the error (-PX_WSAENOTSOCK when an entry is no open socket). */
int px_poll(struct PxPoll *items, int count, int timeout_ms);

/* Name and address look-ups. */
/* The host name, NUL-terminated, or -PX_WSAEFAULT when it needs more than cap
 * bytes. */
int px_gethostname(char *buf, size_t cap);
/* The IPv4 addresses of the interfaces that are up: those of non-loopback
 * interfaces first, in the kernel's order, then the loopback ones; no
 * address twice. Result: how many were stored (at most cap). */
int px_local_ipv4(uint32_t *addrs_net, int cap);
/* The IPv4 addresses a name resolves to (hosts file, DNS ...), in the
 * resolver's order without repeats, at most cap; -PX_WSAHOST_NOT_FOUND when
 * there is none. */
int px_resolve_ipv4(const char *name, uint32_t *addrs_net, int cap);
/* Dotted text as BSD inet_aton reads it (a.b.c.d, a.b.c, a.b, a; decimal,
 * octal or hex parts): 1 and the address, or 0 when it is no address. */
int px_inet_aton(const char *text, uint32_t *addr_net);

#endif
