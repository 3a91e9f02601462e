/* rescuewiz's main sequence on the main thread: start-up, the screens, the
 * status query or the recovery search, the TFTP server and the upgrade
 * command or recovery announce; then the TFTP thread (or a Cancel) ends the
 * process. */
#include "shell.h"
#include "web/web.h"
#include "tftp/tftp.h"
#include "locate/locate.h"

#define MAIN_SLEEP_MS 10

/* Recovery path up to the confirm screen: the serial number, the search
 * behind the connecting window (which ends the process when nothing answers),
 * then the device as its reply describes it. 1 to serve the image, 0 to stop
 * (any message has been shown). */
static int prepare_recovery(void)
{
    if (!show_screen(IDD_RECOVERY, recovery_proc))
        return 0;
    if (show_screen(IDD_CONNECTING, locate_step_proc) <= 0)
        return 0;
    copy_recovery_reply(&LocateReply, &DeviceInfo);
    if (DeviceInfo.address == 0)
        return 0; /* a device that gives no address cannot be served */
    if (!show_screen(IDD_CONFIRM, confirm_proc)) {
        show_error("Upgrade Failed: User Abort");
        return 0;
    }
    return 1;
}

static void serve_upgrade(void)
{
    WORD port = start_tftp_listener(LocalAddressList.selected, NULL, DeviceInfo.address);
    send_upgrade_command(port);
    sleep_for_ever(MAIN_SLEEP_MS);
}

/* The listener joined to the group, then the announce of its port and file
 * name, whose answer is not needed. Only the device the search found may
 * fetch the image (its read request must come from the address its reply
 * gave), and after the restart only a status page with the serial number
 * searched for confirms the upload: the multicast announce is heard by every
 * host in the group, and any of them could ask first. Returns only when the
 * listener could not join the group: no transfer could follow, so the run
 * ends with a message rather than wait for ever with no window open. */
static void serve_recovery(void)
{
    RequerySerial = RecoverySerial; /* read by the listener thread, so before it starts */
    WORD port = start_tftp_listener(LocalAddressList.selected, RECOVERY_GROUP, DeviceInfo.address);
    if (port == 0) {
        show_error("Upgrade Failed: Can't join the recovery group");
        return;
    }
    RecoveryRequest req;
    build_recovery_request(&req, RECOVERY_ANNOUNCE, RecoverySerial, port, TftpFileName);
    RecoveryReply answer; /* not LocateReply: what the search found stays */
    locate_exchange(0, &req, &answer, LocalAddressList.selected);
    sleep_for_ever(MAIN_SLEEP_MS);
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show)
{
    (void)prev;
    (void)show;
    ProgramInstance = inst;
    open_trace_log(cmdLine);
    start_up();
    if (!show_screen(IDD_WELCOME, welcome_proc))
        return 0;
    if (WizardMode == MODE_RECOVERY) {
        if (prepare_recovery())
            serve_recovery();
    } else if (prepare_upgrade()) {
        serve_upgrade();
    }
    close_locate_socket();
    return 0;
}
