/* flashwiz's main sequence on the main thread: start-up, the screens, the
 * status query, the TFTP server and the upgrade command; in a two-stage
 * build also the second command once the first stage is served. The TFTP
 * thread (or a Cancel) ends the process. */
#include "flashwiz.h"
#include "web/web.h"
#include "tftp/tftp.h"

#ifndef VEK_START_STAGE
#define VEK_START_STAGE STAGE_TARGET
#endif

#define MAIN_POLL_MS 12

/* A two-stage build also carries the transition image; start-up takes it as
 * present, and ends the run with a message when it is not. */
static void load_transition_image(void)
{
    if (!load_image(IDR_FLASH_TRANSITION, &TransitionImageInfo))
        fail_run("Upgrade Failed: the transition image is missing from this program");
}

/* Two-stage runs: waits until the TFTP thread has served the transition
 * image, then names the target image anew and tells the device to fetch it
 * from the same port. */
static void order_target_stage(WORD port)
{
    while (InterlockedCompareExchange(&UpgradeStage, 0, 0) != STAGE_TARGET)
        Sleep(MAIN_POLL_MS);
    make_tftp_file_name("bi1");
    InterlockedExchange(&TftpFileNameReady, 1);
    send_upgrade_command(port);
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show)
{
    (void)prev;
    (void)show;
    open_trace_log(cmdLine);
    if (!register_flashwiz_class(inst))
        return 0;
    ProgramInstance = inst;
    UpgradeStage = VEK_START_STAGE;
    Variant = &FlashwizVariant;
    start_up();
    if (UpgradeStage == STAGE_TRANSITION)
        load_transition_image();
    if (!prepare_upgrade())
        return 0;
    int twoStages = UpgradeStage == STAGE_TRANSITION;   /* read before the TFTP thread may change it */
    WORD port = start_tftp_listener(LocalAddressList.selected, NULL, DeviceInfo.address);
    send_upgrade_command(port);
    if (twoStages)
        order_target_stage(port);
    sleep_for_ever(MAIN_POLL_MS);
}
