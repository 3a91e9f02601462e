/*
 * Gives GetModuleHandleA a zero handle for every name, null included.
 */
#include "platform.h"
HMODULE GetModuleHandleA(LPCSTR) { return 0; }
