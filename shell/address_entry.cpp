/* IP-entry screen: the device's address, the local address to work from,
 * and the file name the device will be told to fetch. */
#include "shell.h"
#include "web/web.h"

static const char kPhoneInstructions[] =
    "To proceed, please provide the IP address\r\nof your VEK. To find out the IP address of\r\n"
    "your VEK, press the Setup Menu button on \r\nthe phone, select \"Network\" option, and \r\n"
    "check the value of \"Current IP\". For example, \r\n10.1.0.13\r\n\r\n"
    "Please enter IP address of your VEK:";
static const char kAdapterInstructions[] =
    "To proceed, please provide the IP address\r\nof your VEK. To find out the IP address\r\n"
    "of your VEK, using a telephone handset,\r\nenter * * * *, option 110#, and write down\r\n"
    "the value. For example, 10.1.0.123\r\n\r\nPlease enter IP address of your VEK:";

/* Dotted (or starred) IPv4 text to a host-order address. 0 and the address
 * on success, else one of the codes above with *address left 0. '.' and '*'
 * both separate; runs of them and separators at either end add no octet. */
int parse_ipv4(const char *text, DWORD *address)
{
    *address = 0;
    size_t length = strlen(text);
    if (length > 15 || length < 7)
        return IPV4_BAD_LENGTH;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (!(c >= '0' && c <= '9') && c != '.' && c != '*')
            return IPV4_BAD_CHARACTER;
    }
    DWORD octets[4];
    int count = 0;
    const char *p = text;
    for (;;) {
        while (*p == '.' || *p == '*')
            p++;
        if (!*p)
            break;
        if (count == 4)
            return IPV4_TOO_MANY_OCTETS;
        unsigned long value = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            value = value > 255 ? value : value * 10 + (unsigned long)(*p - '0');
        if (value > 255)
            return IPV4_OCTET_TOO_BIG;
        octets[count++] = (DWORD)value;
    }
    if (count < 4)
        return IPV4_TOO_FEW_OCTETS;
    *address = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3];
    return IPV4_OK;
}

/* The local addresses as dotted text, first selected; an empty list selects nothing. */
void fill_local_address_choice(HWND combo)
{
    for (int i = 0; i < MAX_LOCAL_ADDRESSES && LocalAddressList.addresses[i]; i++) {
        char text[16];
        format_ipv4(LocalAddressList.addresses[i], text, sizeof text);
        SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)text);
    }
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

/* The list's selection (control IDC_LOCAL_ADDRESS, on the IP-entry and the
 * recovery screens) picks LocalAddressList.selected; with no selection (no
 * local address at all) it stays as it is. */
void take_local_address_choice(HWND dlg)
{
    LRESULT index = SendDlgItemMessageA(dlg, IDC_LOCAL_ADDRESS, CB_GETCURSEL, 0, 0);
    if (index >= 0 && index < MAX_LOCAL_ADDRESSES && LocalAddressList.addresses[index])
        LocalAddressList.selected = LocalAddressList.addresses[index];
}

static void init_address_entry(HWND dlg)
{
    fill_local_address_choice(GetDlgItem(dlg, IDC_LOCAL_ADDRESS));
    char text[128];
    if (Variant->titles_ip_entry_with_model)
        snprintf(text, sizeof text, "%s Firmware Upgrade", ModelInfo.name);
    else
        snprintf(text, sizeof text, "%s", "VEK Firmware Upgrade");
    SetWindowTextA(dlg, text);
    SetDlgItemTextA(dlg, IDC_EXPLANATION, "This program will upgrade your VEK\r\nfirmware to:");
    SetDlgItemTextA(dlg, IDC_INSTRUCTIONS, ModelInfo.is_phone ? kPhoneInstructions : kAdapterInstructions);
    snprintf(text, sizeof text, "Version %s", ImageInfo.version);
    SetDlgItemTextA(dlg, IDC_VERSION, text);
    SetFocus(GetDlgItem(dlg, IDC_IP_ADDRESS));
    centre_window(dlg);
}

/* OK: 1 when the typed address is usable (records filled), 0 when the
 * screen stays open after saying why. */
static int take_address_entry(HWND dlg)
{
    GetDlgItemTextA(dlg, IDC_IP_ADDRESS, DeviceLabel, 31);
    parse_ipv4(DeviceLabel, &DeviceInfo.address);
    if (DeviceInfo.address == 0) {
        MessageBoxA(dlg, "Invalid IP Address", "Error", MB_OK);
        SetFocus(GetDlgItem(dlg, IDC_IP_ADDRESS));
        return 0;
    }
    make_tftp_file_name(UpgradeStage == STAGE_TRANSITION ? "bi0" : "bi1");
    take_local_address_choice(dlg);
    trace("+++ using %x\n", LocalAddressList.selected);
    return 1;
}

/* Leaves DeviceLabel, DeviceInfo.address, TftpFileName and
 * LocalAddressList.selected. 1 = go on, 0 = Cancel. */
INT_PTR CALLBACK address_entry_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        init_address_entry(dlg);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (take_address_entry(dlg))
                EndDialog(dlg, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dlg, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}
