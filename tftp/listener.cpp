/* The TFTP listener: binds port 69 or the next free one, waits behind the
 * waiting window for the device's read request and admits only the one for
 * TftpFileName. Started by the wizard flow; its thread ends the process. */
#include "tftp/tftp.h"
#include "web/web.h"

#define LISTENER_IDLE_WAIT_MS 10
#define IDLE_BAR_STEPS 1000 /* the waiting bar runs 0..999 once a second */

HWND WaitingWindow; /* owned by the listener thread */

static const char kWaitingText[] =
    "Firmware upload will begin when the VEK is idle, where the VEK will request to download the "
    "firmware from this PC using TFTP at the first available UDP port starting at port number 69."
    "\r\n\r\nIf firmware download does not start, please check that you have done the following: "
    "a) Hangup properly all the phones attached to the VEK, b) Disable any firewall software (such "
    "as Internet Connection Firewall) on this PC, and c) Make sure that this PC and the VEK are on "
    "the same LAN subnet; it will not work for example if this PC is behind a router while the VEK "
    "is in front of it.";

/* Binds sock to localAddress on the first free port from 69 up; the port, or
 * 0 when all 100 are taken. */
WORD bind_tftp_port(SOCKET sock, DWORD localAddress)
{
    for (int i = 0; i < TFTP_PORT_TRIES; i++) {
        WORD port = (WORD)(TFTP_FIRST_PORT + i);
        struct sockaddr_in sa;
        fill_sockaddr(localAddress, port, &sa);
        if (bind(sock, (struct sockaddr *)&sa, sizeof sa) == 0)
            return port;
        trace("bind port %u failed: %d\n", (unsigned)port, WSAGetLastError());
    }
    return 0;
}

/* Main thread. Opens the listener on localAddress (joined to group when one
 * is given) and starts its thread; only device may then fetch the image: the
 * address the user typed, or in recovery the one the device's reply gave (0:
 * any host; no wizard passes it). Returns the bound port, or 0 when the
 * group could not be joined (no thread then). Other failures end the process. */
WORD start_tftp_listener(DWORD localAddress, const char *group, DWORD device)
{
    TftpListener *l = (TftpListener *)malloc(sizeof *l);
    if (!l)
        fail_run("Upgrade Failed: Can't malloc for TFTP listener");
    memset(l, 0, sizeof *l);
    l->sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (l->sock == INVALID_SOCKET)
        fail_run("Upgrade Failed: Can't create TFTP listener socket");
    l->port = bind_tftp_port(l->sock, localAddress);
    if (l->port == 0)
        fail_run("Upgrade Failed: Can't bind TFTP listener socket");
    if (group) {
        if (!join_multicast_group(l->sock, localAddress, group)) {
            MessageBoxA(NULL, "setsockopt", "Error", MB_OK);
            closesocket(l->sock);
            return 0;
        }
    }
    l->group_address = group ? ntohl(inet_addr(group)) : 0;
    l->local_address = localAddress;
    l->device_address = device;
    hold_fine_timer();
    HANDLE thread = CreateThread(NULL, 0, tftp_listener_thread, l, 0, NULL);
    if (!thread)
        fail_run("Upgrade Failed: Can't start TFTP listener");
    CloseHandle(thread);
    return l->port;
}

/* The trace line of a datagram the listener ignores, by its opcode. */
static void trace_ignored(WORD opcode)
{
    switch (opcode) {
    case TFTP_WRQ:
        trace("TFTP Rx WRQ?\n");
        break;
    case TFTP_DATA:
        trace("TFTP Rx Data?\n");
        break;
    case TFTP_ACK:
        trace("TFTP Rx ACK?\n");
        break;
    case TFTP_ERROR:
        trace("TFTP Rx Error?\n");
        break;
    }
}

/* 1 when the datagram from source is a read request for TftpFileName and,
 * where the device is known (device not 0), comes from it: another host that
 * learnt the name must not take the image, nor answer the re-query after the
 * restart. Nothing is ever sent back: a refused request hears nothing. */
