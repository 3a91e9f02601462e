/* flashwiz: its variant of the shell's data, and its start-up additions. */
#ifndef VEK_FLASHWIZ_H
#define VEK_FLASHWIZ_H

#include "shell/shell.h"

extern const WizardVariant FlashwizVariant;

LRESULT CALLBACK flashwiz_class_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
int register_flashwiz_class(HINSTANCE inst);

#endif
