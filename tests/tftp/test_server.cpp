/* The TFTP server on loopback against a fake device made of UDP sockets:
 * admission, the transfer with its resends and time-outs, and the restart
 * wait across the clock's wrap. No windows: the server runs without them. */
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>
#include "platform.h"
#include "test_hooks.h"
#include "tftp/tftp.h"
#include "web/web.h"

// Keeps every byte of a string literal, embedded zero bytes included: sizeof counts the literal's
// whole array and minus one drops only its closing NUL, so BYTES("\0\4\0\0") is four bytes where a
// plain C-string conversion would give none.
#define BYTES(s) std::string(s, sizeof(s) - 1)

static const DWORD kLoopback = 0x7f000001;
// The name a read request must carry exactly to be admitted; the admission test writes it into
// TftpFileName before the server starts listening.
static const char kName[] = "/vek1a2b.bi1";

/* A UDP socket on address, any port. */
static SOCKET open_udp(DWORD address, WORD port = 0)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_NE(INVALID_SOCKET, s);
    sockaddr_in sa;
    // Port 0 lets the system pick a free port; port_of reads the chosen one back.
    fill_sockaddr(address, port, &sa);
    EXPECT_EQ(0, bind(s, (sockaddr *)&sa, sizeof sa));
    return s;
}

// The port the system actually bound, needed because open_udp usually asks for port 0; tests hand
// it to the server or compare it with what the server saw.
static WORD port_of(SOCKET s)
{
    sockaddr_in sa;
    int len = sizeof sa;
    EXPECT_EQ(0, getsockname(s, (sockaddr *)&sa, &len));
    DWORD address;
    WORD port;
    read_sockaddr(&sa, &address, &port);
    return port;
}

static void send_to(SOCKET s, const std::string &pkt, WORD port, DWORD address = kLoopback)
{
    sockaddr_in sa;
    fill_sockaddr(address, port, &sa);
    // A short or failed send fails the test; being in a void helper, the failure returns only from
    // send_to and the calling test carries on.
    ASSERT_EQ((int)pkt.size(), sendto(s, pkt.data(), (int)pkt.size(), 0, (sockaddr *)&sa, sizeof sa));
}

/* The next datagram within ms, or "" when none came. */
static std::string receive_within(SOCKET s, int ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // Splits ms into seconds and microseconds, so 1500 becomes { 1, 500000 }.
    timeval limit = { ms / 1000, (ms % 1000) * 1000 };
    // select returns 1 only when this one socket has a datagram; a time-out (0) and an error both
    // read as nothing having come.
    if (select((int)s + 1, &readable, NULL, NULL, &limit) != 1)
        return "";
    char buf[TFTP_PACKET_SIZE];
    sockaddr_in from;
    int fromLen = sizeof from;
    int n = recvfrom(s, buf, sizeof buf, 0, (sockaddr *)&from, &fromLen);
    // A datagram longer than TFTP_PACKET_SIZE is cut by recvfrom, and an empty one reads the same
    // as none.
    return n > 0 ? std::string(buf, n) : "";
}

/* The next packet within ms that is not a resend of previous: a resend is
 * right whenever the machine is slow enough for 100 polls to pass. */
static std::string next_packet(SOCKET s, const std::string &previous, int ms)
{
    // A time-out returns "" at once, since "" differs from any real previous packet; only a run of
    // identical packets keeps the loop going.
    for (int i = 0; i < 50; i++) {  /* bounded: at most 49 resends skipped */
        std::string got = receive_within(s, ms);
        if (got != previous)
            return got;
    }
    // A marker no real packet equals, so the caller's EXPECT_EQ fails with a readable value.
    return "<only resends>";
}

static std::string ack(WORD block)
{
    // Opcode, then block number, both two bytes big-endian: ack(3) is 00 04 00 03.
    unsigned char b[4];
    put_be16(b, TFTP_ACK);
    put_be16(b + 2, block);
    return std::string((const char *)b, 4);
}

