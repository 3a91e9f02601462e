/* The waits and message pumps of the listener thread's polling loops, and
 * the end of a run that the TFTP server brings about. */
#include "tftp/tftp.h"

/* Waits up to ms for a datagram on sock: 1 when one is waiting, 0 when the
 * time passed. A failed select falls back to a plain sleep, so a poll never
 * takes less than it would have. */
int tftp_wait_readable(SOCKET sock, DWORD ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    struct timeval limit;
    limit.tv_sec = (long)(ms / 1000);
    limit.tv_usec = (long)(ms % 1000) * 1000;
    int ready = select((int)sock + 1, &readable, NULL, NULL, &limit);
    if (ready == SOCKET_ERROR) {
        trace("select failed: %d\n", WSAGetLastError());
        Sleep(ms);
        return 0;
    }
    return ready > 0;
}

/* Hands one message to the modeless window wnd: through the dialog manager
 * first, so Escape and Tab work there as in a modal dialog. */
static void dispatch_to_window(HWND wnd, MSG *msg)
{
    if (wnd && IsDialogMessageA(wnd, msg))
        return;
    TranslateMessage(msg);
    DispatchMessageA(msg);
}

/* Every message waiting for this thread's windows, wnd's keys first to wnd. */
void tftp_drain_messages(HWND wnd)
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        dispatch_to_window(wnd, &msg);
}

/* At most one waiting message: the transfer's pump between empty polls. */
void tftp_pump_one_message(HWND wnd)
{
    MSG msg;
    if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        dispatch_to_window(wnd, &msg);
}

/* Ends the process with exit code 0, giving back the 1 ms timer resolution
 * that start_tftp_listener asked for. Any thread. */
void end_tftp_run(void)
{
    timeEndPeriod(1);
    exit(0);
}
