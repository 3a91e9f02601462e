/* One admitted read request: the image served block by block behind the
 * uploading window, then the restart wait and the confirmation. Runs on the
 * listener thread, which owns the session, the socket and the window. */
#include "tftp/tftp.h"
#include "web/web.h"

#define TRANSFER_POLL_US 1000 /* one poll: 1 ms of real time */
#define TRANSFER_POLLS_PER_WAIT 10 /* empty polls that make one wait */
#define TRANSFER_SPIN_US 50   /* the first wait after a send reads this long before it sleeps */
#define TRANSFER_SERVE_US 10000 /* the window's messages are served at least this often */

HWND UploadingWindow; /* owned by the listener thread; the restart wait reuses it */

int send_tftp_oack(SOCKET sock, unsigned char *pkt, const struct sockaddr_in *dest, DWORD imageSize)
{
    int length = build_tftp_oack(pkt, TFTP_PACKET_SIZE, imageSize);
    return sendto(sock, (const char *)pkt, length, 0, (const struct sockaddr *)dest, sizeof *dest);
}

int send_tftp_data(SOCKET sock, unsigned char *pkt, const unsigned char *data, DWORD length, WORD block,
                   const struct sockaddr_in *dest)
{
    int packetLength = build_tftp_data(pkt, TFTP_PACKET_SIZE, data, length, block);
    if (packetLength < 0)
        return SOCKET_ERROR;
    return sendto(sock, (const char *)pkt, packetLength, 0, (const struct sockaddr *)dest, sizeof *dest);
}

/* The packet the device is waiting for: the OACK while block is 0, else the
 * current DATA block. A resend rebuilds it, as every datagram received
 * overwrites the packet buffer. Once another thread has begun to end the
 * run (its box is up), no more of the image goes out. */
static void send_current_packet(TftpSession *s, const struct sockaddr_in *dest)
{
    if (run_is_ending())
        wait_for_end_of_run();
    if (s->block == 0) {
        send_tftp_oack(s->sock, s->packet, dest, s->image_size);
        return;
    }
    send_tftp_data(s->sock, s->packet, s->image + tftp_block_offset(s->block), s->current_block_length,
                   (WORD)s->block, dest);
}

static void show_upload_progress(const TftpSession *s)
{
    if (!UploadingWindow)
        return;
    char strProgress[128];
    format_upload_title(strProgress, sizeof strProgress, UpgradeStage, s->bytes_acknowledged, s->image_size);
    set_progress_position(UploadingWindow, s->block);
    SetWindowTextA(UploadingWindow, strProgress);
}

/* The uploading window's messages, when TRANSFER_SERVE_US have passed since
 * they were last served. A device that acknowledges every block within a
 * wait never lets a wait run empty, and its window must still answer
 * (Windows draws a window that serves no message for 5 s as not responding)
 * and its Cancel must end the run before the next block goes out. */
static void serve_window_when_due(TftpSession *s)
{
    LONGLONG now = tftp_now_us();
    if (now - s->window_served_us < TRANSFER_SERVE_US)
        return;
    s->window_served_us = now;
    pump_messages(UploadingWindow, TRANSFER_POLLS_PER_WAIT);
}

/* The current block is acknowledged: 1 when it was the last, else the next
 * block has been sent (after the window's messages, when they are due). */
static int take_acknowledgement(TftpSession *s, const struct sockaddr_in *dest)
{
    int done = advance_tftp_block(s);
    show_upload_progress(s);
    if (done) {
        trace("All blocks ack'd\n");
        return 1;
    }
    serve_window_when_due(s);
    send_current_packet(s, dest);
    trace("Send block %d (%d)\n", (int)s->block, (int)s->current_block_length);
    return 0;
}

/* One read of the socket into s's packet buffer: the datagram's length and
 * source, or 0 when nothing came. */
static int receive_datagram(TftpSession *s, struct sockaddr_in *from)
{
    int fromLen = sizeof *from;
    int n = recvfrom(s->sock, (char *)s->packet, TFTP_PACKET_SIZE, 0, (struct sockaddr *)from, &fromLen);
    return n > 0 ? n : 0;
}

/* A datagram of length bytes in s's packet buffer, from from: only an ACK of
 * the current block from the device's address and port moves the transfer. */
