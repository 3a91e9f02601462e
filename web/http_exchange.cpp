/* One HTTP GET to the device's web server: connect, send, read the
 * response, judge, cut out the facts. Runs only on the request worker
 * (request_runner.cpp); it blocks. */
#include "shell/shell.h"
#include "web.h"

#define HTTP_BIND_RETRIES 100
#define HTTP_SILENCE_LIMIT_MS 30000

char ResponseBuffer[RESPONSE_BUFFER_SIZE];

/* rescuewiz gives up on the first refused connect; flashwiz tries again. */
static int connect_attempts(void)
{
    if (Variant != NULL && Variant->connect_attempts > 1)
        return Variant->connect_attempts;
    return 1;
}

/* The given port or one of the 100 above it: a port in use is skipped. */
static void bind_local_port(SOCKET sock, DWORD localAddress, WORD localPort)
{
    struct sockaddr_in sa;
    WORD port = localPort;
    for (int failures = 0;; port++) {
        fill_sockaddr(localAddress, port, &sa);
        if (bind(sock, (struct sockaddr *)&sa, sizeof sa) == 0)
            return;
        trace("bind to port %u failed: %d", (unsigned)port, WSAGetLastError());
        if (++failures > HTTP_BIND_RETRIES)
            fail_run("Upgrade Failed: Can't bind HTTP socket");
    }
}

SOCKET open_http_connection(DWORD localAddress, WORD localPort, DWORD deviceAddress, WORD devicePort)
{
    SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET)
        fail_run("Upgrade Failed: Can't open HTTP socket");
    bind_local_port(sock, localAddress, localPort);

    struct sockaddr_in sa;
    fill_sockaddr(deviceAddress, devicePort, &sa);
    if (connect(sock, (struct sockaddr *)&sa, sizeof sa) != 0) {
        trace("connect failed: %d", WSAGetLastError());
        /* After Cancel the user has been told already: no second box. */
        if (connect_attempts() == 1 && !run_is_ending())
            fail_run("Upgrade Failed: Can't connect to VEK");
        closesocket(sock);
        return INVALID_SOCKET;
    }
    return sock;
}

/* Composes the GET in buf (cap + 1 bytes); returns its length. The Host line
 * is fixed whatever the device's address: the device ignores it. */
static int compose_request(const char *path, char *buf, int cap)
{
    int size = cap + 1;
    int len = snprintf(buf, size, "GET %s HTTP/1.1\r\nHost: 192.168.2.110\r\n", path);
    if (len < 0 || len >= size)
        len = size - 1;
    if (Credentials.password[0] != '\0') {
        Credentials.nonce_count++;
        snprintf(Credentials.uri, sizeof Credentials.uri, "%s", path);
        len += build_authorization(&Credentials, buf + len, size - len);
    }
    int end = snprintf(buf + len, size - len, "\r\n");
    len += end < size - len ? end : size - len - 1;
    return len;
}

/* 1 when a byte (or the device's close) is waiting on sock within ms. */
static int wait_for_bytes(SOCKET sock, int ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    struct timeval limit;
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    return select((int)sock + 1, &readable, NULL, NULL, &limit) > 0;
}

/* Reads until the device closes, an error, the buffer is full, the response
 * is whole by its own header (a server that keeps the connection open), or
 * the device has sent nothing for HTTP_SILENCE_LIMIT_MS: a device that holds
 * the connection without a word must not hold the run for ever. What has
 * arrived by then is the response. The text stays NUL-terminated after
 * every piece. */
static int receive_response(SOCKET sock, char *buf, int cap)
{
    int count = 0;
    buf[0] = '\0';
    while (count < cap) {
        if (!wait_for_bytes(sock, HTTP_SILENCE_LIMIT_MS)) {
            trace("no byte from the device for %d ms: the response ends after %d bytes", HTTP_SILENCE_LIMIT_MS,
                  count);
            break;
        }
        int n = recv(sock, buf + count, cap - count, 0);
        if (n <= 0)
            break;
        count += n;
        buf[count] = '\0';
        if (http_response_complete(buf, count))
            break;
    }
    return count;
}

static SOCKET connect_to_device(DWORD localAddress, WORD localPort, DWORD deviceAddress, WORD devicePort)
{
    SOCKET sock = INVALID_SOCKET;
    int attempts = connect_attempts();
    for (int i = 0; i < attempts && sock == INVALID_SOCKET && !run_is_ending(); i++)
        sock = open_http_connection(localAddress, localPort, deviceAddress, devicePort);
    /* A connect can take seconds: the user may have cancelled meanwhile. */
    if (sock != INVALID_SOCKET && run_is_ending()) {
        closesocket(sock);
        return INVALID_SOCKET;
    }
    return sock;
}

/* buf holds cap + 1 bytes (ResponseBuffer with RESPONSE_CAPACITY). Result:
 * -1 a challenge was taken into Credentials (no facts read), 0 nothing
 * received, n bytes received and DeviceInfo's facts taken from them. */
int http_exchange(DWORD localAddress, WORD localPort, DWORD deviceAddress, WORD devicePort,
                  const char *path, char *buf, int cap)
{
    SOCKET sock = connect_to_device(localAddress, localPort, deviceAddress, devicePort);
    if (sock == INVALID_SOCKET)
        return 0;

    int length = compose_request(path, buf, cap);
    trace_data(buf, length);
    /* The last moment a Cancel on another thread can still hold the request. */
    if (run_is_ending()) {
        closesocket(sock);
        return 0;
    }
    send(sock, buf, length, 0); /* a failed send shows as a failed receive */

    int count = receive_response(sock, buf, cap);
    trace_data("recv done\n", 10);
    trace_data(buf, count);
    trace_data("\n", 1);

    if (judge_status(buf) == STATUS_CHALLENGE_TAKEN) {
        closesocket(sock);
        return -1;
    }
    /* Only the status page describes the device: the upgrade command's
     * answer, which nobody reads, must not change what the re-query finds. */
    if (count > 0 && strcmp(path, STATUS_PAGE_PATH) == 0)
        extract_device_facts(buf);
    closesocket(sock);
    return count;
}
