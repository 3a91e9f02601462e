/* Conformance of the Winsock calls, on loopback. Win32 names only, so it
 * holds on Windows and on our layer alike. */
#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>

static long long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

static const u_long kLoopback = 0x7f000001; /* 127.0.0.1, host order */
static const u_long kGroup = 0xEA04080A;    /* 234.4.8.10, the recovery group */

static sockaddr_in address_of(u_long host_order, u_short port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host_order);
    a.sin_port = htons(port);
    return a;
}

/* A socket of type bound to 127.0.0.1 and a free port, which *port gets. */
static SOCKET bound_socket(int type, u_short *port)
{
    SOCKET s = socket(AF_INET, type, 0);
    EXPECT_NE(INVALID_SOCKET, s);
    sockaddr_in a = address_of(kLoopback, 0);
    EXPECT_EQ(0, bind(s, (sockaddr *)&a, sizeof a));
    int len = sizeof a;
    EXPECT_EQ(0, getsockname(s, (sockaddr *)&a, &len));
    *port = ntohs(a.sin_port);
    return s;
}

static int send_to(SOCKET s, u_long host_order, u_short port, const char *text)
{
    sockaddr_in to = address_of(host_order, port);
    return sendto(s, text, (int)strlen(text), 0, (sockaddr *)&to, sizeof to);
}

/* 1 when s becomes readable within ms. */
static int readable_within(SOCKET s, long ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = { ms / 1000, (ms % 1000) * 1000 };
    return select(0, &set, NULL, NULL, &tv);
}

class Winsock : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(0x0202, &data));
    }
};

TEST(WinsockStart, GrantsTheAskedVersion)
{
    static const WORD asked[] = { 0x0202, 0x0101 };
    for (WORD v : asked) {
        SCOPED_TRACE(v);
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(v, &data));
        EXPECT_EQ(v, data.wVersion);
        EXPECT_EQ(0x0202, data.wHighVersion);
    }
}

