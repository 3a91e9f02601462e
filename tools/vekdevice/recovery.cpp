/* The recovery responder: a device in recovery mode answers a locate request
 * for its serial number on the group, and fetches its image when announced. */
#include "device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Requests arrive on kDevicePort and answers go to kWizardPort. A request is exactly kRequestSize
// bytes, a reply kReplySize bytes, and every text field spans kTextField bytes.
const char kGroup[] = "234.4.8.10";
const uint16_t kDevicePort = 4810, kWizardPort = 4811;
const size_t kRequestSize = 160, kReplySize = 100, kTextField = 20;
// The type is byte 0 of a request. A matching request with any other type is logged and then
// dropped in on_request.
const int kTypeLocate = 0, kTypeAnnounce = 2;

// Copies at most 20 bytes and writes no terminator. A 20-byte text fills its field with no NUL,
// and a shorter one ends at the zeroes the reply buffer was filled with.
void put_text(unsigned char *at, const std::string &s)
{
    memcpy(at, s.data(), std::min(s.size(), kTextField));
}

/* The MAC setting as six raw bytes; separators are skipped. */
void put_mac(unsigned char *at)
{
    // Two hex digits make one byte: the first is held in hi and the second completes it, so
    // "0A-1B" gives 0x0A, 0x1B. Digits past the sixth byte are ignored, and missing bytes stay at
    // the reply's zero fill.
    int n = 0;
    unsigned hi = 0;
    bool half = false;
    for (char c : Cfg.mac) {
        if (!isxdigit((unsigned char)c) || n >= 6)
            continue;
        unsigned v = (unsigned)(isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10));
        if (half)
            at[n++] = (unsigned char)(hi << 4 | v);
        else
            hi = v;
        half = !half;
    }
}

// Fixed layout of 100 zero-filled bytes: tag at 4, serial at 8, product at 28, MAC at 48 (6
// bytes), software version at 54, hardware version at 74, IPv4 address at 94. Bytes 0-3 and 98-99
// stay zero.
std::vector<unsigned char> make_reply()
{
    std::vector<unsigned char> r(kReplySize, 0);
    std::string version;
    {
        // Copied under the device lock because the upgrade thread replaces the version after a
        // restart.
        std::lock_guard<std::mutex> hold(Device.lock);
        version = Device.software_version;
    }
    memcpy(&r[4], "RECM", 4);
    put_text(&r[8], Cfg.recovery_serial);
    put_text(&r[28], Cfg.product);
    put_mac(&r[48]);
    put_text(&r[54], version);
    put_text(&r[74], Cfg.hardware_version);
    struct in_addr a;
    // Carries the recovery address when one is set, else the device's own address.
    const std::string &carried = Cfg.recovery_address.empty() ? Cfg.address : Cfg.recovery_address;
    inet_pton(AF_INET, carried.c_str(), &a);
    memcpy(&r[94], &a.s_addr, 4);       /* already network order */
    return r;
}

// Reads a field that may lack a NUL, stopping at the first NUL or after max bytes, so a full
// 20-byte serial is read whole.
std::string field_text(const unsigned char *p, size_t max)
{
    return std::string((const char *)p, strnlen((const char *)p, max));
}

// sender is in host order, as on_request passes it.
void reply_to(int sock, uint32_t sender)
{
    std::vector<unsigned char> r = make_reply();
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(sender);
    // Replaces the unicast destination with the group; the port stays the wizard's.
    if (Cfg.recovery_reply_to_group)
        inet_pton(AF_INET, kGroup, &to.sin_addr);
    to.sin_port = htons(kWizardPort);
    // Both malformed copies go out before the real reply, so a listener has to skip them by their
    // length.
    if (Cfg.recovery_junk) {
        /* one byte short and one too many: neither is a reply */
        sendto(sock, r.data(), r.size() - 1, 0, (struct sockaddr *)&to, sizeof to);
        std::vector<unsigned char> longer(r);
        longer.push_back(0);
        sendto(sock, longer.data(), longer.size(), 0, (struct sockaddr *)&to, sizeof to);
        log_line("recovery junk to=%s:%u", dotted(sender).c_str(), kWizardPort);
    }
    sendto(sock, r.data(), r.size(), 0, (struct sockaddr *)&to, sizeof to);
    // Logs the destination actually used, so group replies show the group address.
    log_line("recovery reply to=%s:%u", dotted(ntohl(to.sin_addr.s_addr)).c_str(), kWizardPort);
}

