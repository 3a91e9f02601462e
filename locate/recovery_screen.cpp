/* Recovery screen (dialog 142): the serial number of the device to find, the
 * local address to search from, and the file name it will be told to fetch. */
#include "locate/locate.h"
#include "shell/shell.h"

static const char kIntro[] = "You can use this utility to recover a VEK unit\r\nwith a corrupted firmware image to:";

static const char kPhoneInstructions[] =
    "Before proceeding, please confirm that the IP\r\nPhone screen is showing the message:\r\n"
    "\"S.O.S. Phone In Recovery Mode\"\r\nOtherwise, restart this utility and select the\r\n"
    "[Upgrade Firmware] option. To continue, you must\r\nprovide the serial number of the VEK unit.\r\n"
    "The serial number is printed on the bar code\r\nlabel located at the back cover of the unit.\r\n"
    "Please also make sure that the VEK is in the\r\nsame subnet as this PC.\r\n";
static const char kAdapterInstructions[] =
    "Before proceeding, please confirm that the VEK's\r\nStatus LED is blinking repeatedly with the pattern:\r\n"
    "short-short-short-long-long-short-short-short.\r\nOtherwise, restart this utility and select the\r\n"
    "[Upgrade Firmware] option. To continue, you must\r\nprovide the serial number of the VEK unit.\r\n"
    "The serial number is printed on the bar code\r\nlabel located at the back cover of the unit.\r\n"
    "Please also make sure that the VEK is in the\r\nsame subnet as this PC.\r\n";

static void init_recovery_screen(HWND dlg)
{
    fill_local_address_choice(GetDlgItem(dlg, IDC_LOCAL_ADDRESS));
    SetDlgItemTextA(dlg, IDC_RECOVERY_INTRO, kIntro);
    char version[64];
    snprintf(version, sizeof version, "Version %s", ImageInfo.version);
    SetDlgItemTextA(dlg, IDC_RECOVERY_VERSION, version);
    SetDlgItemTextA(dlg, IDC_RECOVERY_INSTRUCTIONS, ModelInfo.is_phone ? kPhoneInstructions : kAdapterInstructions);
    SetFocus(GetDlgItem(dlg, IDC_SERIAL_ENTRY));
    centre_window(dlg);
}

/* Continue: any serial number is taken, an empty one too; the device is
 * named by it in the later windows' titles. */
static void take_recovery_entry(HWND dlg)
{
    make_tftp_file_name("bin");
    GetDlgItemTextA(dlg, IDC_SERIAL_ENTRY, RecoverySerial, sizeof RecoverySerial);
    snprintf(DeviceLabel, sizeof DeviceLabel, "%s", RecoverySerial);
    take_local_address_choice(dlg);
    trace("+++ recovering %s from %x\n", RecoverySerial, LocalAddressList.selected);
}

/* Leaves RecoverySerial, DeviceLabel, TftpFileName and
 * LocalAddressList.selected. 1 = Continue, 0 = Cancel. */
INT_PTR CALLBACK recovery_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        init_recovery_screen(dlg);
        return FALSE; /* the focus is on the serial number */
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            take_recovery_entry(dlg);
        return end_on_ok_or_cancel(dlg, wParam);
    }
    return FALSE;
}
