/* flashwiz registers a window class of its own; no window of it is made. */
#include "flashwiz.h"

LRESULT CALLBACK flashwiz_class_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)wnd;
    (void)msg;
    (void)wParam;
    (void)lParam;
    return 0;
}

/* 1 when "VekUpgrade" is registered. */
int register_flashwiz_class(HINSTANCE inst)
{
    WNDCLASSA cls;
    memset(&cls, 0, sizeof cls);
    cls.lpfnWndProc = flashwiz_class_proc;
    cls.hInstance = inst;
    cls.lpszClassName = "VekUpgrade";
    return RegisterClassA(&cls) != 0;
}