/* The same reply once more, ms later: it reaches the wizard after its search is over. */
void reply_late(int sock, uint32_t sender, int ms)
{
    // The detached thread captures only values, so it outlives this call. It skips the reply if a
    // stop was asked during the sleep.
    std::thread([sock, sender, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (StopRequested)
            return;
        log_line("recovery late reply");
        reply_to(sock, sender);
    }).detach();
}

void on_request(int sock, const unsigned char *p, size_t n, uint32_t sender)
{
    // Only exact-size datagrams with the tag at bytes 4-7 count. Datagrams cut to 2048 bytes by
    // responder fail this length check too.
    if (n != kRequestSize || memcmp(p + 4, "RECM", 4) != 0) {
        log_line("recovery ignored len=%zu from=%s", n, dotted(sender).c_str());
        return;
    }
    std::string serial = field_text(p + 8, kTextField);
    log_line("recovery request type=%u serial=\"%s\" from=%s", p[0], escape_text(serial).c_str(),
             dotted(sender).c_str());
    // A request for another serial is logged and left unanswered.
    if (serial != Cfg.recovery_serial)
        return;
    // Each skip counter swallows that many matching requests of its type. For example,
    // recovery_skip 2 leaves the first two locates unanswered and answers the third.
    if (p[0] == kTypeLocate && Cfg.recovery_skip > 0) {
        Cfg.recovery_skip--;
        log_line("recovery skipped");
    } else if (p[0] == kTypeLocate) {
        reply_to(sock, sender);
        // A negative delay turns the late copy off; 0 sends it at once from its own thread.
        if (Cfg.recovery_late_reply_ms >= 0)
            reply_late(sock, sender, Cfg.recovery_late_reply_ms);
    } else if (p[0] == kTypeAnnounce && Cfg.recovery_skip_announces > 0) {
        Cfg.recovery_skip_announces--;
        log_line("recovery announce lost");
    } else if (p[0] == kTypeAnnounce) {
        // Announce layout: TFTP port big-endian at bytes 28-29, file name in the 128 bytes from 32
        // to the end of the request.
        UpgradeOrder order;
        order.address = sender;
        order.port = (uint16_t)(p[28] << 8 | p[29]);
        order.name = field_text(p + 32, 128);
        // via_group makes tftp_fetch bind to any address and join the group.
        order.via_group = true;
        log_line("recovery announce port=%u name=%s", order.port, escape_text(order.name).c_str());
        // The announce is answered with the same reply as a locate, before any fetch starts.
        reply_to(sock, sender);
        std::string why;
        // The sender is passed as both server and requester, so the requester check in
        // start_upgrade passes here. A zero port or empty name starts nothing.
        if (order.port != 0 && !order.name.empty())
            start_upgrade(order, sender, &why);
    }
}

void responder(int sock)
{
    unsigned char buf[2048];
    // poll waits at most 100 ms, so a stop request ends the loop within about that time.
    while (!StopRequested) {
        struct pollfd p = {sock, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        struct sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(sock, buf, sizeof buf, 0, (struct sockaddr *)&from, &len);
        if (n > 0)
            on_request(sock, buf, (size_t)n, ntohl(from.sin_addr.s_addr));
    }
}

} // namespace

bool join_recovery_group(int sock)
{
    // Joins on the interface of Cfg.address. On failure errno is left for the caller's log line.
    struct ip_mreq mreq = {};
    inet_pton(AF_INET, kGroup, &mreq.imr_multiaddr);
    inet_pton(AF_INET, Cfg.address.c_str(), &mreq.imr_interface);
    return setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
}

/* Bound to any address so that datagrams sent to the group arrive too; the
 * answers go only to the sender of a request. */
void start_recovery_responder()
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    // Lets this socket bind the port even if another socket already uses it.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The address is left zero, which is INADDR_ANY.
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kDevicePort);
    // On bind failure no thread starts and recovery stays silent. A failed group join below only
    // warns, since unicast requests still arrive.
    if (bind(sock, (struct sockaddr *)&a, sizeof a) != 0) {
        log_line("recovery error bind %u %s", kDevicePort, strerror(errno));
        close(sock);
        return;
    }
    if (!join_recovery_group(sock))
        log_line("recovery warning group-join-failed %s", strerror(errno));
    /* Replies to the group leave by our own interface: a test network has
     * no multicast route of its own. */
    struct in_addr own = {};
    inet_pton(AF_INET, Cfg.address.c_str(), &own);
    setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &own, sizeof own);
    log_line("recovery listening port=%u serial=\"%s\"", kDevicePort,
             escape_text(Cfg.recovery_serial).c_str());
    // The detached thread uses the socket until StopRequested, and reply_late threads share it.
    std::thread(responder, sock).detach();
}
