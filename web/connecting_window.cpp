/* The connecting window (template 105): the runner's modeless progress
 * window, and the timer procedure that steps its bar. */
#include "shell/shell.h"
#include "web.h"

#define PROGRESS_TOP 100

/* The tick's own position, separate from the runner's; never reset. */
static int TickPosition;

/* Window 105 opening: title, place and the bar's range. The recovery mode's
 * locate step attaches between the centring and the range. */
static void open_connecting_window(HWND dlg)
{
    char title[64];
    snprintf(title, sizeof title, "Connecting with VEK@%s", DeviceLabel);
    SetWindowTextA(dlg, title);
    centre_window(dlg);
    SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_TOP));
}

/* Cancel, Escape or the close box: the wait cannot be resumed, the worker is
 * abandoned with the process. */
static void cancel_connecting_window(HWND dlg)
{
    DestroyWindow(dlg);
    show_error("Upgrade Failed: User Abort");
    exit(0);
}

INT_PTR CALLBACK connecting_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        open_connecting_window(dlg);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: /* the device was found; sent only by the recovery locate step */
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
