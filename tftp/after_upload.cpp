/* After the last acknowledgement: wait while the device flashes and
 * restarts, then ask it for its status page once more. Listener thread. */
#include "tftp/tftp.h"
#include "web/web.h"

#define RESTART_STEP_MS 32
#define RESTART_UNIT_SHIFT 5 /* units of 32 ms */

/* The model's restart time in the uploading window, retitled, its bar the
 * elapsed part; Cancel stays live throughout. Destroys the window at the end. */
void wait_for_restart(void)
{
    DWORD start = timeGetTime() >> RESTART_UNIT_SHIFT;
    DWORD wait = restart_wait_units(Variant->restart_waits, ModelInfo.name);
    if (UploadingWindow) {
        char title[80];
        snprintf(title, sizeof title, "Updating Firmware to VEK@%s", DeviceLabel);
        set_progress_range(UploadingWindow, (int)wait);
        SetWindowTextA(UploadingWindow, title);
    }
    for (;;) {
        DWORD elapsed = restart_elapsed_units(start, timeGetTime() >> RESTART_UNIT_SHIFT);
        set_progress_position(UploadingWindow, elapsed);
        tftp_drain_messages(UploadingWindow);
        if (elapsed >= wait)
            break;
        Sleep(RESTART_STEP_MS);
    }
    if (UploadingWindow)
        DestroyWindow(UploadingWindow);
    UploadingWindow = NULL;
}

/* Re-reads the status page from the device that fetched the image, binding
 * the address the session was reached on, and shows the version it now
 * reports. 1 when the device answered (success dialog shown), else 0 (the
 * failure shown). */
int confirm_upgrade(const TftpSession *s)
{
    int received = run_device_request(ProgramInstance, s->local_address, HTTP_LOCAL_PORT, s->peer_address,
                                      HTTP_DEVICE_PORT, "/admin/advanced", ResponseBuffer,
                                      RESPONSE_CAPACITY);
    if (received < 1) {
        show_error("Upgrade Failed: VEK not responding after firmware upload");
        return 0;
    }
    int templateId = success_template(Variant->wide_success_models, ModelInfo.name);
    DialogBoxParamA(ProgramInstance, MAKEINTRESOURCEA(templateId), NULL, success_proc, 0);
    return 1;
}
