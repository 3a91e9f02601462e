/* The real Windows headers and nothing of ours: every non-platform file
 * includes this (through the build's include path) on Windows. */
#ifndef VEK_PLATFORM_H
#define VEK_PLATFORM_H
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif
