/* The connecting window (template 105): the request runner's modeless
 * progress window, also the frame of the recovery search's step. */
#include "shell/shell.h"
#include "web.h"

#define PROGRESS_TOP 100

/* Window 105 opening: the title names the device, the window is centred and
 * its bar runs 0..100. */
void open_connecting_window(HWND dlg)
{
    char title[64];
    snprintf(title, sizeof title, "Connecting with VEK@%s", DeviceLabel);
    SetWindowTextA(dlg, title);
    centre_window(dlg);
    SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_TOP));
}

/* Cancel, Escape or the close box (or a search that found nothing): the
 * run ends (fail_run abandons the request in flight first). */
[[noreturn]] void cancel_connecting_window(HWND dlg)
{
    DestroyWindow(dlg);
    if (WizardMode == MODE_RECOVERY)
        fail_run("Recovery Failed: Cannot find the specified device!");
    fail_run("Upgrade Failed: User Abort");
}

/* The runner's window. Enter arrives as IDOK (the window has no default
 * button): there is nothing to confirm, so the window and its Cancel stay. */
INT_PTR CALLBACK connecting_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        open_connecting_window(dlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL)
            cancel_connecting_window(dlg);
        return LOWORD(wParam) == IDOK;
    }
    return FALSE;
}
