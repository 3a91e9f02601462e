/* rescuewiz's model table and the data that sets it apart from flashwiz. */
#include "shell.h"

static const ModelRow kRescuewizModels[] = {
    { "vek4700", 7, 0, "VEK-4700", 0 },
    { "vek5200", 7, 0, "VEK-5100/5200", 0 },
    { "vek5202", 7, 0, "VEK-5202", 0 },
    { "vek5101", 7, 0, "VEK-5101", 0 },
    { "mOrViK1", 7, 0, "VEK-610/VEK-620", 1 },
    { "mOrV605", 7, 0, "VEK-605", 1 },
    { "SmOrViM", 7, 0, "VEK-612/VEK-622", 1 },
    { "mOrViK3", 7, 0, "VEK-630", 1 },
    { "MoRvIkX", 7, 1, "VEK73xG", 0 },   /* exact: other cases fall to the next row */
    { "morvik", 6, 0, "VEK-640", 1 },
    { "vek5300", 7, 0, "VEK-5300", 0 },
    { "vek5302", 7, 0, "VEK-5302", 0 },
    { "VeK9400", 7, 0, "VEK9400", 0 },
    { "VeK9600", 7, 0, "VEK9600", 0 },
    { "SmOrVi7", 7, 0, "VEK7x7g", 0 },
    { "vek4702", 7, 0, "VEK-4702", 0 },
    { "VeK8100t", 8, 0, "VEK8100", 0 },  /* before the 7-byte row it extends */
    { "vek8100", 7, 0, "VEK-8100", 0 },
    { "DoRvAnE", 7, 0, "RUX2", 0 },
    { "DvRuX2V3", 8, 0, "RUX2T", 0 },
};

/* Restart waits in units of 32 ms, by the model name's first seven characters. */
static const RestartWait kRescuewizRestartWaits[] = {
    { "VEK9400", 6250 }, /* 200 s */
    { "VEK9600", 6250 },
    { "VEK7x7g", 3905 }, /* 125 s */
    { "VEK73xG", 4686 }, /* 150 s */
    { NULL, 1562 },      /* 50 s, every other model */
};

/* Models whose success dialog has the wider version field. */
static const char *const kRescuewizWideSuccessModels[] = { "VEK9600", "VEK7x7g", NULL };

const WizardVariant RescuewizVariant = {
    .winsock_version = 0x0202,
    .common_control_classes = ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES, /* 0x0828 */
    .image_id = IDR_FIRMWARE,
    .models = kRescuewizModels,
    .model_count = (int)(sizeof kRescuewizModels / sizeof kRescuewizModels[0]),
    .ip_entry_phone_template = IDD_IP_ENTRY_PHONE,
    .titles_ip_entry_with_model = 0,
    .connect_attempts = 1, /* a failed connect ends the run */
    .waiting_text_id = IDC_WAITING_TEXT,
    .tftp_timeout_limit = 300,
    .restart_waits = kRescuewizRestartWaits,
    .wide_success_models = kRescuewizWideSuccessModels,
    .upload_title_format = "Uploading %.0sFirmware to VEK@%s %u/%u Bytes", /* one stage: its word is left out */
    .restart_title_format = "Updating %.0sFirmware to VEK@%s",
    .session_returns = 0, /* its one session ends the run */
    .requery_attempts = 1,
    .requery_failed_text = "Upgrade Failed: VEK not responding after firmware upload",
    .checks_version = 0, /* the version read back is only shown */
};

const WizardVariant *Variant = &RescuewizVariant;
