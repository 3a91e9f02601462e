/* The listener thread's modeless windows: waiting for the request (114) and
 * uploading (110), with their one procedure and progress bar. */
#include "tftp/tftp.h"

/* Creates and shows a progress window on the calling thread, its bar at 0 of
 * 0..range. NULL when the template cannot be made: the server then goes on
 * without a window, and every call on it is skipped. */
HWND open_progress_window(int templateId, int range)
{
    HWND wnd = CreateDialogParamA(ProgramInstance, MAKEINTRESOURCEA(templateId), NULL,
                                  tftp_progress_proc, 0);
    if (!wnd) {
        trace("CreateDialogParamA %d failed: %u\n", templateId, (unsigned)GetLastError());
        return NULL;
    }
    ShowWindow(wnd, SW_SHOWNORMAL);
    set_progress_range(wnd, range);
    return wnd;
}

/* Range 0..range and position 0; the bar's range is 16-bit. */
void set_progress_range(HWND wnd, int range)
{
    if (!wnd)
        return;
    SendDlgItemMessageA(wnd, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, range));
    SendDlgItemMessageA(wnd, IDC_PROGRESS, PBM_SETPOS, 0, 0);
}

void set_progress_position(HWND wnd, DWORD position)
{
    if (wnd)
        SendDlgItemMessageA(wnd, IDC_PROGRESS, PBM_SETPOS, position, 0);
}

/* Cancel, Escape and the close box all arrive as IDCANCEL and end the run. */
INT_PTR CALLBACK tftp_progress_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        centre_window(dlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            DestroyWindow(dlg);
            fail_run("Upgrade Failed: User Abort");
        }
        break;
    }
    return FALSE;
}
