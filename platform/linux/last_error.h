/* The per-thread error slot of the Linux layer: GetLastError and
 * WSAGetLastError read the same one, as on Windows. Set by the layer's own
 * files (kernel.cpp holds it); not for program code. */
#ifndef VEK_LAST_ERROR_H
#define VEK_LAST_ERROR_H
#include "win32_types.h"
void vek_set_last_error(DWORD code);
#endif
