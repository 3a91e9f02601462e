/* The recovery exchange on the group 234.4.8.10: one socket for the whole run,
 * the locate thread behind the connecting window, and the socket's close.
 * The locate thread and the flow's announce call the exchange, one at a time. */
#include "locate/locate.h"
#include "shell/shell.h"

#define LOCATE_ATTEMPTS 5
#define POLLS_PER_ATTEMPT 5
#define POLL_WAIT_MS 500
#define MAX_STALE_DATAGRAMS 1000 /* a flood cannot hold an exchange at its start */
#define MAX_DATAGRAMS_PER_POLL 1000 /* more than a socket's queue holds */

char RecoverySerial[RECOVERY_SERIAL_MAX + 1];
RecoveryReply LocateReply;

/* Made by the first exchange, kept until close_locate_socket. */
static SOCKET RecoverySocket = INVALID_SOCKET;

/* A set-up failure of the recovery socket: a plain box with the socket
 * layer's code, and the socket given up so that a later exchange starts anew. */
static int fail_recovery_socket(const char *format)
{
    char msg[96];
    snprintf(msg, sizeof msg, format, WSAGetLastError());
    MessageBoxA(NULL, msg, "Error", MB_OK);
    if (RecoverySocket != INVALID_SOCKET)
        closesocket(RecoverySocket);
    RecoverySocket = INVALID_SOCKET;
    return 0;
}

/* The recovery socket: UDP, non-blocking, on localAddress port 4811 and a
 * member of the group there. 1 when it exists, 0 after a message box. */
static int open_recovery_socket(DWORD localAddress)
{
    if (RecoverySocket != INVALID_SOCKET)
        return 1;
    RecoverySocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (RecoverySocket == INVALID_SOCKET)
        return fail_recovery_socket("Allocating socket failed! Error: %d");
    u_long bNoBlock = 1;
    if (ioctlsocket(RecoverySocket, FIONBIO, &bNoBlock) != 0)
        return fail_recovery_socket("Set socket Non-blocking failed! Error: %d");
    struct sockaddr_in local;
    fill_sockaddr(localAddress, RECOVERY_WIZARD_PORT, &local);
    if (bind(RecoverySocket, (struct sockaddr *)&local, sizeof local) != 0)
        return fail_recovery_socket("Binding socket failed! Error: %d");
    if (!join_multicast_group(RecoverySocket, localAddress, RECOVERY_GROUP))
        return fail_recovery_socket("setsockopt failed! Error: %d");
    return 1;
}

/* One datagram off the socket: 1 when it is the reply (in *reply), 0 when
 * it was passed over, -1 when nothing more is waiting. */
static int take_datagram(const RecoveryRequest *request, RecoveryReply *reply)
{
    RecoveryReply got;
    struct sockaddr_in from;
    int fromLen = sizeof from;
    int n = recvfrom(RecoverySocket, (char *)got.bytes, sizeof got.bytes, 0, (struct sockaddr *)&from, &fromLen);
    if (n == RECOVERY_REPLY_SIZE && recovery_reply_answers(&got, request)) {
        *reply = got;
        return 1;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE) {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            trace("recovery recvfrom: %d\n", WSAGetLastError());
        return -1;
    }
    if (n == RECOVERY_REPLY_SIZE) {
        DWORD source;
        WORD sourcePort;
        read_sockaddr(&from, &source, &sourcePort);
        trace("recovery reply from %x for another serial number passed over\n", (unsigned)source);
    } else if (n >= 0) {
        trace("recovery datagram of %d bytes passed over\n", n);
    } else {
        trace("recovery datagram longer than %d bytes passed over\n", RECOVERY_REPLY_SIZE);
    }
    return 0;
}

/* Up to five polls, 500 ms apart, for a datagram of exactly 100 bytes that
 * names the serial number request asked for: that is the reply. Anything
 * else (a short or long datagram, a reply naming another serial number) is
 * passed over. Each poll reads what is waiting, up to MAX_DATAGRAMS_PER_POLL,
 * so a host that floods the port with other replies does not hide the
 * device's among them, and no number of them can end the attempt early or
 * add a poll to it. 1 with the reply in *reply, else 0 with *reply as it was. */