static std::string data_packet(const std::vector<unsigned char> &image, WORD block, DWORD length)
{
    unsigned char b[TFTP_PACKET_SIZE];
    // Takes the payload at the block's offset in the same image the session serves, so the packet
    // matches byte for byte only when the server read the right part.
    int n = build_tftp_data(b, sizeof b, image.data() + tftp_block_offset(block), length, block);
    return std::string((const char *)b, n);
}

/* A server routine on its own thread. A routine that never ends would hang
 * the test binary, so a late one ends it with a message instead. */
template <typename T> static T finish_within(std::future<T> &running, int seconds, const char *what)
{
    // std::_Exit skips destructors on purpose: the destructor of a future from std::async blocks
    // until its thread ends, which for a stuck server routine would be never.
    if (running.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        fprintf(stderr, "%s did not end within %d s\n", what, seconds);
        std::_Exit(1);
    }
    return running.get();
}

/* Winsock is up for each test, as the programs have it after start-up. */
class TftpServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(0x0202, &data));
    }
};

// The out-parameters of await_tftp_request gathered so the server thread can hand them back by
// value through its future.
struct Admitted {
    DWORD address;
    WORD port;
    char name[TFTP_FILE_NAME_SIZE];
    int hasOptions;
};

TEST_F(TftpServer, AdmitsOnlyTheExpectedReadRequestAndNeverAnswersOthers)
{
    snprintf(TftpFileName, sizeof TftpFileName, "%s", kName);
    TftpListener *l = (TftpListener *)calloc(1, sizeof *l);
    l->sock = open_udp(kLoopback);
    l->local_address = kLoopback;
    l->port = port_of(l->sock);
    l->device_address = kLoopback; /* the device's own address, as the user typed it */
    // The lambda copies the pointer l; the listener outlives the thread because it is freed only
    // after the second admission has finished.
    std::future<Admitted> running = std::async(std::launch::async, [l] {
        Admitted a;
        await_tftp_request(l, &a.address, &a.port, a.name, sizeof a.name, &a.hasOptions);
        return a;
    });

    SOCKET stranger = open_udp(kLoopback);
    // Each of these must be dropped without any reply: wrong opcodes, a packet too short for an
    // opcode, a name differing in extension, case or length, and a name with no terminating zero.
    static const std::string ignored[] = {
        BYTES("\0\2/vek1a2b.bi1\0octet\0"),          /* WRQ */
        BYTES("\0\3\0\1payload"),                     /* DATA */
        BYTES("\0\4\0\0"),                            /* ACK */
        BYTES("\0\5\0\1oops\0"),                      /* ERROR */
        BYTES("\0\0\0\0"),                            /* no opcode */
        BYTES("\0\7\0\0"),                            /* beyond the opcodes */
        BYTES("\1"),                                  /* too short to hold an opcode */
        BYTES("\0\1/vek1a2b.bin\0octet\0tsize\0" "0\0"),  /* another extension */
        BYTES("\0\1/VEK1a2b.bi1\0octet\0tsize\0" "0\0"),  /* another case */
        BYTES("\0\1/vek1a2b.bi1x\0octet\0"),          /* longer */
        BYTES("\0\1/vek1a2b.bi1"),                    /* name not terminated */
    };
    for (const std::string &pkt : ignored)
        send_to(stranger, pkt, l->port);
    EXPECT_EQ("", receive_within(stranger, 300)) << "nothing, not even an ERROR, is sent back";

    /* The right name from another host: it must not take the image. */
    SOCKET otherHost = open_udp(0x7f000003);
    send_to(otherHost, BYTES("\0\1/vek1a2b.bi1\0octet\0tsize\0" "0\0"), l->port);
    EXPECT_EQ("", receive_within(otherHost, 300));
    // A still-pending future means await_tftp_request has not returned, so nothing was admitted.
    EXPECT_EQ(std::future_status::timeout, running.wait_for(std::chrono::milliseconds(0)));
    closesocket(otherHost);
    EXPECT_EQ(std::future_status::timeout, running.wait_for(std::chrono::milliseconds(0)));

    SOCKET device = open_udp(kLoopback);
    // The mode is netascii, not octet, and the request is still admitted, so the mode takes no
    // part in admission; the tsize option is what makes hasOptions 1.
    send_to(device, BYTES("\0\1/vek1a2b.bi1\0netascii\0tsize\0" "0\0"), l->port);
    Admitted a = finish_within(running, 10, "await_tftp_request");
    EXPECT_EQ(kLoopback, a.address);
    EXPECT_EQ(port_of(device), a.port);
    EXPECT_STREQ(kName, a.name);
    EXPECT_EQ(1, a.hasOptions);
    // The first OACK or DATA comes later, from serve_tftp_image.
    EXPECT_EQ("", receive_within(device, 50)) << "admission itself sends nothing";

    /* Without options the request is admitted alike. */
    running = std::async(std::launch::async, [l] {
        Admitted b;
        await_tftp_request(l, &b.address, &b.port, b.name, sizeof b.name, &b.hasOptions);
        return b;
    });
    send_to(device, BYTES("\0\1/vek1a2b.bi1\0octet\0"), l->port);
    a = finish_within(running, 10, "await_tftp_request");
    EXPECT_STREQ(kName, a.name);
    EXPECT_EQ(0, a.hasOptions);

    closesocket(device);
    closesocket(stranger);
    closesocket(l->sock);
    free(l);
}

