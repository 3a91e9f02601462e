/* The waits and message pumps of the listener thread's polling loops, and
 * the end of a run that the TFTP server brings about. */
#include "tftp/tftp.h"

/* Microseconds on the real-time counter. Polls are measured by it: the
 * millisecond clock may be coarse, and runs fast in the test build. */
LONGLONG tftp_now_us(void)
{
    LARGE_INTEGER frequency, count;
    /* Both always succeed since Windows XP. */
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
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
