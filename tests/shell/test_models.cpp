/* Naming the model from the image's first bytes, with both programs' tables. */
#include <gtest/gtest.h>
#include "shell/shell.h"
#include "flashwiz/flashwiz.h"

struct ModelCase {
    const char *magic;
    const char *name;
    int phone;
};

/* Each image start is named by the program's table as the case says. */
static void expect_models(const WizardVariant *variant, const ModelCase *cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(cases[i].magic);
        unsigned char header[IMAGE_HEADER_SIZE] = {};
        memcpy(header, cases[i].magic, strlen(cases[i].magic));
        ModelRecord got;
        got.is_phone = 1; /* must be reset whatever was there */
        identify_model(variant->models, variant->model_count, header, &got);
        EXPECT_STREQ(cases[i].name, got.name);
        EXPECT_EQ(cases[i].phone, got.is_phone);
    }
}

TEST(Models, RescuewizTable)
{
    static const ModelCase cases[] = {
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
    expect_models(&RescuewizVariant, cases, sizeof cases / sizeof cases[0]);
}

TEST(Models, FlashwizTable)
{
    static const ModelCase cases[] = {
        { "VeK9400 FiRmWaRe", "VEK9400", 0 },
        { "vek9400", "ODM-Product", 0 },  /* exact row in flashwiz */
        { "vek8100t", "VEK-8100", 0 },    /* exact 8-byte row refuses lower case */
        { "VeK8100t", "VEK8100", 0 },
        { "DORVANE", "Dorvane RUX2", 0 },
        { "MORVIK1", "VEK-610/620", 1 },
        { "smorvim", "ODM-Product", 0 },  /* the exact "SmOrViM" row refuses other cases */
    };
    expect_models(&FlashwizVariant, cases, sizeof cases / sizeof cases[0]);
}
