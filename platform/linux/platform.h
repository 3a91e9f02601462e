/* Our own stand-in for the Win32 subset the wizards call: same names, same
 * meanings. Every non-platform file includes this (through the build's
 * include path) on Linux. */
#ifndef VEK_PLATFORM_H
#define VEK_PLATFORM_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "win32_types.h"
#include "win32_calls.h"
#endif
