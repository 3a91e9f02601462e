/* The BSD-socket helpers under our Winsock (Linux only): what the Win32
 * conformance tests cannot reach without a listening socket, which the
 * wizards never make. POSIX headers and posix_net.h, no platform.h. */
#include "posix_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

/* A listening TCP socket on 127.0.0.1; *port_net gets its port. */
static int listener(uint16_t *port_net)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(l, (sockaddr *)&a, sizeof a));
    EXPECT_EQ(0, listen(l, 4));
    socklen_t len = sizeof a;
    getsockname(l, (sockaddr *)&a, &len);
    *port_net = a.sin_port;
    return l;
}

TEST(PosixNet, SocketsAreNotInherited)
{
    int fd = px_socket(2, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(0, px_close(fd));
}

TEST(PosixNet, ReceiveGivesZeroWhenThePeerCloses)
{
    uint16_t port;
    int l = listener(&port);
    int fd = px_socket(1, 0);
    ASSERT_EQ(0, px_connect_in(fd, htonl(INADDR_LOOPBACK), port));
    int peer = accept(l, NULL, NULL);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(3, px_send(fd, "GET", 3, 0));
    char buf[8];
    EXPECT_EQ(3, (int)read(peer, buf, sizeof buf));
    EXPECT_EQ(2, (int)write(peer, "ok", 2));
    close(peer);
    int got = 0;
    EXPECT_EQ(2, px_recvfrom_in(fd, buf, sizeof buf, 0, NULL, NULL, &got));
    EXPECT_EQ(0, got); /* a stream socket names no source */
    EXPECT_EQ(0, px_recvfrom_in(fd, buf, sizeof buf, 0, NULL, NULL, NULL));
    px_close(fd);
    close(l);
}

/* No SIGPIPE: sending on a connection the peer has reset is an error. */
TEST(PosixNet, SendToAResetConnectionIsAnError)
{
    uint16_t port;
    int l = listener(&port);
    int fd = px_socket(1, 0);
    ASSERT_EQ(0, px_connect_in(fd, htonl(INADDR_LOOPBACK), port));
    int peer = accept(l, NULL, NULL);
    linger hard = { 1, 0 }; /* close with a reset */
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer);
    int r = 0;
    for (int i = 0; i < 100 && r >= 0; i++) {
        r = px_send(fd, "x", 1, 0);
        usleep(1000);
    }
    EXPECT_EQ(-PX_WSAECONNRESET, r);
    px_close(fd);
    close(l);
}

static void *receive_blocking(void *arg)
{
    char buf[4];
    int fd = *(int *)arg;
    *(int *)arg = px_recvfrom_in(fd, buf, sizeof buf, 0, NULL, NULL, NULL);
    return NULL;
}

/* Closing a socket brings back a receive blocked on it in another thread, as
 * on Windows (Linux's close alone would leave it waiting). */
TEST(PosixNet, CloseWakesABlockedReceive)
{
    int fd = px_socket(2, 0);
    ASSERT_EQ(0, px_bind_in(fd, htonl(INADDR_LOOPBACK), 0));
    int arg = fd;
    pthread_t t;
    ASSERT_EQ(0, pthread_create(&t, NULL, receive_blocking, &arg));
    usleep(50000);
    EXPECT_EQ(0, px_close(fd));
    pthread_join(t, NULL);
    EXPECT_LE(arg, 0);
}

TEST(PosixNet, ErrnoToWinsock)
{
    static const struct { int err, want; } cases[] = {
        { EAGAIN, PX_WSAEWOULDBLOCK }, { EINPROGRESS, PX_WSAEWOULDBLOCK },
        { EADDRINUSE, PX_WSAEADDRINUSE }, { ECONNREFUSED, PX_WSAECONNREFUSED },
        { ETIMEDOUT, PX_WSAETIMEDOUT }, { EHOSTUNREACH, PX_WSAEHOSTUNREACH },
        { ENETUNREACH, PX_WSAENETUNREACH }, { EADDRNOTAVAIL, PX_WSAEADDRNOTAVAIL },
        { EINVAL, PX_WSAEINVAL }, { EBADF, PX_WSAENOTSOCK }, { ENOTSOCK, PX_WSAENOTSOCK },
        { EMSGSIZE, PX_WSAEMSGSIZE }, { EPIPE, PX_WSAECONNRESET },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(c.want, px_wsa_error(c.err));
    }
}

TEST(PosixNet, LocalAddressesPutLoopbackLast)
{
    uint32_t a[32];
    int n = px_local_ipv4(a, 32);
    ASSERT_GT(n, 0); /* lo at least */
    bool seenLoopback = false;
    for (int i = 0; i < n; i++) {
        bool loopback = (ntohl(a[i]) >> 24) == 127;
        EXPECT_FALSE(seenLoopback && !loopback) << "adapter address after a loopback one at " << i;
        seenLoopback = seenLoopback || loopback;
    }
    EXPECT_TRUE(seenLoopback);
}