TEST_F(Winsock, EmptyNonBlockingRecvfromWouldBlock)
{
    u_short port;
    SOCKET s = bound_socket(SOCK_DGRAM, &port);
    u_long on = 1;
    ASSERT_EQ(0, ioctlsocket(s, FIONBIO, &on));
    char buf[16];
    sockaddr_in from;
    int fromLen = sizeof from;
    EXPECT_EQ(SOCKET_ERROR, recvfrom(s, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    closesocket(s);
}

TEST_F(Winsock, SecondBindToATakenUdpPortIsAddrInUse)
{
    u_short port;
    SOCKET first = bound_socket(SOCK_DGRAM, &port);
    SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = address_of(kLoopback, port);
    EXPECT_EQ(SOCKET_ERROR, bind(second, (sockaddr *)&a, sizeof a));
    EXPECT_EQ(WSAEADDRINUSE, WSAGetLastError());
    a = address_of(kLoopback, (u_short)(port + 1)); /* the next one up, as the listener tries */
    if (bind(second, (sockaddr *)&a, sizeof a) != 0) {
        EXPECT_EQ(WSAEADDRINUSE, WSAGetLastError());
    }
    closesocket(second);
    closesocket(first);
}

TEST_F(Winsock, ConnectToAClosedLoopbackPortIsRefused)
{
    u_short port;
    SOCKET probe = bound_socket(SOCK_STREAM, &port); /* a port that was free a moment ago */
    closesocket(probe);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    sockaddr_in to = address_of(kLoopback, port);
    EXPECT_EQ(SOCKET_ERROR, connect(s, (sockaddr *)&to, sizeof to));
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
    closesocket(s);
}

TEST_F(Winsock, UdpRoundTripReportsTheSource)
{
    u_short portA, portB;
    SOCKET a = bound_socket(SOCK_DGRAM, &portA);
    SOCKET b = bound_socket(SOCK_DGRAM, &portB);
    ASSERT_EQ(4, send_to(b, kLoopback, portA, "ping"));
    ASSERT_EQ(1, readable_within(a, 2000));

    char buf[16];
    sockaddr_in from;
    memset(&from, 0xAA, sizeof from);
    int fromLen = sizeof from;
    ASSERT_EQ(4, recvfrom(a, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen));
    EXPECT_EQ(0, memcmp(buf, "ping", 4));
    EXPECT_EQ((int)sizeof(sockaddr_in), fromLen);
    EXPECT_EQ(AF_INET, from.sin_family);
    EXPECT_EQ(kLoopback, ntohl(from.sin_addr.s_addr));
    EXPECT_EQ(portB, ntohs(from.sin_port));

    ASSERT_EQ(4, sendto(a, "pong", 4, 0, (sockaddr *)&from, fromLen));
    ASSERT_EQ(1, readable_within(b, 2000));
    EXPECT_EQ(4, recv(b, buf, sizeof buf, 0));
    EXPECT_EQ(0, memcmp(buf, "pong", 4));
    closesocket(a);
    closesocket(b);
}

TEST_F(Winsock, DatagramLongerThanTheBufferIsMsgSize)
{
    u_short portA, portB;
    SOCKET a = bound_socket(SOCK_DGRAM, &portA);
    SOCKET b = bound_socket(SOCK_DGRAM, &portB);
    ASSERT_EQ(20, send_to(b, kLoopback, portA, "0123456789abcdefghij"));
    ASSERT_EQ(1, readable_within(a, 2000));

    char buf[10];
    sockaddr_in from;
    int fromLen = sizeof from;
    EXPECT_EQ(SOCKET_ERROR, recvfrom(a, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen));
    EXPECT_EQ(WSAEMSGSIZE, WSAGetLastError());
    EXPECT_EQ(0, memcmp(buf, "0123456789", 10)); /* the part that fitted */
    u_long on = 1;
    ioctlsocket(a, FIONBIO, &on);
    EXPECT_EQ(SOCKET_ERROR, recvfrom(a, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError()); /* the rest is gone */
    closesocket(a);
    closesocket(b);
}

TEST_F(Winsock, SelectWaitsAtMostItsTimeOut)
{
    u_short port;
    SOCKET s = bound_socket(SOCK_DGRAM, &port);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = { 0, 200000 };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, select(0, &set, NULL, NULL, &tv));
    long long took = elapsed_ms(start);
    EXPECT_GE(took, 180);
    EXPECT_LT(took, 2000);
    EXPECT_FALSE(FD_ISSET(s, &set));
    closesocket(s);
}

TEST_F(Winsock, SelectReturnsAtOnceWhenADatagramWaits)
{
    u_short portA, portB;
    SOCKET a = bound_socket(SOCK_DGRAM, &portA);
    SOCKET b = bound_socket(SOCK_DGRAM, &portB);
    ASSERT_EQ(1, send_to(b, kLoopback, portA, "x"));
    fd_set set;
    FD_ZERO(&set);
    FD_SET(b, &set); /* nothing for b: it leaves the set */
    FD_SET(a, &set);
    timeval tv = { 5, 0 };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, select(0, &set, NULL, NULL, &tv));
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_TRUE(FD_ISSET(a, &set));
    EXPECT_FALSE(FD_ISSET(b, &set));
    EXPECT_EQ(1u, set.fd_count);
    closesocket(a);
    closesocket(b);
}

struct LateSend {
    SOCKET from;
    u_short to_port;
};

static DWORD WINAPI send_after_100ms(LPVOID arg)
{
    LateSend *job = (LateSend *)arg;
    Sleep(100);
    return send_to(job->from, kLoopback, job->to_port, "late") == 4 ? 0 : 1;
}

TEST_F(Winsock, SelectWakesWhenADatagramArrives)
{
    u_short portA, portB;
    SOCKET a = bound_socket(SOCK_DGRAM, &portA);
    SOCKET b = bound_socket(SOCK_DGRAM, &portB);
    LateSend job = { b, portA };
    HANDLE h = CreateThread(NULL, 0, send_after_100ms, &job, 0, NULL);
    ASSERT_TRUE(h != NULL);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, readable_within(a, 10000));
    long long took = elapsed_ms(start);
    EXPECT_GE(took, 80);
    EXPECT_LT(took, 5000);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    closesocket(a);
    closesocket(b);
}

TEST_F(Winsock, SelectWithNoSocketIsInvalid)
{
    timeval tv = { 0, 1000 };
    EXPECT_EQ(SOCKET_ERROR, select(0, NULL, NULL, NULL, &tv));
    EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

TEST_F(Winsock, ClosedSocketIsNoSocket)
{
    u_short port;
    SOCKET s = bound_socket(SOCK_DGRAM, &port);
    EXPECT_EQ(0, closesocket(s));
    EXPECT_EQ(SOCKET_ERROR, closesocket(s));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, closesocket(INVALID_SOCKET));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
}

TEST_F(Winsock, UnknownOptionIsNoProtoOpt)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    EXPECT_EQ(SOCKET_ERROR, setsockopt(s, SOL_SOCKET, 0x7777, (const char *)&one, sizeof one));
    EXPECT_EQ(WSAENOPROTOOPT, WSAGetLastError());
    closesocket(s);
}

/* The PC's first non-loopback IPv4 address (host order), 0 when it has none. */
static u_long first_adapter_address(void)
{
    char name[128];
    if (gethostname(name, 127) != 0)
        return 0;
    hostent *h = gethostbyname(name);
    for (int i = 0; h && h->h_addr_list[i]; i++) {
        u_long a;
        memcpy(&a, h->h_addr_list[i], 4);
        if ((ntohl(a) >> 24) != 127)
            return ntohl(a);
    }
    return 0;
}

/* A socket bound to one of the PC's addresses and joined to a group on it
 * receives both the datagrams sent to its address and those sent to the
 * group, each once (what the TFTP listener and the locate exchange of the
 * recovery rely on). The group datagram comes from a socket of this PC bound
 * to the same address, looped back, as the recovery's own sends go out. */
