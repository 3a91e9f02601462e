/* The dialog procedure the dialog tests run their templates with: it records
 * what it saw in Probe, can move the focus during WM_INITDIALOG and post a key
 * to it afterwards, and ends a modal dialog on a button command (not on
 * the notifications controls send). */
#ifndef VEK_TEST_DIALOG_PROBE_H
#define VEK_TEST_DIALOG_PROBE_H

#include "platform.h"

#include <atomic>
#include <chrono>
#include <thread>

#define WM_APP_PROBE 0x8001

inline const INITCOMMONCONTROLSEX kCommonControls = { sizeof(INITCOMMONCONTROLSEX),
                                                      ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES };

/* What the test dialog procedure saw. */
struct DialogProbe {
    std::atomic<HWND> dialog;
    std::atomic<int> commands;
    int lastCommand;
    LPARAM commandFrom;
    int initResult;       /* what WM_INITDIALOG answers */
    int focusInInit;      /* control to SetFocus during WM_INITDIALOG, 0: none */
    int focusSeen;        /* id of the focus when the probe arrives */
    UINT keyToSend;       /* posted to the focus after WM_INITDIALOG, 0: none */
    bool endOnCommand;
    std::thread::id commandThread;
    std::atomic<int> timerTicks;
    std::atomic<int> ticksOffThread;
    std::thread::id dialogThread;
};
inline DialogProbe Probe;

inline void reset_probe()
{
    Probe.dialog = NULL;
    Probe.commands = 0;
    Probe.lastCommand = -1;
    Probe.commandFrom = -1;
    Probe.initResult = TRUE;
    Probe.focusInInit = 0;
    Probe.focusSeen = -1;
    Probe.keyToSend = 0;
    Probe.endOnCommand = true;
    Probe.timerTicks = 0;
    Probe.ticksOffThread = 0;
    Probe.dialogThread = std::this_thread::get_id();
}

inline INT_PTR CALLBACK probe_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        Probe.dialog = dlg;
        if (Probe.focusInInit)
            SetFocus(GetDlgItem(dlg, Probe.focusInInit));
        PostMessageA(dlg, WM_APP_PROBE, 0, 0);
        return Probe.initResult;
    case WM_APP_PROBE:
        Probe.focusSeen = GetDlgCtrlID(GetFocus());
        if (Probe.keyToSend)
            PostMessageA(GetFocus() ? GetFocus() : dlg, WM_KEYDOWN, Probe.keyToSend, 0);
        return TRUE;
    case WM_COMMAND:
        /* Controls report focus and edit changes as WM_COMMAND too; only a
         * button, a key or the close box is a command here. */
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        Probe.lastCommand = LOWORD(wParam);
        Probe.commandFrom = lParam;
        Probe.commandThread = std::this_thread::get_id();
        Probe.commands++;
        if (Probe.endOnCommand)
            EndDialog(dlg, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

inline HWND wait_for_dialog()
{
    for (int i = 0; i < 500 && !Probe.dialog; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Probe.dialog;
}

#endif
