/* The scripted web server of http_peer.h, on POSIX sockets. */
#include "http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

static int bind_loopback(int port, bool listening)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    if (::bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || (listening && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads back the port actually bound, which is needed after binding port 0.
static int local_port(int fd)
{
    sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    ::getsockname(fd, (sockaddr *)&sa, &len);
    return ntohs(sa.sin_port);
}

/* Reads up to the blank line that ends the header (our client sends no body). */
static std::string read_request(int fd)
{
    std::string got;
    char buf[4096];
    // Stops at the end of the header, at 64 KiB, after 5 s with no data, or when the client closes
    // or errors. Whatever arrived so far is returned.
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536) {
        pollfd p = { fd, POLLIN, 0 };
        if (::poll(&p, 1, 5000) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

/* The client may close before reading everything (a response beyond its
 * buffer): sending then fails, quietly. */
static void send_all(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL stops a client that has already closed from raising SIGPIPE and killing the
        // test process.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += (size_t)n;
    }
}

/* Keeps the connection open for ms, or until the client closes it. */
static void hold_open(int fd, int ms)
{
    char buf[256];
    // Polls in 50 ms steps. For example, ms = 120 runs three polls (left = 120, 70, 20), about 150
    // ms in all. A recv of 0 or below means the client closed.
    for (int left = ms; left > 0; left -= 50) {
        pollfd p = { fd, POLLIN, 0 };
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

static void serve(HttpPeer *peer)
{
    // Accepts one connection per scripted response, in order. It returns early if no client
    // connects within 10 s.
    for (const std::string &response : peer->responses) {
        pollfd p = { peer->listen_fd, POLLIN, 0 };
        if (::poll(&p, 1, 10000) <= 0)
            return;
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        int fd = ::accept(peer->listen_fd, (sockaddr *)&from, &len);
        if (fd < 0)
            return;
        peer->requests.push_back(read_request(fd));
        // Pushed right after the request, so requests[i] and source_ports[i] describe the same
        // connection.
        peer->source_ports.push_back(ntohs(from.sin_port));
        send_all(fd, response);
        hold_open(fd, peer->hold_open_ms);
        ::close(fd);
    }
}

bool http_peer_start(HttpPeer &peer, const std::vector<std::string> &responses)
{
    peer.listen_fd = bind_loopback(0, true);
    if (peer.listen_fd < 0)
        return false;
    peer.port = local_port(peer.listen_fd);
    peer.responses = responses;
    // serve keeps a pointer to peer, so peer must outlive the thread, which http_peer_stop joins.
    peer.thread = std::thread(serve, &peer);
    return true;
}

void http_peer_stop(HttpPeer &peer)
{
    // The join waits until serve has used every response or given up. Only then is the listening
    // socket closed.
    if (peer.thread.joinable())
        peer.thread.join();
    if (peer.listen_fd >= 0)
        ::close(peer.listen_fd);
    peer.listen_fd = -1;
}

// Returns a listening fd whose port + 1 was free when probed; the probe socket is closed again. It
// makes up to 50 tries and returns -1 otherwise.
int hold_port_with_free_neighbour(int *port)
{
    for (int tries = 0; tries < 50; tries++) {
        int fd = bind_loopback(0, true);
        if (fd < 0)
            return -1;
        int p = local_port(fd);
        int next = p < 65535 ? bind_loopback(p + 1, false) : -1;
        if (next >= 0) {
            ::close(next);
            *port = p;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

int closed_port(void)
{
    // The port is bound and closed at once, so it is most likely unused and connections to it are
    // refused.
    int fd = bind_loopback(0, false);
    if (fd < 0)
        return -1;
    int p = local_port(fd);
    ::close(fd);
    return p;
}

void release_port(int fd)
{
    if (fd >= 0)
        ::close(fd);
}
