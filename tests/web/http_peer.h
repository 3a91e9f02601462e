/* A scripted web server on 127.0.0.1 for the exchange tests: real sockets on
 * a thread of its own. It lives in a translation unit of its own because it
 * speaks POSIX sockets, whose names our platform layer also uses. */
#ifndef VEK_TESTS_HTTP_PEER_H
#define VEK_TESTS_HTTP_PEER_H

#include <string>
#include <thread>
#include <vector>

struct HttpPeer {
    int port = 0;                           /* where it listens, on 127.0.0.1 */
    std::vector<std::string> responses;     /* one per connection, in order; sent, then closed */
    std::vector<std::string> requests;      /* what each connection sent, up to its blank line */
    std::vector<int> source_ports;          /* the client's port of each connection */
    int hold_open_ms = 0;                   /* after each response the connection stays open this long,
                                               as a server that keeps connections alive (unless the client closes) */
    int listen_fd = -1;
    std::thread thread;
};

/* Starts serving responses.size() connections (each within 10 s). */
bool http_peer_start(HttpPeer &peer, const std::vector<std::string> &responses);
/* Waits for the serving thread; requests and source_ports are then complete. */
void http_peer_stop(HttpPeer &peer);

/* A TCP port on 127.0.0.1 held in listening state, chosen so that the port
 * above it was free a moment ago; -1 on failure. */
int hold_port_with_free_neighbour(int *port);
/* A port on 127.0.0.1 that nothing listens on (a moment ago). */
int closed_port(void);
void release_port(int fd);

#endif
