/* What the stage and the program's variant decide after an admitted request:
 * the image served, the window titles, the version check, flashwiz's restart
 * waits and success dialogs. */
#include <gtest/gtest.h>
#include <string>
#include "flashwiz/flashwiz.h"
#include "tftp/tftp.h"
#include "web/web.h"

/* Restores the program-wide records a test changes. */
struct StageFixture : ::testing::Test {
    // gtest builds a new fixture object for each test, so these initialisers capture the values in
    // force just before each test body runs.
    const WizardVariant *savedVariant = Variant;
    LONG savedStage = UpgradeStage;
    // Copied into a std::string because DeviceLabel is a char array the tests overwrite in place.
    std::string savedLabel = DeviceLabel;
    void TearDown() override
    {
        Variant = savedVariant;
        UpgradeStage = savedStage;
        snprintf(DeviceLabel, sizeof DeviceLabel, "%s", savedLabel.c_str());
    }
};

// Plain TEST, not the fixture: it changes no program-wide record.
TEST(Stages, EachStageServesAndChecksItsOwnImage)
{
    EXPECT_EQ(&TransitionImageInfo, stage_image(STAGE_TRANSITION));
    EXPECT_EQ(&ImageInfo, stage_image(STAGE_TARGET));
    EXPECT_STREQ("Transition", stage_word(STAGE_TRANSITION));
    EXPECT_STREQ("Target", stage_word(STAGE_TARGET));
}

TEST_F(StageFixture, TitlesCarryTheStageWordOnlyInFlashwiz)
{
    static const struct {
        const WizardVariant *variant;
        int stage;
        const char *upload;
        const char *restart;
    } cases[] = {
        { &RescuewizVariant, STAGE_TARGET, "Uploading Firmware to VEK@192.168.100.200 512/4294967295 Bytes",
          "Updating Firmware to VEK@192.168.100.200" },
        { &FlashwizVariant, STAGE_TARGET, "Uploading Target Firmware to VEK@192.168.100.200 512/4294967295 Bytes",
          "Updating Target Firmware to VEK@192.168.100.200" },
        { &FlashwizVariant, STAGE_TRANSITION,
          "Uploading Transition Firmware to VEK@192.168.100.200 512/4294967295 Bytes",
          "Updating Transition Firmware to VEK@192.168.100.200" },
    };
    // 15 characters, the longest a dotted IPv4 address can be.
    snprintf(DeviceLabel, sizeof DeviceLabel, "%s", "192.168.100.200"); /* the longest dotted address */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.upload);
        Variant = c.variant;
        char upload[128];
        char restart[80];
        // 0xffffffff prints as 4294967295, ten digits, the widest count the title has to hold.
        format_upload_title(upload, sizeof upload, c.stage, 512, 0xffffffffu);
        format_restart_title(restart, sizeof restart, c.stage);
        EXPECT_STREQ(c.upload, upload);
        EXPECT_STREQ(c.restart, restart);
    }
}

TEST_F(StageFixture, LongestLabelFitsBothTitleBuffersWhole)
{
    Variant = &FlashwizVariant;
    // Fills the label to its capacity so both titles meet their longest label.
    memset(DeviceLabel, 'x', sizeof DeviceLabel - 1);
    DeviceLabel[sizeof DeviceLabel - 1] = '\0';
    char upload[128];
    char restart[80];
    // Transition is the longer stage word and both counts are at their maximum, so this is the
    // longest upload title.
    format_upload_title(upload, sizeof upload, STAGE_TRANSITION, 0xffffffffu, 0xffffffffu);
    format_restart_title(restart, sizeof restart, STAGE_TRANSITION);
    // The text after the label must be whole, showing nothing was cut at the buffer's end.
    EXPECT_EQ(std::string(" 4294967295/4294967295 Bytes"), strstr(upload, DeviceLabel) + strlen(DeviceLabel));
    EXPECT_EQ(std::string(DeviceLabel), strstr(restart, "VEK@") + 4);
}

TEST(Stages, OnlyAdaptersAreHeldToTheImageVersion)
{
    // isPhone 0 marks an adapter; only adapters need the device's version to equal the image's
    // string exactly and whole.
    static const struct { int isPhone; const char *image; const char *device; int differs; } cases[] = {
        { 0, "2.0.13(GW)", "2.0.13(GW)", 0 },
        { 0, "2.0.13(GW)", "2.0.13(gw)", 1 },  /* case-sensitive */
        { 0, "2.0.13(GW)", "2.0.13", 1 },      /* whole, not a prefix */
        { 0, "2.0.13", "2.0.13(GW)", 1 },
        { 0, "2.0.13(GW)", "", 1 },            /* a page without the version */
        { 1, "2.0.13(GW)", "1.9.0", 0 },       /* phones are never checked */
        { 1, "2.0.13(GW)", "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.image) + " / " + c.device + (c.isPhone ? " phone" : " adapter"));
        EXPECT_EQ(c.differs, version_differs(c.isPhone, c.image, c.device));
    }
}

TEST(Stages, FlashwizRestartWaitAndSuccessDialogByModel)
{
    static const struct { const char *model; DWORD units; int templateId; } cases[] = {
        { "VEK9400", 6250, IDD_SUCCESS },
        { "VEK9600", 6250, IDD_SUCCESS_WIDE },
        { "VEK7x7g", 3606, IDD_SUCCESS_WIDE },
        { "VEK73xG", 4699, IDD_SUCCESS_WIDE },  /* wide in flashwiz only */
        { "VEK-4700", 1093, IDD_SUCCESS },
        { "ODM-Product", 1093, IDD_SUCCESS },
        { "VEK73XG", 1093, IDD_SUCCESS },       /* case-sensitive */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        // Flashwiz has tables of its own: VEK7x7g waits 3606 units here against 3905 in the rescue
        // variant, and unmatched models 1093 against 1562.
        EXPECT_EQ(c.units, restart_wait_units(FlashwizVariant.restart_waits, c.model));
        EXPECT_EQ(c.templateId, success_template(FlashwizVariant.wide_success_models, c.model));
    }
}
