/* Notice screen: the service-provider warning before an upgrade. */
#include "shell.h"

static const char kWarningText[] =
    "WARNING: Forcing a firmware upgrade on your VEK\r\nwithout prior approval from your service provider or\r\n"
    "network administrator may cause interruption to your\r\nservice.  If your VEK is managed by a service\r\n"
    "provider who retains administrative control of the\r\ndevice, please contact the service provider for\r\n"
    "authorization before proceeding.  In such cases, the\r\nmost current, approved for service firmware is\r\n"
    "automatically provided by your service provider without\r\nany onus on the end user to upgrade manually.";

/* 1 = Continue, 0 = Cancel (also Enter: Cancel has the focus and is the default). */
INT_PTR CALLBACK notice_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG: {
        char title[80];
        // ModelInfo.name holds at most 31 characters, and with " Firmware Upgrade" (17) that makes
        // 48, so the title always fits in 80.
        snprintf(title, sizeof title, "%s Firmware Upgrade", ModelInfo.name);
        SetWindowTextA(dlg, title);
        SetDlgItemTextA(dlg, IDC_WARNING_TEXT, kWarningText);
        SetFocus(GetDlgItem(dlg, IDCANCEL));
        centre_window(dlg);
        // FALSE keeps the focus that SetFocus just put on Cancel; TRUE would let the dialog
        // manager move it to its own first choice.
        return FALSE;
    }
    case WM_COMMAND:
        // Any other command returns FALSE, so the dialog manager handles it.
        return end_on_ok_or_cancel(dlg, wParam);
    }
    return FALSE;
}
