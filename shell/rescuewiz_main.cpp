/* rescuewiz's main sequence on the main thread: start-up, the screens, the
 * status query, the TFTP server and the upgrade command; then the TFTP
 * thread (or a Cancel) ends the process. */
#include "shell.h"
#include "web/web.h"
#include "tftp/tftp.h"

static int show_screen(int templateId, DLGPROC proc)
{
    return (int)DialogBoxParamA(ProgramInstance, MAKEINTRESOURCEA(templateId), NULL, proc, 0);
}

static int query_device(const char *path)
{
    return run_device_request(ProgramInstance, LocalAddressList.selected, HTTP_LOCAL_PORT, DeviceInfo.address,
                              HTTP_DEVICE_PORT, path, ResponseBuffer, RESPONSE_CAPACITY);
}

/* The upgrade command names this PC's selected address, the listener's port
 * and the file name, which begins with a slash. */
static void send_upgrade_command(WORD port)
{
    char strLink[128];
    DWORD local = LocalAddressList.selected;
    int length = snprintf(strLink, sizeof strLink, "/admin/upgrade?tftp://%u.%u.%u.%u:%u%s",
                          (unsigned)(local >> 24) & 0xff, (unsigned)(local >> 16) & 0xff,
                          (unsigned)(local >> 8) & 0xff, (unsigned)local & 0xff, (unsigned)port, TftpFileName);
    if (length >= (int)sizeof strLink)
        trace("upgrade command cut to %s\n", strLink);
    query_device(strLink);
}

static void sleep_for_ever(void)
{
    for (;;)
        Sleep(10);
}

/* Upgrade path up to the confirm screen: 1 to serve the image, 0 to stop
 * (any message has been shown). -1: the user left before anything began. */
static int prepare_upgrade(void)
{
    if (!show_screen(IDD_NOTICE, notice_proc))
        return -1;
    int templateId = ModelInfo.is_phone ? Variant->ip_entry_phone_template : IDD_IP_ENTRY;
    if (!show_screen(templateId, address_entry_proc) || DeviceInfo.address == 0)
        return 0;
    if (query_device("/admin/advanced") <= 0) {
        show_error("Upgrade Failed: No Response From VEK");
        return 0;
    }
    if (!show_screen(IDD_CONFIRM, confirm_proc)) {
        show_error("Upgrade Failed: User Abort");
        return 0;
    }
    return 1;
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show)
{
    (void)prev;
    (void)cmdLine;
    (void)show;
    ProgramInstance = inst;
    start_up();
    if (!show_screen(IDD_WELCOME, welcome_proc))
        return 0;
    /* Only the upgrade path exists so far: recovery ends here quietly. */
    if (WizardMode != MODE_UPGRADE)
        return 0;
    if (prepare_upgrade() != 1)
        return 0;
    WORD port = start_tftp_listener(LocalAddressList.selected, NULL);
    send_upgrade_command(port);
    sleep_for_ever();
    return 0;
}
