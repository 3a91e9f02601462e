/* Welcome screen: the choice between upgrade and recovery. */
#include "shell.h"

static const char kWelcomeText[] =
    "Welcome to the Vantrel VEK Device Firmware Upgrade Utility!\r\n\r\n"
    "To begin, select the [Upgrade Firmware]\r\noption if you would like to upgrade the firmware\r\n"
    "on a normal VEK unit.\r\n\r\nIf your VEK has a corrupted image and the\r\n"
    "Status LED is blinking erratically, select\r\nthe [Recover Firmware] option and follow the\r\n"
    "on-screen instructions.";

/* Leaves the choice in WizardMode. 1 = chosen, 0 = closed. Escape is ignored:
 * only the close box leaves without a choice. */
INT_PTR CALLBACK welcome_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        SetDlgItemTextA(dlg, IDC_WELCOME_TEXT, kWelcomeText);
        centre_window(dlg);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_UPGRADE_FIRMWARE:
            WizardMode = MODE_UPGRADE;
            EndDialog(dlg, 1);
            return TRUE;
        case IDC_RECOVER_FIRMWARE:
            WizardMode = MODE_RECOVERY;
            EndDialog(dlg, 1);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        EndDialog(dlg, 0);
        return TRUE;
    }
    return FALSE;
}
