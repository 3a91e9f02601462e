/* flashwiz's main sequence: so far its start-up and the notice screen. */
#include "flashwiz.h"

#ifndef VEK_START_STAGE
#define VEK_START_STAGE STAGE_TARGET
#endif

/* A two-stage build also carries the transition image; start-up takes it as
 * present, and ends the run with a message when it is not. */
static void load_transition_image(void)
{
    if (!load_image(IDR_FLASH_TRANSITION, &TransitionImageInfo)) {
        show_error("Upgrade Failed: the transition image is missing from this program");
        exit(0);
    }
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show)
{
    (void)prev;
    (void)cmdLine;
    (void)show;
    if (!register_flashwiz_class(inst))
        return 0;
    ProgramInstance = inst;
    UpgradeStage = VEK_START_STAGE;
    Variant = &FlashwizVariant;
    start_up();
    if (UpgradeStage == STAGE_TRANSITION)
        load_transition_image();
    DialogBoxParamA(ProgramInstance, MAKEINTRESOURCEA(IDD_NOTICE), NULL, notice_proc, 0);
    return 0;
}
