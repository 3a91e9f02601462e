/* flashwiz's model table and the data that sets it apart from rescuewiz. */
#include "flashwiz.h"

// FlashwizVariant takes model_count from this array's size, so a new row needs no count changed
// elsewhere. The fourth column holds the names that kFlashwizRestartWaits and
// kFlashwizWideSuccessModels spell out, such as "VEK9400".
static const ModelRow kFlashwizModels[] = {
    { "vek4700", 7, 0, "VEK-4700", 0 },
    { "vek5200", 7, 0, "VEK-5100/5200", 0 },
    { "vek5101", 7, 0, "VEK-5101", 0 },
    { "morvik1", 7, 0, "VEK-610/620", 1 },
    { "morvik3", 7, 0, "VEK-630", 1 },
    { "SmOrViM", 7, 1, "VEK-612/622", 1 },
    { "mOrV605", 7, 0, "VEK-605", 1 },
    { "MoRvIkX", 7, 1, "VEK73xG", 0 },
    { "morvik", 6, 0, "VEK-640", 1 },
    { "dorvane", 7, 0, "Dorvane RUX2", 0 },
    { "DvRuX2V3", 8, 0, "Dorvane RUX2T", 0 },
    { "VeK5202", 7, 1, "VEK-5202", 0 },
    { "VeK4702", 7, 1, "VEK-4702", 0 },
    { "VeK5302", 7, 1, "VEK-5302", 0 },
    { "vek5300", 7, 0, "VEK-5300", 0 },
    { "VeK8100t", 8, 1, "VEK8100", 0 },
    { "vek8100", 7, 0, "VEK-8100", 0 },
    { "VeK9400", 7, 1, "VEK9400", 0 },
    { "VeK9600", 7, 1, "VEK9600", 0 },
    { "SmOrVi7", 7, 1, "VEK7x7g", 0 },
};

// The NULL row ends the list and carries the wait for every other model. By the comments' own
// figures each count is 32 ms: 6250 × 32 ms = 200 s, and 1093 × 32 ms ≈ 35 s.
static const RestartWait kFlashwizRestartWaits[] = {
    { "VEK9400", 6250 }, /* 200 s */
    { "VEK9600", 6250 },
    { "VEK7x7g", 3606 }, /* 115.4 s */
    { "VEK73xG", 4699 }, /* 150.4 s */
    { NULL, 1093 },      /* 35 s, every other model */
};

// The list ends at NULL, and each name matches a fourth-column name in kFlashwizModels.
static const char *const kFlashwizWideSuccessModels[] = { "VEK9600", "VEK7x7g", "VEK73xG", NULL };

// tftp_serve passes winsock_version to WSAStartup, where 0x0101 asks for Winsock 1.1. Fields not
// named here are zero-initialized.
const WizardVariant FlashwizVariant = {
    .winsock_version = 0x0101,
    .common_control_classes = ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES, /* 0x0820 */
    .image_id = IDR_FLASH_TARGET,
    .models = kFlashwizModels,
    .model_count = (int)(sizeof kFlashwizModels / sizeof kFlashwizModels[0]),
    .ip_entry_phone_template = IDD_FLASH_IP_ENTRY_PHONE,
    .titles_ip_entry_with_model = 1,
    .connect_attempts = 10, /* none fatal */
    .waiting_text_id = IDC_FLASH_WAITING_TEXT,
    .tftp_timeout_limit = 30,
    .restart_waits = kFlashwizRestartWaits,
    .wide_success_models = kFlashwizWideSuccessModels,
    .upload_title_format = "Uploading %s Firmware to VEK@%s %u/%u Bytes",
    .restart_title_format = "Updating %s Firmware to VEK@%s",
    .session_returns = 1, /* a two-stage run serves its second session */
    .requery_attempts = 10,
    .requery_failed_text = NULL, /* a device silent to all gets no message */
    .checks_version = 1,
};
