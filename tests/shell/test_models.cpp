/* Naming the model from the image's first bytes, with both programs' tables. */
#include <gtest/gtest.h>
#include "shell/shell.h"
#include "flashwiz/flashwiz.h"

static ModelRecord identify(const WizardVariant *variant, const char *magic)
{
    unsigned char header[IMAGE_HEADER_SIZE] = {};
    memcpy(header, magic, strlen(magic));
    ModelRecord model;
    model.is_phone = 1; /* must be reset whatever was there */
    identify_model(variant->models, variant->model_count, header, &model);
    return model;
}

TEST(Models, RescuewizTable)
{
    static const struct {
        const char *magic;
        const char *name;
        int phone;
    } cases[] = {
        { "VeK9400 FiRmWaRe", "VEK9400", 0 },
        { "VEK4700xxxx", "VEK-4700", 0 },
        { "MoRvIkX", "VEK73xG", 0 },
        { "MORVIKX", "VEK-640", 1 },     /* the exact row refuses, the 6-byte phone row takes it */
        { "vek8100t", "VEK8100", 0 },    /* 8-byte row before its 7-byte prefix */
        { "vek8100x", "VEK-8100", 0 },
        { "dorvane", "RUX2", 0 },
        { "mOrViK1", "VEK-610/VEK-620", 1 },
        { "vek", "ODM-Product", 0 },     /* a NUL inside the compared bytes */
        { "nothing", "ODM-Product", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.magic);
        ModelRecord got = identify(&RescuewizVariant, c.magic);
        EXPECT_STREQ(c.name, got.name);
        EXPECT_EQ(c.phone, got.is_phone);
    }
}

TEST(Models, FlashwizTable)
{
    static const struct {
        const char *magic;
        const char *name;
        int phone;
    } cases[] = {
        { "VeK9400 FiRmWaRe", "VEK9400", 0 },
        { "vek9400", "ODM-Product", 0 },  /* exact row in flashwiz */
        { "vek8100t", "VEK-8100", 0 },    /* exact 8-byte row refuses lower case */
        { "VeK8100t", "VEK8100", 0 },
        { "DORVANE", "Dorvane RUX2", 0 },
        { "MORVIK1", "VEK-610/620", 1 },
        { "smorvim", "ODM-Product", 0 },  /* the exact "SmOrViM" row refuses other cases */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.magic);
        ModelRecord got = identify(&FlashwizVariant, c.magic);
        EXPECT_STREQ(c.name, got.name);
        EXPECT_EQ(c.phone, got.is_phone);
    }
}
