/* The success dialog (111, or 113 with a wider version field): the version
 * the device reports after the upload. Shown by confirm_upgrade. */
#include "tftp/tftp.h"
#include "web/web.h"

static const char kSuccessText[] =
    "Your VEK has been successfully\r\nupgraded to the version shown\r\nbelow.";

static void fill_success(HWND dlg)
{
    char title[80];
    snprintf(title, sizeof title, "VEK@%s Upgrade Successful!", DeviceLabel);
    SetWindowTextA(dlg, title);
    SetDlgItemTextA(dlg, IDC_EXPLANATION, kSuccessText);
    SetDlgItemTextA(dlg, IDC_SOFTWARE_VERSION, DeviceInfo.software_version);
    centre_window(dlg);
}

/* OK ends with 1, Escape and the close box with 0; the caller ends the run either way. */
INT_PTR CALLBACK success_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        fill_success(dlg);
        return TRUE;
    case WM_COMMAND:
        return end_on_ok_or_cancel(dlg, wParam);
    }
    return FALSE;
}