TEST_F(TftpServer, BindsTheFirstFreePortFrom69To168)
{
    SOCKET first = socket(AF_INET, SOCK_DGRAM, 0);
    // Returns the port it bound within 69..168, or 0 when none could be bound.
    WORD port = bind_tftp_port(first, kLoopback);
    if (port == 0)
        GTEST_SKIP() << "no port from 69 up can be bound here (not root?)";
    EXPECT_GE(port, 69);
    EXPECT_LE(port, 168);
    SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
    WORD next = bind_tftp_port(second, kLoopback);
    // The first socket still holds its port, so the search must move past it.
    EXPECT_GT(next, port) << "a taken port is skipped";
    EXPECT_LE(next, 168);

    /* Take every port that is still free: then none is left. */
    std::vector<SOCKET> taken = { first, second };
    for (int p = 69; p <= 168; p++) {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa;
        fill_sockaddr(kLoopback, (WORD)p, &sa);
        if (bind(s, (sockaddr *)&sa, sizeof sa) == 0)
            taken.push_back(s);
        else
            closesocket(s);
    }
    SOCKET last = socket(AF_INET, SOCK_DGRAM, 0);
    // With all 100 ports of the range held, bind_tftp_port reports 0 rather than binding outside
    // the range.
    EXPECT_EQ(0, bind_tftp_port(last, kLoopback));
    closesocket(last);
    for (SOCKET s : taken)
        closesocket(s);
}

/* A session on a loopback socket for the device socket, on a patterned image. */
struct Transfer {
    // Owns the bytes the session serves; it must stay alive and unchanged while the session runs.
    std::vector<unsigned char> image;
    SOCKET server;
    SOCKET device;
    TftpSession *session;
};

static void open_transfer(Transfer *t, DWORD size, int sendsOack, DWORD groupAddress = 0)
{
    t->image.resize(size);
    for (DWORD i = 0; i < size; i++)
        t->image[i] = (unsigned char)(i * 29 + (i >> 9));
    t->server = open_udp(kLoopback);
    t->device = open_udp(kLoopback);
    // Zeroed so every session field not set here starts at 0, including block and
    // bytes_acknowledged.
    TftpSession *s = (TftpSession *)calloc(1, sizeof *s);
    s->sock = t->server;
    s->local_address = kLoopback;
    s->local_port = port_of(t->server);
    s->peer_address = kLoopback;
    s->peer_port = port_of(t->device);
    // 0 means no group; with a group address the session sends there while still taking
    // acknowledgements only from peer_address and peer_port.
    s->group_address = groupAddress;
    s->sends_oack = sendsOack;
    size_tftp_session(s, t->image.data(), size);
    t->session = s;
}