TEST_F(Winsock, GroupMemberBoundToItsAddressGetsBothKinds)
{
    u_long local = first_adapter_address();
    if (local == 0)
        GTEST_SKIP() << "no adapter address";
    SOCKET member = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = address_of(local, 0);
    ASSERT_EQ(0, bind(member, (sockaddr *)&a, sizeof a));
    int len = sizeof a;
    ASSERT_EQ(0, getsockname(member, (sockaddr *)&a, &len));
    u_short port = ntohs(a.sin_port);
    a = address_of(local, 0);
    ASSERT_EQ(0, bind(sender, (sockaddr *)&a, sizeof a));
    len = sizeof a;
    ASSERT_EQ(0, getsockname(sender, (sockaddr *)&a, &len));
    u_short sendPort = ntohs(a.sin_port);

    ip_mreq mreq;
    mreq.imr_multiaddr.s_addr = htonl(kGroup);
    mreq.imr_interface.s_addr = htonl(local);
    ASSERT_EQ(0, setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, (const char *)&mreq, sizeof mreq));
    u_long on = 1;
    ioctlsocket(member, FIONBIO, &on);

    ASSERT_EQ(5, send_to(sender, kGroup, port, "group"));
    ASSERT_EQ(1, readable_within(member, 2000));
    char buf[16];
    sockaddr_in from;
    int fromLen = sizeof from;
    ASSERT_EQ(5, recvfrom(member, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen));
    EXPECT_EQ(0, memcmp(buf, "group", 5));
    EXPECT_EQ(sendPort, ntohs(from.sin_port));

    ASSERT_EQ(7, send_to(sender, local, port, "unicast"));
    ASSERT_EQ(1, readable_within(member, 2000));
    EXPECT_EQ(7, recvfrom(member, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen));
    EXPECT_EQ(0, memcmp(buf, "unicast", 7));
    EXPECT_EQ(SOCKET_ERROR, recvfrom(member, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError()); /* each datagram once */
    closesocket(member);
    closesocket(sender);
}

TEST_F(Winsock, OwnHostNameListsNonLoopbackAddressesFirst)
{
    char name[128];
    ASSERT_EQ(0, gethostname(name, 127));
    ASSERT_NE(0, name[0]);
    hostent *h = gethostbyname(name);
    ASSERT_TRUE(h != NULL);
    EXPECT_EQ(AF_INET, h->h_addrtype);
    EXPECT_EQ(4, h->h_length);
    ASSERT_TRUE(h->h_addr_list[0] != NULL);
    bool seenLoopback = false;
    for (int i = 0; h->h_addr_list[i]; i++) {
        u_long a;
        memcpy(&a, h->h_addr_list[i], 4);
        bool loopback = (ntohl(a) >> 24) == 127;
        SCOPED_TRACE(testing::Message() << std::hex << ntohl(a));
        EXPECT_FALSE(seenLoopback && !loopback); /* no adapter address after a loopback one */
        seenLoopback = seenLoopback || loopback;
    }
}

TEST_F(Winsock, HostNameNeedsRoom)
{
    char name[1];
    /* (int): with a size_t length glibc's own gethostname is the better
     * match where <unistd.h> is in view */
    EXPECT_EQ(SOCKET_ERROR, gethostname(name, (int)sizeof name));
    EXPECT_EQ(WSAEFAULT, WSAGetLastError());
}

/* A name other than the PC's own goes to the resolver (the hosts file here),
 * as the PC's own name does when no adapter is up. */
TEST_F(Winsock, OtherNamesGoToTheResolver)
{
    hostent *h = gethostbyname("localhost");
    ASSERT_TRUE(h != NULL);
    ASSERT_TRUE(h->h_addr_list[0] != NULL);
    u_long a;
    memcpy(&a, h->h_addr_list[0], 4);
    EXPECT_EQ(0x7f000001u, ntohl(a));
}

TEST_F(Winsock, UnknownHostIsNotFound)
{
    EXPECT_TRUE(gethostbyname("no-such-host.invalid") == NULL);
    /* Where no name server answers (a test network has none) Windows says
     * WSATRY_AGAIN rather than the authoritative WSAHOST_NOT_FOUND. */
    int error = WSAGetLastError();
    EXPECT_TRUE(error == WSAHOST_NOT_FOUND || error == WSATRY_AGAIN) << error;
}

TEST(WinsockText, DottedAddresses)
{
    static const struct { const char *text; u_long want; } cases[] = {
        { "192.168.2.110", 0xC0A8026E },
        { "234.4.8.10", 0xEA04080A },
        { "1.2.3.256", INADDR_NONE },   /* a part too large */
        { "", INADDR_NONE },
        { "vek", INADDR_NONE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        u_long got = (u_long)inet_addr(c.text);
        EXPECT_EQ(c.want == INADDR_NONE ? (u_long)INADDR_NONE : (u_long)htonl(c.want), got);
    }
}
