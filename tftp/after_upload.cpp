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
        format_restart_title(title, sizeof title, UpgradeStage);
        set_progress_range(UploadingWindow, (int)wait);
        SetWindowTextA(UploadingWindow, title);
    }
    for (;;) {
        DWORD elapsed = restart_elapsed_units(start, timeGetTime() >> RESTART_UNIT_SHIFT);
        set_progress_position(UploadingWindow, elapsed);
        pump_messages(UploadingWindow, ALL_WAITING_MESSAGES);
        if (elapsed >= wait)
            break;
        Sleep(RESTART_STEP_MS);
    }
    if (UploadingWindow)
        DestroyWindow(UploadingWindow);
    UploadingWindow = NULL;
}

const char *RequerySerial;

/* 1 when the page just read is the device's own: any page when no serial
 * number is required, else one that reports RequerySerial. */
static int reports_required_serial(void)
{
    if (RequerySerial == NULL)
        return 1;
    if (_stricmp(DeviceInfo.serial_number, RequerySerial) == 0)
        return 1;
    trace("re-query answered for serial number %s, not %s: no answer\n", DeviceInfo.serial_number, RequerySerial);
    return 0;
}

/* Asks the device that fetched the image for its status page, binding the
 * address the session was reached on: up to attempts tries, each behind its
 * own connecting window. 1 at the first answer that reports a version (and
 * RequerySerial, when set; DeviceInfo re-read), else 0. The version read
 * before the upgrade is cleared first, and the serial number too when one is
 * required: a busy page without them must not pass the old ones off as its own. */
static int requery_device(const TftpSession *s, int attempts)
{
    for (int i = 0; i < attempts; i++) {
        DeviceInfo.software_version[0] = '\0';
        if (RequerySerial != NULL)
            DeviceInfo.serial_number[0] = '\0';
        int received = run_device_request(ProgramInstance, s->local_address, HTTP_LOCAL_PORT, s->peer_address,
                                          HTTP_DEVICE_PORT, STATUS_PAGE_PATH, ResponseBuffer, RESPONSE_CAPACITY);
        if (received > 0 && DeviceInfo.software_version[0] != '\0' && reports_required_serial())
            return 1;
    }
    return 0;
}

/* After the restart: 1 when the device answered with an acceptable version
 * (the target stage then shows the success dialog with what it reports),
 * else 0 with the failure shown, if the program shows one. */
int confirm_upgrade(const TftpSession *s)
{
    if (!requery_device(s, Variant->requery_attempts)) {
        if (Variant->requery_failed_text)
            show_error(Variant->requery_failed_text);
        return 0;
    }
    if (Variant->checks_version) {
        const char *expected = stage_image(UpgradeStage)->version;
        trace("[%d]%s %s\n", (int)UpgradeStage, expected, DeviceInfo.software_version);
        if (version_differs(ModelInfo.is_phone, expected, DeviceInfo.software_version)) {
            show_error("Upgrade Failed: Version not matching");
            return 0;
        }
    }
    if (UpgradeStage == STAGE_TARGET) {
        int templateId = success_template(Variant->wide_success_models, ModelInfo.name);
        DialogBoxParamA(ProgramInstance, MAKEINTRESOURCEA(templateId), NULL, success_proc, 0);
    }
    return 1;
}