int tftp_admits_request(const unsigned char *pkt, int len, DWORD source, DWORD device, TftpRequest *req)
{
    if (len < 2)
        return 0;
    WORD opcode = get_be16(pkt);
    if (opcode != TFTP_RRQ) {
        trace_ignored(opcode);
        return 0;
    }
    if (!parse_tftp_request(pkt, len, req)) {
        trace("+++ Bad TFTP RRQ filename %.*s\n", len - 2, (const char *)pkt + 2);
        return 0;
    }
    /* TftpFileName is being rewritten by the main thread: nothing matches yet. */
    if (!InterlockedCompareExchange(&TftpFileNameReady, 0, 0)) {
        trace("+++ Bad TFTP RRQ filename %s\n", req->name);
        return 0;
    }
    trace("%s %s\n", TftpFileName, req->name);
    if (strcmp(req->name, TftpFileName) != 0) {
        trace("+++ Bad TFTP RRQ filename %s\n", req->name);
        return 0;
    }
    if (device != 0 && source != device) {
        trace("+++ TFTP RRQ from %x, not from the device %x\n", (unsigned)source, (unsigned)device);
        return 0;
    }
    return 1;
}

/* Listener thread. Polls l's socket until the read request for TftpFileName
 * arrives, keeping the waiting window (if any) alive and its bar moving at
 * 1000 steps a second. Fills the request's source, name and whether it
 * carried options; returns 1. Never gives up: only Cancel ends the wait. */
int await_tftp_request(TftpListener *l, DWORD *peerAddress, WORD *peerPort, char *name, int nameCap,
                       int *hasOptions)
{
    u_long bNoBlock = 1;
    if (ioctlsocket(l->sock, FIONBIO, &bNoBlock) != 0)
        trace("ioctlsocket FIONBIO failed: %d\n", WSAGetLastError());
    DWORD idle = 0;
    DWORD last = timeGetTime();
    for (;;) {
        struct sockaddr_in from;
        int fromLen = sizeof from;
        int n = recvfrom(l->sock, (char *)l->receive_buffer, sizeof l->receive_buffer, 0,
                         (struct sockaddr *)&from, &fromLen);
        if (n > 0) {
            TftpRequest req;
            DWORD source;
            WORD sourcePort;
            read_sockaddr(&from, &source, &sourcePort);
            if (tftp_admits_request(l->receive_buffer, n, source, l->device_address, &req)) {
                *peerAddress = source;
                *peerPort = sourcePort;
                snprintf(name, nameCap, "%s", req.name);
                *hasOptions = req.has_options;
                return 1;
            }
            continue;   /* the next datagram may already be waiting */
        }
        tftp_wait_readable(l->sock, LISTENER_IDLE_WAIT_MS * 1000);
        DWORD now = timeGetTime();
        idle = (idle + (now - last)) % IDLE_BAR_STEPS;
        last = now;
        set_progress_position(WaitingWindow, idle);
        pump_messages(WaitingWindow, ALL_WAITING_MESSAGES);
    }
}

/* Waits for the stage's read request and runs its session to the end. */
static void serve_next_request(TftpListener *l)
{
    DWORD peerAddress;
    WORD peerPort;
    char name[TFTP_FILE_NAME_SIZE];
    int hasOptions;
    await_tftp_request(l, &peerAddress, &peerPort, name, sizeof name, &hasOptions);
    if (WaitingWindow)
        DestroyWindow(WaitingWindow);
    WaitingWindow = NULL;
    create_tftp_session(l->sock, l->group_address, l->local_address, l->port, peerAddress, peerPort,
                        name, hasOptions);
}

/* After the transition stage's session, whatever its outcome: the target
 * stage begins. The name is marked unsettled before the stage changes, so
 * no request is compared with TftpFileName while the main thread, which
 * waits for the change, rewrites it. */
static void switch_to_target_stage(void)
{
    InterlockedExchange(&TftpFileNameReady, 0);
    InterlockedExchange(&UpgradeStage, STAGE_TARGET);
    WaitingWindow = open_progress_window(IDD_WAITING, IDLE_BAR_STEPS); /* no text this time */
}

/* The listener thread: the waiting window, the admission and the session of
 * each stage on this same thread, then the end of the process. Reads l,
 * TftpFileName (once settled), the images; writes UpgradeStage. */
DWORD WINAPI tftp_listener_thread(LPVOID param)
{
    TftpListener *l = (TftpListener *)param;
    WaitingWindow = open_progress_window(IDD_WAITING, IDLE_BAR_STEPS);
    if (WaitingWindow)
        SetDlgItemTextA(WaitingWindow, Variant->waiting_text_id, kWaitingText);
    serve_next_request(l);
    if (UpgradeStage == STAGE_TRANSITION) {
        switch_to_target_stage();
        serve_next_request(l);
    }
    if (Variant->session_returns)   /* otherwise the session has closed it */
        closesocket(l->sock);
    end_run();
    return 0;
}
