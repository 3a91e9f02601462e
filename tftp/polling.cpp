/* The waits and message pumps of the listener thread's polling loops, and
 * the end of a run that the TFTP server brings about. */
#include "tftp/tftp.h"

/* Microseconds on the real-time counter. Polls are measured by it: the
 * millisecond clock may be coarse, and runs fast in the test build. */
LONGLONG tftp_now_us(void)
{
    LARGE_INTEGER frequency, count;
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&count) || frequency.QuadPart <= 0)
        return (LONGLONG)GetTickCount() * 1000;
    return count.QuadPart / frequency.QuadPart * 1000000 +
           count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

/* Waits up to us microseconds for a datagram on sock: 1 when one is waiting,
 * 0 when the time passed. A failed select falls back to a plain sleep, so a
 * poll never takes less than it would have. */
int tftp_wait_readable(SOCKET sock, LONGLONG us)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    struct timeval limit;
    limit.tv_sec = (long)(us / 1000000);
    limit.tv_usec = (long)(us % 1000000);
    int ready = select((int)sock + 1, &readable, NULL, NULL, &limit);
    if (ready == SOCKET_ERROR) {
        trace("select failed: %d\n", WSAGetLastError());
        Sleep((DWORD)((us + 999) / 1000));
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
