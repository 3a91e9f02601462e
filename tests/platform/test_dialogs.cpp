/* The dialog manager as the wizards use it: modal and modeless dialogs,
 * the WM_INITDIALOG focus rule, the dialog keyboard, messages between
 * threads, timers, control texts and the common controls. Win32 names only,
 * apart from the hook that forgets registered common controls. */
#include "platform.h"
#include "test_hooks.h"
#include "resource_ids.h"
#include "dialog_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#define WM_APP_PROBE 0x8001

static const INITCOMMONCONTROLSEX kCommonControls = { sizeof(INITCOMMONCONTROLSEX),
                                                      ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES };

/* What the test dialog procedure saw. */
static struct {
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
} Probe;

static void reset_probe()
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

static INT_PTR CALLBACK probe_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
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

static HWND wait_for_dialog()
{
    for (int i = 0; i < 500 && !Probe.dialog; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Probe.dialog;
}

/* A dialog with a default button 7 and an ordinary one 8 among edits. */
static const TemplateBytes &keyboard_template()
{
    static const TemplateBytes t("Keys", {
        { "STATIC", -1, "Label", 0 },
        { "EDIT", 10, "", WS_TABSTOP | WS_DISABLED },
        { "EDIT", 11, "", WS_TABSTOP },
        { "BUTTON", 7, "Go", BS_DEFPUSHBUTTON | WS_TABSTOP },
        { "BUTTON", 8, "Other", BS_PUSHBUTTON | WS_TABSTOP },
        { "EDIT", 12, "", WS_TABSTOP },
    });
    return t;
}

TEST(Dialogs, ModalDialogEndsWithTheButtonPressedFromAnotherThread)
{
    static const int buttons[] = { 7, 8 };
    for (int id : buttons) {
        SCOPED_TRACE(id);
        reset_probe();
        HWND button = NULL;
        std::thread driver([id, &button] {
            button = GetDlgItem(wait_for_dialog(), id);
            PostMessageA(button, BM_CLICK, 0, 0);
        });
        INT_PTR result = DialogBoxIndirectParamA(NULL, keyboard_template().get(), NULL, probe_proc, 0);
        driver.join();
        EXPECT_EQ(id, result);
        EXPECT_EQ(Probe.dialogThread, Probe.commandThread); /* the procedure ran on the dialog's thread */
        EXPECT_EQ((LPARAM)button, Probe.commandFrom);       /* BN_CLICKED names the button */
        EXPECT_FALSE(IsWindow(Probe.dialog));          /* the modal loop destroyed it */
    }
}

TEST(Dialogs, InitDialogFocusRule)
{
    static const struct { int initResult; int focusInInit; int want; const char *why; } cases[] = {
        { TRUE, 0, 11, "TRUE: first enabled tab stop (10 is disabled)" },
        { TRUE, 12, 11, "TRUE overrides the procedure's own SetFocus" },
        { FALSE, 12, 12, "FALSE: the focus stays where the procedure put it" },
        { FALSE, 0, 0, "FALSE without SetFocus: no control has the focus" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        reset_probe();
        Probe.initResult = c.initResult;
        Probe.focusInInit = c.focusInInit;
        Probe.keyToSend = VK_ESCAPE; /* ends the dialog once the focus was read */
        DialogBoxIndirectParamA(NULL, keyboard_template().get(), NULL, probe_proc, 0);
        EXPECT_EQ(c.want, Probe.focusSeen);
    }
}

TEST(Dialogs, ModalKeyboardAndCloseBox)
{
    static const TemplateBytes noDefault("No default", {
        { "EDIT", 11, "", WS_TABSTOP },
        { "BUTTON", 2, "Cancel", BS_PUSHBUTTON | WS_TABSTOP },
    });
    static const struct { const TemplateBytes *t; int focus; UINT key; int want; const char *why; } cases[] = {
        { &keyboard_template(), 11, VK_RETURN, 7, "Enter in an edit: the default push button" },
        { &keyboard_template(), 8, VK_RETURN, 8, "Enter on a push button: that button" },
        { &noDefault, 11, VK_RETURN, IDOK, "Enter without a default button: IDOK" },
        { &keyboard_template(), 11, VK_ESCAPE, IDCANCEL, "Escape: IDCANCEL" },
        { &noDefault, 2, VK_ESCAPE, IDCANCEL, "Escape on the Cancel button" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        reset_probe();
        Probe.initResult = FALSE;
        Probe.focusInInit = c.focus;
        Probe.keyToSend = c.key;
        EXPECT_EQ(c.want, DialogBoxIndirectParamA(NULL, c.t->get(), NULL, probe_proc, 0));
        EXPECT_EQ(1, Probe.commands.load());
    }

    /* The close box: WM_SYSCOMMAND SC_CLOSE -> WM_CLOSE -> IDCANCEL from no control. */
    reset_probe();
    std::thread driver([] { PostMessageA(wait_for_dialog(), WM_SYSCOMMAND, SC_CLOSE, 0); });
    EXPECT_EQ(IDCANCEL, DialogBoxIndirectParamA(NULL, keyboard_template().get(), NULL, probe_proc, 0));
    driver.join();
    EXPECT_EQ((LPARAM)0, Probe.commandFrom);
}

TEST(Dialogs, TabMovesThroughEnabledTabStopsAndWraps)
{
    reset_probe();
    Probe.endOnCommand = false;
    HWND dlg = CreateDialogIndirectParamA(NULL, keyboard_template().get(), NULL, probe_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    static const int order[] = { 11, 7, 8, 12, 11 }; /* 10 is disabled, the label no tab stop */
    for (int want : order) {
        SCOPED_TRACE(want);
        EXPECT_EQ(want, GetDlgCtrlID(GetFocus()));
        MSG msg = { GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, { 0, 0 } };
        EXPECT_TRUE(IsDialogMessageA(dlg, &msg));
    }
    EXPECT_TRUE(DestroyWindow(dlg));
}

/* Pumps the calling thread for ms, the way the request runner does, either
 * through IsDialogMessageA or straight to the window procedures. */
static void pump(HWND dlg, int ms, bool dialogKeys)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageA(&msg, dlg, 0, 0, PM_REMOVE)) {
            if (dialogKeys && IsDialogMessageA(dlg, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(1);
    }
}

TEST(Dialogs, ModelessWindowReactsToKeysOnlyThroughIsDialogMessage)
{
    static const TemplateBytes connecting("Connecting", {
        { "BUTTON", 2, "Cancel", BS_PUSHBUTTON | WS_TABSTOP },
    });
    for (bool dialogKeys : { false, true }) {
        SCOPED_TRACE(dialogKeys ? "IsDialogMessageA" : "Peek/Translate/Dispatch only");
        reset_probe();
        Probe.endOnCommand = false;
        HWND dlg = CreateDialogIndirectParamA(NULL, connecting.get(), NULL, probe_proc, 0);
        ASSERT_TRUE(dlg != NULL);
        ShowWindow(dlg, SW_SHOWNORMAL);
        pump(dlg, 20, dialogKeys); /* the probe message */
        ASSERT_EQ(2, GetDlgCtrlID(GetFocus()));
        static const UINT keys[] = { VK_ESCAPE, VK_RETURN, VK_TAB };
        for (UINT key : keys)
            PostMessageA(GetFocus(), WM_KEYDOWN, key, 0);
        pump(dlg, 30, dialogKeys);
        if (dialogKeys) {
            EXPECT_EQ(2, Probe.commands.load()); /* Escape and Enter on the focused Cancel */
            EXPECT_EQ(IDCANCEL, Probe.lastCommand);
        } else {
            EXPECT_EQ(0, Probe.commands.load());
        }
        /* The close box works either way: it is a message to the window itself. */
        PostMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        pump(dlg, 20, dialogKeys);
        EXPECT_EQ(IDCANCEL, Probe.lastCommand);
        EXPECT_TRUE(DestroyWindow(dlg));
    }
}

static void CALLBACK tick(HWND wnd, UINT msg, UINT_PTR id, DWORD time)
{
    (void)time;
    if (msg != WM_TIMER || id != 1000 || !IsWindow(wnd))
        Probe.ticksOffThread++;
    if (std::this_thread::get_id() != Probe.dialogThread)
        Probe.ticksOffThread++;
    Probe.timerTicks++;
}

/* The locate step: a thread starts a timer on a modal window of the main
 * thread, waits, then reports with a sent WM_COMMAND and returns only after
 * the window handled it. */
TEST(Dialogs, OtherThreadSetsTimerAndSendsCommandToModalDialog)
{
    reset_probe();
    std::atomic<LRESULT> comboIndex(-1);
    std::atomic<int> commandsSeenOnReturn(-1);
    std::thread locate([&] {
        HWND dlg = wait_for_dialog();
        SetTimer(dlg, 1000, 10, tick);
        for (int i = 0; i < 200 && Probe.timerTicks < 3; i++)
            Sleep(5);
        comboIndex = SendMessageA(GetDlgItem(dlg, 20), CB_ADDSTRING, 0, (LPARAM) "198.18.0.1");
        KillTimer(dlg, 1000);
        SendMessageA(dlg, WM_COMMAND, IDOK, 0);
        commandsSeenOnReturn = Probe.commands.load();
    });
    static const TemplateBytes t("Locate", { { "COMBOBOX", 20, "", CBS_DROPDOWNLIST } });
    INT_PTR result = DialogBoxIndirectParamA(NULL, t.get(), NULL, probe_proc, 0);
    locate.join();
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(0, comboIndex.load());           /* a sent message's result comes back */
    EXPECT_EQ(1, commandsSeenOnReturn.load()); /* SendMessageA waited for the handling */
    EXPECT_EQ(Probe.dialogThread, Probe.commandThread);
    EXPECT_GE(Probe.timerTicks.load(), 3);
    EXPECT_EQ(0, Probe.ticksOffThread.load());
}

TEST(Dialogs, SendToWindowOfEndedThreadReturnsAtOnce)
{
    static const TemplateBytes t("Orphan", { { "BUTTON", 1, "OK", 0 } });
    HWND orphan = NULL;
    std::thread owner([&] { orphan = CreateDialogIndirectParamA(NULL, t.get(), NULL, probe_proc, 0); });
    owner.join();
    ASSERT_TRUE(orphan != NULL);
    EXPECT_FALSE(IsWindow(orphan)); /* a thread's windows end with it */
    EXPECT_EQ(0, SendMessageA(orphan, WM_COMMAND, IDOK, 0));
    EXPECT_FALSE(PostMessageA(orphan, WM_COMMAND, IDOK, 0));
}

TEST(Dialogs, TextsAreCutToTheCallersBuffer)
{
    static const TemplateBytes t("Texts", { { "EDIT", 30, "Hello", 0 } });
    reset_probe();
    HWND dlg = CreateDialogIndirectParamA(NULL, t.get(), NULL, probe_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    static const struct { int cap; const char *want; UINT count; } cases[] = {
        { 1, "", 0 }, { 4, "Hel", 3 }, { 5, "Hell", 4 }, { 6, "Hello", 5 }, { 100, "Hello", 5 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cap);
        char buf[128];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(c.count, GetDlgItemTextA(dlg, 30, buf, c.cap));
        EXPECT_STREQ(c.want, buf);
        EXPECT_EQ('x', buf[c.cap]); /* nothing beyond the given capacity */
    }
    char untouched[4] = "abc";
    EXPECT_EQ(0u, GetDlgItemTextA(dlg, 30, untouched, 0));
    EXPECT_STREQ("abc", untouched);
    EXPECT_EQ(0u, GetDlgItemTextA(dlg, 31, untouched, sizeof untouched)); /* no such control */

    EXPECT_TRUE(SetWindowTextA(dlg, "New title"));
    EXPECT_EQ(dlg, FindWindowA(NULL, "New title"));
    char title[4];
    EXPECT_EQ(3, GetWindowTextA(dlg, title, sizeof title));
    EXPECT_STREQ("New", title);
    EXPECT_TRUE(DestroyWindow(dlg));
    EXPECT_TRUE(FindWindowA(NULL, "New title") == NULL);
}

TEST(Dialogs, CommonControls)
{
    InitCommonControlsEx(&kCommonControls);
    static const TemplateBytes t("Controls", {
        { WC_IPADDRESSA, 1000, "IPAddress1", WS_TABSTOP },
        { "COMBOBOX", 1017, "", CBS_DROPDOWNLIST },
        { PROGRESS_CLASSA, 1010, "Progress1", 0 },
    });
    reset_probe();
    HWND dlg = CreateDialogIndirectParamA(NULL, t.get(), NULL, probe_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    char text[32];
    DWORD address = 1;

    /* IP-address field: blank reads 0.0.0.0; texts are taken field by field */
    GetDlgItemTextA(dlg, 1000, text, sizeof text);
    EXPECT_STREQ("0.0.0.0", text);
    EXPECT_TRUE(SendDlgItemMessageA(dlg, 1000, IPM_ISBLANK, 0, 0));
    EXPECT_EQ(0, SendDlgItemMessageA(dlg, 1000, IPM_GETADDRESS, 0, (LPARAM)&address));
    EXPECT_EQ(0u, address);
    static const struct { const char *set; const char *want; int fields; } ip[] = {
        { "198.18.0.2", "198.18.0.2", 4 },
        { "10.1.300.4", "10.1.255.4", 4 }, /* a field is cut to 255 */
        { "10.1", "10.1.0.0", 2 },         /* the rest stays blank */
    };
    for (const auto &c : ip) {
        SCOPED_TRACE(c.set);
        SetDlgItemTextA(dlg, 1000, c.set);
        GetDlgItemTextA(dlg, 1000, text, sizeof text);
        EXPECT_STREQ(c.want, text);
        EXPECT_EQ(c.fields, SendDlgItemMessageA(dlg, 1000, IPM_GETADDRESS, 0, (LPARAM)&address));
    }
    SendDlgItemMessageA(dlg, 1000, IPM_SETADDRESS, 0, MAKEIPADDRESS(192, 168, 0, 5));
    GetDlgItemTextA(dlg, 1000, text, sizeof text);
    EXPECT_STREQ("192.168.0.5", text);
    SendDlgItemMessageA(dlg, 1000, IPM_CLEARADDRESS, 0, 0);
    EXPECT_TRUE(SendDlgItemMessageA(dlg, 1000, IPM_ISBLANK, 0, 0));

    /* Drop-down list: nothing selected until chosen; a bad index clears */
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 0, 0));
    EXPECT_EQ(0, SendDlgItemMessageA(dlg, 1017, CB_ADDSTRING, 0, (LPARAM) "198.18.0.1"));
    EXPECT_EQ(1, SendDlgItemMessageA(dlg, 1017, CB_ADDSTRING, 0, (LPARAM) "127.0.0.1"));
    EXPECT_EQ(1, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 1, 0));
    GetDlgItemTextA(dlg, 1017, text, sizeof text);
    EXPECT_STREQ("127.0.0.1", text);
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 2, 0));
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(9, SendDlgItemMessageA(dlg, 1017, CB_GETLBTEXT, 1, (LPARAM)text));
    EXPECT_STREQ("127.0.0.1", text);
    EXPECT_EQ(2, SendDlgItemMessageA(dlg, 1017, CB_GETCOUNT, 0, 0));
    SendDlgItemMessageA(dlg, 1017, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(0, SendDlgItemMessageA(dlg, 1017, CB_GETCOUNT, 0, 0));

    /* Progress bar: positions are kept inside the range */
    static const struct { UINT msg; WPARAM w; LPARAM l; int wantPos; } bar[] = {
        { PBM_SETPOS, 150, 0, 100 },                      /* default range 0..100 */
        { PBM_SETRANGE, 0, MAKELPARAM(0, 1000), 100 },
        { PBM_SETPOS, 1000, 0, 1000 },
        { PBM_SETRANGE32, 10, 20, 20 },                   /* a new range pulls the position in */
        { PBM_SETPOS, (WPARAM)-5, 0, 10 },
    };
    for (const auto &c : bar) {
        SendDlgItemMessageA(dlg, 1010, c.msg, c.w, c.l);
        EXPECT_EQ(c.wantPos, SendDlgItemMessageA(dlg, 1010, PBM_GETPOS, 0, 0)) << c.msg << " " << c.w;
    }
    EXPECT_EQ(10, SendDlgItemMessageA(dlg, 1010, PBM_SETPOS, 15, 0)); /* the previous position */
    EXPECT_TRUE(DestroyWindow(dlg));
}

static LRESULT CALLBACK answer_zero(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)wnd, (void)msg, (void)wParam, (void)lParam;
    return 0;
}

TEST(Dialogs, MissingControlClassFailsTheWholeDialog)
{
    static const TemplateBytes progress("P", { { PROGRESS_CLASSA, 1010, "", 0 } });
    static const TemplateBytes ipField("I", { { WC_IPADDRESSA, 1000, "", 0 } });
    static const TemplateBytes custom("C", { { "VekTestClass", 5, "", 0 } });
    vek_ui_forget_common_controls();
    reset_probe();
    EXPECT_EQ(-1, DialogBoxIndirectParamA(NULL, progress.get(), NULL, probe_proc, 0));
    EXPECT_TRUE(CreateDialogIndirectParamA(NULL, ipField.get(), NULL, probe_proc, 0) == NULL);
    EXPECT_EQ(-1, DialogBoxIndirectParamA(NULL, custom.get(), NULL, probe_proc, 0));
    EXPECT_TRUE(Probe.dialog.load() == NULL); /* the procedure never heard of them */

    INITCOMMONCONTROLSEX progressOnly = { sizeof progressOnly, ICC_PROGRESS_CLASS };
    InitCommonControlsEx(&progressOnly);
    HWND dlg = CreateDialogIndirectParamA(NULL, progress.get(), NULL, probe_proc, 0);
    EXPECT_TRUE(dlg != NULL);
    DestroyWindow(dlg);
    EXPECT_TRUE(CreateDialogIndirectParamA(NULL, ipField.get(), NULL, probe_proc, 0) == NULL);

    WNDCLASSA cls = {};
    cls.lpfnWndProc = answer_zero;
    cls.lpszClassName = "VekTestClass";
    EXPECT_NE(0, RegisterClassA(&cls));
    EXPECT_EQ(0, RegisterClassA(&cls)); /* once only */
    dlg = CreateDialogIndirectParamA(NULL, custom.get(), NULL, probe_proc, 0);
    EXPECT_TRUE(dlg != NULL);
    DestroyWindow(dlg);
    InitCommonControlsEx(&kCommonControls);
}

TEST(Dialogs, BothTemplateLayoutsGiveTheSameControls)
{
    for (bool ex : { true, false }) {
        SCOPED_TRACE(ex ? "DIALOGEX" : "DIALOG");
        TemplateBytes t("Layout", {
            { "STATIC", -1, "Label", 0 },
            { "BUTTON", 1, "OK", BS_DEFPUSHBUTTON },
            { "EDIT", 1005, "typed", ES_PASSWORD },
        }, ex);
        reset_probe();
        HWND dlg = CreateDialogIndirectParamA(NULL, t.get(), NULL, probe_proc, 0);
        ASSERT_TRUE(dlg != NULL);
        char text[16];
        GetWindowTextA(dlg, text, sizeof text);
        EXPECT_STREQ("Layout", text);
        GetDlgItemTextA(dlg, 1, text, sizeof text);
        EXPECT_STREQ("OK", text);
        GetDlgItemTextA(dlg, 1005, text, sizeof text);
        EXPECT_STREQ("typed", text);
        EXPECT_EQ(dlg, GetParent(GetDlgItem(dlg, 1005)));
        /* a 16-bit id of -1 reads back as 65535, a 32-bit one as -1 */
        EXPECT_TRUE(GetDlgItem(dlg, ex ? -1 : 65535) != NULL);
        EXPECT_EQ(MAKELONG(1, DC_HASDEFID), SendMessageA(dlg, DM_GETDEFID, 0, 0));
        DestroyWindow(dlg);
    }
}

TEST(Dialogs, ModelessDialogIsShownOnlyWhenAsked)
{
    static const TemplateBytes hidden("Hidden", { { "BUTTON", 2, "Cancel", 0 } });
    static const TemplateBytes visible("Visible", { { "BUTTON", 2, "Cancel", 0 } }, true,
                                       WS_POPUP | WS_CAPTION | WS_VISIBLE);
    reset_probe();
    HWND a = CreateDialogIndirectParamA(NULL, hidden.get(), NULL, probe_proc, 0);
    HWND b = CreateDialogIndirectParamA(NULL, visible.get(), NULL, probe_proc, 0);
    EXPECT_FALSE(ShowWindow(a, SW_SHOWNORMAL)); /* was hidden */
    EXPECT_TRUE(ShowWindow(b, SW_SHOWNORMAL));  /* WS_VISIBLE showed it already */
    EXPECT_TRUE(ShowWindow(a, SW_SHOWNORMAL));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(Dialogs, PlacementKeepsSizeWhenMoved)
{
    static const TemplateBytes t("Place", { { "BUTTON", 2, "Cancel", 0 } });
    reset_probe();
    HWND dlg = CreateDialogIndirectParamA(NULL, t.get(), NULL, probe_proc, 0);
    RECT before, after;
    ASSERT_TRUE(GetWindowRect(dlg, &before));
    EXPECT_EQ(1024, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(768, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GT(before.right - before.left, 180 * 6 / 4); /* dialog units plus the frame */
    EXPECT_TRUE(SetWindowPos(dlg, NULL, -40, 300, 0, 0, SWP_NOSIZE));
    GetWindowRect(dlg, &after);
    EXPECT_EQ(-40, after.left);
    EXPECT_EQ(300, after.top);
    EXPECT_EQ(before.right - before.left, after.right - after.left);
    EXPECT_EQ(before.bottom - before.top, after.bottom - after.top);
    DestroyWindow(dlg);
    EXPECT_FALSE(GetWindowRect(dlg, &after));
}

TEST(Dialogs, MessageBoxBlocksItsThreadUntilOk)
{
    static const UINT closers[] = { WM_KEYDOWN, BM_CLICK, WM_SYSCOMMAND };
    for (UINT closer : closers) {
        SCOPED_TRACE(closer);
        char seen[64] = "";
        std::thread user([&] {
            HWND box = NULL;
            for (int i = 0; i < 500 && !box; i++, Sleep(2))
                box = FindWindowA(NULL, "VEK Firwmare Upgrade Error");
            GetDlgItemTextA(box, 65535, seen, sizeof seen);
            if (closer == WM_KEYDOWN)
                PostMessageA(GetDlgItem(box, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
            else if (closer == BM_CLICK)
                PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
            else
                PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
        });
        EXPECT_EQ(IDOK, MessageBoxA(NULL, "Upgrade Failed: User Abort", "VEK Firwmare Upgrade Error", MB_TASKMODAL));
        user.join();
        EXPECT_STREQ("Upgrade Failed: User Abort", seen);
    }
}

/* The compiled resources of rescuewiz: the templates as windres wrote them. */
TEST(Dialogs, ProgramTemplatesNeedTheirCommonControls)
{
    HMODULE self = GetModuleHandleA(NULL);
    if (!FindResourceA(self, MAKEINTRESOURCEA(IDD_CONNECTING), RT_DIALOG))
        GTEST_SKIP() << "no dialog templates in the linked resources";
    vek_ui_forget_common_controls();
    reset_probe();
    EXPECT_EQ(-1, DialogBoxParamA(self, MAKEINTRESOURCEA(IDD_CONNECTING), NULL, probe_proc, 0));
    InitCommonControlsEx(&kCommonControls);
    HWND dlg = CreateDialogParamA(self, MAKEINTRESOURCEA(IDD_CONNECTING), NULL, probe_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    char text[32];
    GetDlgItemTextA(dlg, 2, text, sizeof text);
    EXPECT_STREQ("Cancel", text);
    EXPECT_EQ(0, SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_SETPOS, 200, 0));
    EXPECT_EQ(100, SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_GETPOS, 0, 0));
    DestroyWindow(dlg);
    EXPECT_EQ(-1, DialogBoxParamA(self, MAKEINTRESOURCEA(999), NULL, probe_proc, 0)); /* no such template */
}