int take_tftp_datagram(TftpSession *s, int length, const struct sockaddr_in *from,
                       const struct sockaddr_in *dest)
{
    DWORD address;
    WORD port;
    read_sockaddr(from, &address, &port);
    if (address != s->peer_address || port != s->peer_port) {
        trace("Unknown source request in session: %x:%u", (unsigned)address, (unsigned)port);
        return TFTP_DATAGRAM_IGNORED;
    }
    DWORD block;
    if (!read_tftp_ack(s->packet, length, &block))
        return TFTP_DATAGRAM_IGNORED;
    if (block != s->block)
        return TFTP_DATAGRAM_DUPLICATE;   /* the device has what it asked for */
    return take_acknowledgement(s, dest) ? TFTP_DATAGRAM_LAST_ACK : TFTP_DATAGRAM_NEXT_SENT;
}

/* Up to `polls` polls in a row, as one wait: as soon as the device
 * acknowledges the block outstanding, what that did (TFTP_DATAGRAM_NEXT_SENT
 * or _LAST_ACK); TFTP_DATAGRAM_IGNORED once the polls' full time (1 ms of
 * real time each) has passed without it. Whatever else arrives meanwhile (a
 * stray datagram, a duplicate ACK, an ERROR) is passed over without ending
 * the wait, so no flood can hurry the time-out. For its first spinUs
 * microseconds the wait keeps reading instead of sleeping: a nearby device
 * answers a block within tens of microseconds, sooner than a sleeping thread
 * wakes, so the transfer runs at the pace of the link, not of the scheduler.
 * The window is served whenever its 10 ms come round, inside the wait too. */
static int poll_for_acknowledgement(TftpSession *s, const struct sockaddr_in *dest, int polls, LONGLONG spinUs)
{
    LONGLONG start = tftp_now_us();
    LONGLONG deadline = start + (LONGLONG)polls * TRANSFER_POLL_US;
    LONGLONG spinEnd = start + spinUs;
    for (;;) {
        serve_window_when_due(s);
        LONGLONG now = tftp_now_us();
        LONGLONG left = deadline - now;
        if (left <= 0)
            return TFTP_DATAGRAM_IGNORED;
        /* The window's turn may come before the wait's end. */
        LONGLONG untilServed = s->window_served_us + TRANSFER_SERVE_US - now;
        LONGLONG wait = left < untilServed ? left : untilServed;
        /* After the spin, waiting first spares a receive that would find
         * nothing. */
        if (now >= spinEnd && !tftp_wait_readable(s->sock, wait > 0 ? wait : 0))
            continue;
        struct sockaddr_in from;
        int n = receive_datagram(s, &from);
        int taken = n > 0 ? take_tftp_datagram(s, n, &from, dest) : TFTP_DATAGRAM_IGNORED;
        if (taken == TFTP_DATAGRAM_NEXT_SENT || taken == TFTP_DATAGRAM_LAST_ACK)
            return taken;
    }
}

/* Ten polls make one wait, with the window's messages served between waits
 * (one a poll): a thread that woke every millisecond would slow the link it
 * shares the machine with. A time-out is still 100 polls, 0.1 s of real time. */
static int polls_in_next_wait(int pollsSoFar)
{
    int left = TFTP_POLLS_PER_TIMEOUT - pollsSoFar;
    return left < TRANSFER_POLLS_PER_WAIT ? left : TRANSFER_POLLS_PER_WAIT;
}

/* A time-out without progress: the packet the device is waiting for again. */
static void resend_current_packet(TftpSession *s, const struct sockaddr_in *dest)
{
    s->resends++;
    if (s->block == 0)
        trace("ReSend option ack\n");
    else
        trace("ReSend block %d\n", (int)s->block);
    send_current_packet(s, dest);
}

/* Serves s's image to the device: the OACK when the request carried options,
 * else DATA block 1 at once (RFC 2347: no options, no acknowledgement of
 * them), then each block after the ACK of the one before. A resend follows
 * every 100 polls without progress; timeoutLimit time-outs in a row end the
 * transfer. Packets go to the group in recovery, ACKs are taken only from the
 * device's address and port. TRANSFER_UPLOADED or TRANSFER_TIMED_OUT. */
