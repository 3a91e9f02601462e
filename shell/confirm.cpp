/* Confirm screen: what was learnt of the device, before the upgrade starts. */
#include "shell.h"
#include "web/web.h"

static const char kExplanation[] =
    "The following information was extracted\r\nfrom your VEK. Please click \"Upgrade\"\r\n"
    "if you would like to proceed. If you would\r\nlike to quit click \"Cancel\".";

/* A two-stage run (flashwiz) adds a note naming the transition image's version. */
static void put_explanation(HWND dlg)
{
    if (UpgradeStage != STAGE_TRANSITION) {
        SetDlgItemTextA(dlg, IDC_EXPLANATION, kExplanation);
        return;
    }
    char text[400];
    snprintf(text, sizeof text,
             "%s\r\n\r\nNote: Since your current firmware version\r\nis older than %s, this upgrade procedure\r\n"
             "requires additional steps and will be\r\nslightly longer.\r\n",
             kExplanation, TransitionImageInfo.version);
    SetDlgItemTextA(dlg, IDC_EXPLANATION, text);
}

static void put_device_facts(HWND dlg)
{
    SetDlgItemTextA(dlg, IDC_SERIAL_NUMBER, DeviceInfo.serial_number);
    SetDlgItemTextA(dlg, IDC_MAC_ADDRESS, DeviceInfo.mac_address);
    SetDlgItemTextA(dlg, IDC_SOFTWARE_VERSION, DeviceInfo.software_version);
    SetDlgItemTextA(dlg, IDC_HARDWARE_VERSION, DeviceInfo.hardware_version);
    SetDlgItemTextA(dlg, IDC_PRODUCT_NAME, DeviceInfo.product_name);
}

/* 1 = Upgrade, 0 = Cancel. TRUE from WM_INITDIALOG puts the focus on Upgrade. */
INT_PTR CALLBACK confirm_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG: {
        char title[128];
        snprintf(title, sizeof title, "Confirm Upgrade to Ver. %s", ImageInfo.version);
        SetWindowTextA(dlg, title);
        put_explanation(dlg);
        put_device_facts(dlg);
        centre_window(dlg);
        return TRUE;
    }
    case WM_COMMAND:
        return end_on_ok_or_cancel(dlg, wParam);
    }
    return FALSE;
}