static int poll_for_reply(const RecoveryRequest *request, RecoveryReply *reply)
{
    for (int poll = 0; poll < POLLS_PER_ATTEMPT; poll++) {
        Sleep(POLL_WAIT_MS);
        for (int i = 0; i < MAX_DATAGRAMS_PER_POLL; i++) {
            int taken = take_datagram(request, reply);
            if (taken == 1)
                return 1;
            if (taken < 0)
                break;
        }
    }
    return 0;
}

/* Whatever is queued before an exchange's first send answers an earlier one
 * (a late reply to the search, say) and must not pass for this one's reply:
 * the announce would then be sent only once. A datagram too long for the
 * buffer is dropped as well (WSAEMSGSIZE); only an empty queue stops this. */
static void discard_stale_datagrams(void)
{
    for (int i = 0; i < MAX_STALE_DATAGRAMS; i++) {
        char buf[RECOVERY_REPLY_SIZE];
        struct sockaddr_in from;
        int fromLen = sizeof from;
        int n = recvfrom(RecoverySocket, buf, sizeof buf, 0, (struct sockaddr *)&from, &fromLen);
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE)
            return;
        trace("recovery datagram of %d bytes left from before passed over\n", n);
    }
}

/* Any thread, one exchange at a time. Sends request (with its magic) to
 * destination, or to the group when destination is 0, at port 4810, up to
 * five times, each followed by up to 2.5 s of polling. 1 when a reply for
 * the request's serial number came (in *reply), 0 when none did or the
 * socket could not be set up (*reply untouched). */
int locate_exchange(DWORD destination, const RecoveryRequest *request, RecoveryReply *reply, DWORD localAddress)
{
    if (!open_recovery_socket(localAddress))
        return 0;
    discard_stale_datagrams();
    RecoveryRequest msg = *request;
    stamp_recovery_magic(&msg);
    struct sockaddr_in to;
    fill_sockaddr(destination ? destination : ntohl(inet_addr(RECOVERY_GROUP)), RECOVERY_DEVICE_PORT, &to);
    for (int attempt = 0; attempt < LOCATE_ATTEMPTS; attempt++) {
        if (run_is_ending()) /* a Cancel on another thread: announce nothing more */
            wait_for_end_of_run();
        int sent = sendto(RecoverySocket, (const char *)msg.bytes, sizeof msg.bytes, 0, (struct sockaddr *)&to,
                          sizeof to);
        if (sent != (int)sizeof msg.bytes) {
            trace("recovery sendto: %d\n", WSAGetLastError());
            MessageBoxA(NULL, "Sending error", "error", MB_OK);
            continue;
        }
        if (poll_for_reply(&msg, reply))
            return 1;
    }
    return 0;
}

/* Main thread, when the flow returns; harmless when no exchange ran. */
void close_locate_socket(void)
{
    if (RecoverySocket == INVALID_SOCKET)
        return;
    shutdown(RecoverySocket, SD_RECEIVE);
    closesocket(RecoverySocket);
    RecoverySocket = INVALID_SOCKET;
}

/* The locate thread, started by the locate step's connecting window with the
 * window as param. Reads RecoverySerial and LocalAddressList.selected (set by
 * the recovery screen before the window opened), writes LocateReply with a
 * reply for RecoverySerial (the window steps its own bar meanwhile), and ends
 * after the window has handled its report: IDOK when the device searched for
 * answered, IDCANCEL when it did not. */
DWORD WINAPI locate_thread(LPVOID param)
{
    HWND window = (HWND)param;
    RecoveryRequest req;
    build_recovery_request(&req, RECOVERY_LOCATE, RecoverySerial, 0, "");
    int found = locate_exchange(0, &req, &LocateReply, LocalAddressList.selected);
    report_locate_outcome(window, found);
    return 0;
}
