/* The password dialog (template 104), shown by the request runner when the
 * device challenges and no usable password is known. 1: OK, 0: Cancel. */
#include "shell/shell.h"
#include "web.h"

/* The explanation control breaks lines only at CR LF. */
static const char kExplanation[] =
    "This VEK requires a password in order to be\r\n"
    "upgraded. If you do not have administrator's\r\n"
    "privileges for this unit, please contact your\r\n"
    "Service Provider or network administrator,\r\n"
    "before proceeding.\r\n"
    "\r\n"
    "You must provide the VEK administrator's\r\n"
    "password to upgrade. If you are the administrator\r\n"
    "and forgot the password, you may perform a\r\n"
    "factory reset by entering * * * *, option 41926#,\r\n"
    "and value 1 from a telephone connected to the\r\n"
    "unit to be upgraded.\r\n"
    "\r\n"
    "* * * * * * * * * * *  Warning  * * * * * * * * * * *\r\n"
    "All settings will revert to default values\r\n"
    "after factory reset!  You may not be able to\r\n"
    "reestablish service after completing this upgrade\r\n"
    "without first reentering service configuration\r\n"
    "information.";

/* The user field always starts as "admin", even after another name was typed. */
static void open_password_dialog(HWND dlg)
{
    SetDlgItemTextA(dlg, IDC_EXPLANATION, kExplanation);
    SetDlgItemTextA(dlg, IDC_USER_NAME, "admin");
    SetFocus(GetDlgItem(dlg, IDC_PASSWORD));
    centre_window(dlg);
}

/* Taken as typed: an empty password is accepted (the next request then goes
 * without Authorization and brings the dialog back). */
static void take_credentials(HWND dlg)
{
    GetDlgItemTextA(dlg, IDC_USER_NAME, Credentials.user_name, sizeof Credentials.user_name - 1);
    GetDlgItemTextA(dlg, IDC_PASSWORD, Credentials.password, sizeof Credentials.password - 1);
}

INT_PTR CALLBACK password_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        open_password_dialog(dlg);
        return FALSE; /* the focus stays on the password field */
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            take_credentials(dlg);
        return end_on_ok_or_cancel(dlg, wParam);
    }
    return FALSE;
}