int serve_tftp_image(TftpSession *s, int timeoutLimit)
{
    struct sockaddr_in dest;
    fill_sockaddr(s->group_address ? s->group_address : s->peer_address, s->peer_port, &dest);
    u_long bNoBlock = 1;
    LONGLONG spinUs = TRANSFER_SPIN_US;
    if (ioctlsocket(s->sock, FIONBIO, &bNoBlock) != 0) {
        trace("ioctlsocket FIONBIO failed: %d\n", WSAGetLastError());
        spinUs = 0; /* a blocking socket must only be read when ready */
    }
    s->window_served_us = tftp_now_us();
    if (s->sends_oack)
        send_current_packet(s, &dest);
    else if (take_acknowledgement(s, &dest))
        return TRANSFER_UPLOADED;

    int polls = 0;
    int timeouts = 0;
    for (;;) {
        /* Only the first wait after a send spins: a device that has not
         * answered by then is slow or lost the packet. */
        int merged = polls_in_next_wait(polls);
        int taken = poll_for_acknowledgement(s, &dest, merged, polls == 0 ? spinUs : 0);
        if (taken == TFTP_DATAGRAM_LAST_ACK)
            return TRANSFER_UPLOADED;
        if (taken == TFTP_DATAGRAM_NEXT_SENT) {
            polls = 0;
            timeouts = 0;
            continue;
        }
        s->window_served_us = tftp_now_us();
        pump_messages(UploadingWindow, merged);
        polls += merged;
        if (polls < TFTP_POLLS_PER_TIMEOUT)
            continue;
        polls = 0;
        if (++timeouts >= timeoutLimit) {
            trace("Timeout for ack; upgrade failed\n");
            return TRANSFER_TIMED_OUT;
        }
        resend_current_packet(s, &dest);
    }
}

/* One line for the trace log: the request, its options, the outcome. */
static void trace_transfer(const TftpSession *s, int outcome, DWORD ms)
{
    char peer[16];
    format_ipv4(s->peer_address, peer, sizeof peer);
    trace("TFTP transfer of %s to %s:%u, %s: %s, %u of %u bytes, %u blocks, %u resends, %u ms\n", s->file_name,
          peer, (unsigned)s->peer_port, s->sends_oack ? "options answered with tsize and timeout" : "no options",
          outcome == TRANSFER_UPLOADED ? "uploaded" : "timed out", (unsigned)s->bytes_acknowledged,
          (unsigned)s->image_size, (unsigned)s->block_count, (unsigned)s->resends, (unsigned)ms);
}

/* The whole life of a session after its creation: transfer, restart wait,
 * confirmation. Where sessions return (flashwiz) it returns in every outcome
 * and leaves the listener's socket open; else the socket closes after the
 * transfer and a time-out ends the run at once. */
void run_tftp_session(TftpSession *s)
{
    UploadingWindow = open_progress_window(IDD_UPLOADING, (int)s->block_count);
    DWORD began = timeGetTime();
    int outcome = serve_tftp_image(s, Variant->tftp_timeout_limit);
    trace_transfer(s, outcome, timeGetTime() - began);
    if (!Variant->session_returns) {
        closesocket(s->sock);
        if (outcome == TRANSFER_TIMED_OUT)
            fail_run("Upgrade Failed: TFTP time out");
    }
    /* The device may be restarting on what it did receive: wait either way. */
    wait_for_restart();
    if (outcome == TRANSFER_TIMED_OUT) {
        show_error("Upgrade Failed: Firmware Upload Incomplete");
        return;
    }
    confirm_upgrade(s);
}

/* Builds the session of an admitted request on the stage's image, runs it on
 * the calling (listener) thread and frees it. 0. */
int create_tftp_session(SOCKET sock, DWORD groupAddress, DWORD localAddress, WORD localPort,
                        DWORD peerAddress, WORD peerPort, const char *fileName, int hasOptions)
{
    TftpSession *s = (TftpSession *)malloc(sizeof *s);
    if (!s)
        fail_run("Upgrade Failed: Can't malloc for TFTP session");
    memset(s, 0, sizeof *s);
    s->sock = sock;
    s->local_address = localAddress;
    s->local_port = localPort;
    s->peer_address = peerAddress;
    s->peer_port = peerPort;
    s->group_address = groupAddress;
    s->sends_oack = hasOptions;
    snprintf(s->file_name, sizeof s->file_name, "%s", fileName);
    const ImageRecord *image = stage_image(UpgradeStage);
    size_tftp_session(s, image->data, image->size);
    trace("++++size %d, %d, %d\n", (int)s->image_size, (int)s->last_block_length, (int)s->block_count);
    run_tftp_session(s);
    free(s);
    return 0;
}
