/* The connecting window (template 105): the runner's modeless progress
 * window, and the timer procedure that steps its bar. */
#include "shell/shell.h"
#include "web.h"
#include "locate/locate.h"

#define PROGRESS_TOP 100
#define LOCATE_TIMER_ID 1000
#define LOCATE_TIMER_MS 100

/* The tick's own position, separate from the runner's; never reset. */
static int TickPosition;

/* The recovery flow's locate step: a thread that searches for the device and
 * reports to this window. Only the window opened as that step starts one; the
 * runner's window (the query after a recovery upload) must not, or a second
 * search could end the process after the upload succeeded. */
static void start_locate_step(HWND dlg)
{
    /* The bar steps while the search runs. The window's own thread sets the
     * timer: Windows ties a window's timers to the thread that owns it. */
    if (!SetTimer(dlg, LOCATE_TIMER_ID, LOCATE_TIMER_MS, progress_tick))
        trace("SetTimer failed: %u\n", (unsigned)GetLastError());
    HANDLE thread = CreateThread(NULL, 0, locate_thread, dlg, 0, NULL);
    if (!thread) {
        trace("CreateThread failed: %u\n", (unsigned)GetLastError());
        SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0); /* no search: no device */
        return;
    }
    CloseHandle(thread);
}

/* Window 105 opening: title, place, the locate step when it is one, and the
 * bar's range. */
static void open_connecting_window(HWND dlg, LPARAM step)
{
    char title[64];
    snprintf(title, sizeof title, "Connecting with VEK@%s", DeviceLabel);
    SetWindowTextA(dlg, title);
    centre_window(dlg);
    if (WizardMode == MODE_RECOVERY && step == CONNECTING_LOCATE_STEP)
        start_locate_step(dlg);
    SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_TOP));
}

/* Cancel, Escape or the close box (or, in recovery, a search that found
 * nothing): the wait cannot be resumed, any worker is abandoned with the
 * process. */
static void cancel_connecting_window(HWND dlg)
{
    DestroyWindow(dlg);
    if (WizardMode == MODE_RECOVERY)
        show_error("Recovery Failed: Cannot find the specified device!");
    else
        show_error("Upgrade Failed: User Abort");
    exit(0);
}

INT_PTR CALLBACK connecting_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        open_connecting_window(dlg, lParam);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: /* the device was found; sent only by the recovery locate step */
            KillTimer(dlg, LOCATE_TIMER_ID);
            EndDialog(dlg, 1);
            return TRUE;
        case IDCANCEL:
            cancel_connecting_window(dlg);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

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