static void close_transfer(Transfer *t)
{
    closesocket(t->server);
    closesocket(t->device);
    // Only the session is freed; the image belongs to the vector in Transfer.
    free(t->session);
}

TEST_F(TftpServer, ServesAKilobyteImageBlockByBlock)
{
    Transfer t;
    // 1024 bytes fill exactly two 512-byte blocks, so a third, empty block is needed to end the
    // transfer.
    open_transfer(&t, 1024, 1);
    TftpSession *s = t.session;
    // The time-out test shows this argument as the number of sends of one packet before
    // TRANSFER_TIMED_OUT.
    std::future<int> running = std::async(std::launch::async, [s] { return serve_tftp_image(s, 300); });
    WORD server = s->local_port;

    std::string oack = BYTES("\0\6tsize\0" "1024\0timeout\0" "5\0");
    EXPECT_EQ(oack, receive_within(t.device, 2000));
    // ACK of block 0 acknowledges the OACK and starts block 1.
    send_to(t.device, ack(0), server);
    std::string block1 = data_packet(t.image, 1, 512);
    EXPECT_EQ(block1, next_packet(t.device, oack, 2000));

    send_to(t.device, ack(0), server);  /* a duplicate: no resend */
    SOCKET other = open_udp(kLoopback);
    // Same address, other port: the ACK is ignored, and s->block staying 1 shows it did not
    // advance.
    send_to(other, ack(1), server);     /* right block, wrong source */
    EXPECT_EQ("", receive_within(t.device, 50));
    EXPECT_EQ(1u, s->block);

    send_to(t.device, ack(1), server);
    std::string block2 = data_packet(t.image, 2, 512);
    EXPECT_EQ(block2, next_packet(t.device, block1, 2000));
    send_to(t.device, ack(2), server);
    EXPECT_EQ(BYTES("\0\3\0\3"), next_packet(t.device, block2, 2000)) << "the empty closing block";
    // The server waits for the ACK of the closing block before it reports success.
    EXPECT_EQ(std::future_status::timeout, running.wait_for(std::chrono::milliseconds(0)));
    send_to(t.device, ack(3), server);

    EXPECT_EQ(TRANSFER_UPLOADED, finish_within(running, 10, "serve_tftp_image"));
    EXPECT_EQ(1024u, s->bytes_acknowledged);
    EXPECT_EQ("", receive_within(t.device, 50)) << "nothing after the last ACK";
    closesocket(other);
    close_transfer(&t);
}

TEST_F(TftpServer, RequestWithoutOptionsStartsWithBlockOneAndResendsOnSilence)
{
    Transfer t;
    // 700 bytes make one full block and one of 188, so block 2 itself ends the transfer.
    open_transfer(&t, 700, 0);
    TftpSession *s = t.session;
    std::future<int> running = std::async(std::launch::async, [s] { return serve_tftp_image(s, 300); });
    WORD server = s->local_port;

    std::string block1 = data_packet(t.image, 1, 512);
    EXPECT_EQ(block1, receive_within(t.device, 2000)) << "no OACK when none was asked for";
    // The device stays silent, so block 1 comes again; 5 s leaves time for the polls to run out.
    EXPECT_EQ(block1, receive_within(t.device, 5000)) << "resent after 100 empty polls";
    send_to(t.device, ack(1), server);
    EXPECT_EQ(data_packet(t.image, 2, 188), next_packet(t.device, block1, 2000));
    send_to(t.device, ack(2), server);

    EXPECT_EQ(TRANSFER_UPLOADED, finish_within(running, 10, "serve_tftp_image"));
    EXPECT_EQ(700u, s->bytes_acknowledged);
    close_transfer(&t);
}

