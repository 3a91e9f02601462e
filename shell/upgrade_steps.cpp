/* The steps both wizards' main sequences share, on the main thread. */
#include "shell.h"
#include "web/web.h"

/* A screen as a modal dialog without owner: 1 to go on, 0 to stop. */
int show_screen(int templateId, DLGPROC proc)
{
    return (int)DialogBoxParamA(ProgramInstance, MAKEINTRESOURCEA(templateId), NULL, proc, 0);
}

/* Notice, address entry, status query and confirm screen (the one with the
 * transition note in a two-stage run): 1 to serve the image, 0 to stop (any
 * message has been shown). */
int prepare_upgrade(void)
{
    if (!show_screen(IDD_NOTICE, notice_proc))
        return 0;
    int templateId = ModelInfo.is_phone ? Variant->ip_entry_phone_template : IDD_IP_ENTRY;
    if (!show_screen(templateId, address_entry_proc) || DeviceInfo.address == 0)
        return 0;
    if (query_device(STATUS_PAGE_PATH) <= 0) {
        show_error("Upgrade Failed: No Response From VEK");
        return 0;
    }
    int confirmId = UpgradeStage == STAGE_TRANSITION ? IDD_CONFIRM_TRANSITION : IDD_CONFIRM;
    if (!show_screen(confirmId, confirm_proc)) {
        show_error("Upgrade Failed: User Abort");
        return 0;
    }
    return 1;
}

/* Once the TFTP thread has the run, the main thread only waits for the
 * process to be ended by it or by a Cancel. */
[[noreturn]] void sleep_for_ever(DWORD stepMs)
{
    for (;;)
        Sleep(stepMs);
}
