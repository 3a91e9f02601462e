/* The recovery search's step: the connecting window (105) run modally while
 * the locate thread searches, its bar stepped by a timer. It ends with 1 only
 * when that thread has found the device. */
#include "locate/locate.h"
#include "shell/shell.h"

#define PROGRESS_TOP 100
#define LOCATE_TIMER_ID 1000
#define LOCATE_TIMER_MS 100

/* The tick's own position, separate from the runner's; never reset. */
static int TickPosition;

/* Set by the locate thread just before it reports a find: an IDOK that
 * comes without it is the Enter key, which must not end the search. */
static LONG LocateFound;

/* Timer procedure on window 105: one step of the bar, wrapping after 100. */
void CALLBACK progress_tick(HWND wnd, UINT msg, UINT_PTR id, DWORD time)
{
    (void)msg;
    (void)id;
    (void)time;
    if (++TickPosition > PROGRESS_TOP)
        TickPosition = 0;
    SendDlgItemMessageA(wnd, IDC_PROGRESS, PBM_SETPOS, (WPARAM)TickPosition, 0);
}

/* The locate thread's report: IDOK when a device answered, IDCANCEL when none
 * did; it returns once the window has handled it. */
void report_locate_outcome(HWND window, int found)
{
    if (found)
        InterlockedExchange(&LocateFound, 1);
    SendMessageA(window, WM_COMMAND, found ? IDOK : IDCANCEL, 0);
}

/* The bar steps while the search runs. The window's own thread sets the
 * timer: Windows ties a window's timers to the thread that owns it. */
static void start_locate_step(HWND dlg)
{
    InterlockedExchange(&LocateFound, 0);
    if (!SetTimer(dlg, LOCATE_TIMER_ID, LOCATE_TIMER_MS, progress_tick))
        trace("SetTimer failed: %u\n", (unsigned)GetLastError());
    HANDLE thread = CreateThread(NULL, 0, locate_thread, dlg, 0, NULL);
    if (!thread) {
        trace("CreateThread failed: %u\n", (unsigned)GetLastError());
        cancel_connecting_window(dlg); /* no search: no device */
    }
    CloseHandle(thread);
}

INT_PTR CALLBACK locate_step_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        open_connecting_window(dlg);
        start_locate_step(dlg);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (!InterlockedCompareExchange(&LocateFound, 0, 0))
                return TRUE; /* the Enter key, not a find */
            KillTimer(dlg, LOCATE_TIMER_ID);
            EndDialog(dlg, 1);
            return TRUE;
        case IDCANCEL:
            cancel_connecting_window(dlg);
        }
        break;
    }
    return FALSE;
}
