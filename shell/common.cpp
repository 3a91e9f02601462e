/* Small routines every part of both wizards uses: the failure box, window
 * centring and hexadecimal text (the diagnostic hooks are in trace_log.cpp). */
#include "shell.h"

static const char kErrorCaption[] = "VEK Firwmare Upgrade Error";

#define END_WAIT_STEP_MS 10

/* Set while the 1 ms timer resolution is held; end_run gives it back. */
static LONG FineTimerHeld;

/* Set by the first failure that ends the run (fail_run, on any thread). */
static LONG RunEnding;

int run_is_ending(void)
{
    return InterlockedCompareExchange(&RunEnding, 0, 0) != 0;
}

/* A thread that meets the end of the run after another thread has begun it
 * (the box of that one is up) says and sends nothing more: it serves its
 * windows, so they stay drawn, until the process ends. A Cancel in them
 * comes back here rather than show a second box. */
[[noreturn]] void wait_for_end_of_run(void)
{
    for (;;) {
        pump_messages(NULL, ALL_WAITING_MESSAGES);
        Sleep(END_WAIT_STEP_MS);
    }
}

/* Task-modal box with no owner and no icon; blocks only the calling thread.
 * Once the run is ending the user has been told: no second box. */
void show_error(const char *text)
{
    if (run_is_ending())
        wait_for_end_of_run();
    MessageBoxA(NULL, text, kErrorCaption, MB_TASKMODAL);
}

/* 1 ms sleeps and selects really last about 1 ms only with this; Windows'
 * default tick is 15.6 ms. The TFTP polls ask for it once per run. */
void hold_fine_timer(void)
{
    if (timeBeginPeriod(1) == TIMERR_NOERROR)
        InterlockedExchange(&FineTimerHeld, 1);
}

/* Every end of the process goes through here, from any thread, so the timer
 * resolution is always given back. Exit code 0 on every path. */
[[noreturn]] void end_run(void)
{
    if (InterlockedExchange(&FineTimerHeld, 0))
        timeEndPeriod(1);
    exit(0);
}

/* A failure that leaves no way forward: the box, then the end of the run.
 * Whatever thread ends it (a Cancel in the waiting window, say, while the
 * main thread's upgrade command is still connecting, or in the command's
 * window while the image is on its way), every other thread finds the run
 * ending before it next sends anything to the device, so nothing more
 * reaches it while the user reads the box. */
[[noreturn]] void fail_run(const char *text)
{
    if (InterlockedExchange(&RunEnding, 1) != 0)
        wait_for_end_of_run();
    MessageBoxA(NULL, text, kErrorCaption, MB_TASKMODAL);
    end_run();
}

/* Centres a top-level window on the primary screen, keeping its size, and
 * brings it to the top of the Z order. */
void centre_window(HWND wnd)
{
    RECT rect;
    if (!GetWindowRect(wnd, &rect))
        return;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    /* arithmetic shift: a window wider than the screen lands at a negative x */
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) >> 1;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) >> 1;
    SetWindowPos(wnd, NULL, x, y, 0, 0, SWP_NOSIZE);
}

/* The commands of a screen that only goes on or stops: OK ends it with 1,
 * Cancel (also Escape and the close box) with 0. TRUE when handled. */
INT_PTR end_on_ok_or_cancel(HWND dlg, WPARAM wParam)
{
    switch (LOWORD(wParam)) {
    case IDOK:
        EndDialog(dlg, 1);
        return TRUE;
    case IDCANCEL:
        EndDialog(dlg, 0);
        return TRUE;
    }
    return FALSE;
}

/* count bytes as 2 * count upper-case hex digits and a NUL; out holds 2 * count + 1. */
void bytes_to_hex(const unsigned char *bytes, char *out, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * count] = '\0';
}

/* The file name the device is told to fetch, "/vek<hex>.<extension>": the
 * hexadecimal part is the low 16 bits of one rand() value, so every run (and
 * every stage) asks for a name no earlier one used, in general. */
void make_tftp_file_name(const char *extension)
{
    snprintf(TftpFileName, sizeof TftpFileName, "/vek%x.%s", (unsigned)(rand() & 0xffff), extension);
}

/* Takes at most `most` waiting messages of the calling thread's windows off
 * its queue, without blocking, and hands each on: through the dialog manager
 * of wnd first, so Escape, Tab and Enter work in a modeless window as in a
 * modal one. The number taken. */
int pump_messages(HWND wnd, int most)
{
    int taken = 0;
    MSG msg;
    while (taken < most && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        taken++;
        if (wnd && IsDialogMessageA(wnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return taken;
}

/* Dotted text of a host-order address, most significant octet first. */
void format_ipv4(DWORD address, char *out, int cap)
{
    snprintf(out, cap, "%u.%u.%u.%u", (unsigned)(address >> 24) & 0xff, (unsigned)(address >> 16) & 0xff,
             (unsigned)(address >> 8) & 0xff, (unsigned)address & 0xff);
}
