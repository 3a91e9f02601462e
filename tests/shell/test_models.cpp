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
        int matched = identify_model(variant->models, variant->model_count, header, &got);
        EXPECT_STREQ(cases[i].name, got.name);
        EXPECT_EQ(strcmp(cases[i].name, "ODM-Product") != 0, matched); /* the release tool refuses on 0 */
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

/* Every row of flashwiz's table in order, rows that ignore case given in
 * another case, and the exact rows' near misses. */
TEST(Models, FlashwizTable)
{
    static const ModelCase cases[] = {
        { "VEK4700", "VEK-4700", 0 },
        { "VEK5200", "VEK-5100/5200", 0 },
        { "VEK5101", "VEK-5101", 0 },
        { "MORVIK1", "VEK-610/620", 1 },
        { "MorVik3", "VEK-630", 1 },
        { "SmOrViM", "VEK-612/622", 1 },
        { "smorvim", "ODM-Product", 0 },  /* the exact row refuses other cases */
        { "MORV605", "VEK-605", 1 },
        { "MoRvIkX", "VEK73xG", 0 },
        { "MORVIKX", "VEK-640", 1 },      /* the exact row refuses, the 6-byte phone row takes it */
        { "morvik", "VEK-640", 1 },
        { "DORVANE", "Dorvane RUX2", 0 },
        { "dvrux2v3", "Dorvane RUX2T", 0 },
        { "VeK5202", "VEK-5202", 0 },
        { "vek5202", "ODM-Product", 0 },
        { "VeK4702", "VEK-4702", 0 },
        { "VeK5302", "VEK-5302", 0 },
        { "VEK5300", "VEK-5300", 0 },
        { "VeK8100t", "VEK8100", 0 },
        { "vek8100t", "VEK-8100", 0 },    /* exact 8-byte row refuses lower case */
        { "VEK8100", "VEK-8100", 0 },
        { "VeK9400 FiRmWaRe", "VEK9400", 0 },
        { "vek9400", "ODM-Product", 0 },  /* exact row in flashwiz */
        { "VeK9600", "VEK9600", 0 },
        { "SmOrVi7", "VEK7x7g", 0 },
        { "SMORVI7", "ODM-Product", 0 },
    };
    expect_models(&FlashwizVariant, cases, sizeof cases / sizeof cases[0]);
}
