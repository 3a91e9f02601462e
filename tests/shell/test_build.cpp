/*
 * Checks only that the shell program links, and that WizardMode starts at zero.
 */
#include <gtest/gtest.h>
#include "shell/shell.h"
TEST(Build, Links) { EXPECT_EQ(0, WizardMode); }