TEST_F(TftpServer, SilentDeviceGetsTheOackUpToTheLimitThenTimesOut)
{
    Transfer t;
    open_transfer(&t, 1024, 1);
    TftpSession *s = t.session;
    const int limit = 4;
    std::future<int> running = std::async(std::launch::async, [s] { return serve_tftp_image(s, limit); });

    std::string oack = BYTES("\0\6tsize\0" "1024\0timeout\0" "5\0");
    int sends = 0;
    // Reads until a 1.5 s gap; limit + 2 rounds would reveal a fifth send.
    for (int i = 0; i < limit + 2; i++) {  /* bounded: one more than should come */
        std::string got = receive_within(t.device, 1500);
        if (got.empty())
            break;
        EXPECT_EQ(oack, got);
        sends++;
    }
    EXPECT_EQ(limit, sends) << "the first send and limit - 1 resends";
    EXPECT_EQ(TRANSFER_TIMED_OUT, finish_within(running, 10, "serve_tftp_image"));
    close_transfer(&t);
}

TEST_F(TftpServer, GroupSessionSendsToTheGroupButTakesAcksFromTheDevice)
{
    /* 127.0.0.2 stands in for the group: it receives what the group would. */
    const DWORD group = 0x7f000002;
    Transfer t;
    open_transfer(&t, 100, 1, group);
    TftpSession *s = t.session;
    // Bound to the group address with the device's port, this socket receives exactly what the
    // session sends to the group.
    SOCKET listener = open_udp(group, s->peer_port);
    std::future<int> running = std::async(std::launch::async, [s] { return serve_tftp_image(s, 300); });
    WORD server = s->local_port;

    std::string oack = BYTES("\0\6tsize\0" "100\0timeout\0" "5\0");
    EXPECT_EQ(oack, receive_within(listener, 2000));
    send_to(listener, ack(0), server);  /* from the group's address: not the device */
    EXPECT_EQ("", receive_within(listener, 50));
    send_to(t.device, ack(0), server);
    EXPECT_EQ(data_packet(t.image, 1, 100), next_packet(listener, oack, 2000));
    EXPECT_EQ("", receive_within(t.device, 50)) << "nothing goes to the device's own address";
    send_to(t.device, ack(1), server);

    EXPECT_EQ(TRANSFER_UPLOADED, finish_within(running, 10, "serve_tftp_image"));
    closesocket(listener);
    close_transfer(&t);
}

TEST_F(TftpServer, RestartWaitLastsItsTimeAcrossTheClockWrap)
{
    // One entry with no model and 1562 units; at 32 ms per unit that is 1562 * 32 = 49984 ms.
    static const RestartWait waits[] = { { NULL, 1562 } };  /* 49.984 s */
    WizardVariant variant;
    memset(&variant, 0, sizeof variant);
    variant.restart_waits = waits;
    const WizardVariant *saved = Variant;
    Variant = &variant;
    UploadingWindow = NULL;

    // The 32-bit millisecond clock wraps 10001 ms after start, well inside the roughly 50 s wait.
    DWORD start = 0xffffffffu - 10000u;   /* wraps 10 s into the wait */
    vek_test_set_clock(start);
    vek_test_set_clock_scale(250);        /* 50 s in about 0.2 s */
    wait_for_restart();
    // Unsigned subtraction counts across the wrap: now = 39983 after the wrap gives 39983 + 10001
    // = 49984.
    DWORD waited = timeGetTime() - start;
    vek_test_set_clock_scale(1);
    Variant = saved;

    // One 32 ms unit below the full wait, since the wait counts whole units and start may fall
    // inside one.
    EXPECT_GE(waited, 1562u * 32 - 32) << "must not end early at the wrap";
    // 30 s of margin above the full wait for a slow machine at this clock scale.
    EXPECT_LT(waited, 1562u * 32 + 30000) << "nor run on past it";
}
