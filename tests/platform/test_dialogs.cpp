/* The dialog manager as the wizards use it: modal and modeless dialogs,
 * the WM_INITDIALOG focus rule, the dialog keyboard, messages between
 * threads, timers, control texts and the common controls. Win32 names only,
 * so it holds on Windows and on our layer alike. */
#include "platform.h"
#include "dialog_fixture.h"
#include "dialog_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

/* A modeless window like the connecting one: a Cancel push button only. */
static const TemplateBytes &connecting_template()
{
    static const TemplateBytes t("Connecting", {
        { "BUTTON", 2, "Cancel", BS_PUSHBUTTON | WS_TABSTOP },
    });
    return t;
}

/* The procedure put the focus on a push button that is not the default one
 * (SetFocus, not the dialog manager's Tab): Enter still presses the default
 * button, and IDOK where there is none, such as in the connecting window. */
TEST(Dialogs, EnterPressesTheDefaultButtonWhateverHasTheFocus)
{
    reset_probe();
    Probe.initResult = FALSE;
    Probe.focusInInit = 8;
    Probe.keyToSend = VK_RETURN;
    EXPECT_EQ(7, DialogBoxIndirectParamA(NULL, keyboard_template().get(), NULL, probe_proc, 0));

    reset_probe();
    Probe.endOnCommand = false;
    HWND dlg = CreateDialogIndirectParamA(NULL, connecting_template().get(), NULL, probe_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    ShowWindow(dlg, SW_SHOWNORMAL);
    pump(dlg, 20, true); /* the probe message */
    ASSERT_EQ(2, GetDlgCtrlID(GetFocus()));
    PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
    pump(dlg, 30, true);
    EXPECT_EQ(1, Probe.commands.load());
    EXPECT_EQ(IDOK, Probe.lastCommand);
    EXPECT_TRUE(DestroyWindow(dlg));
}

/* The user's way to a push button: Tab makes it the one Enter presses. */
TEST(Dialogs, EnterAfterTabbingToAPushButtonPressesIt)
{
    reset_probe();
    Probe.endOnCommand = false;
    HWND dlg = CreateDialogIndirectParamA(NULL, keyboard_template().get(), NULL, probe_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    ShowWindow(dlg, SW_SHOWNORMAL);
    pump(dlg, 20, true);
    ASSERT_EQ(11, GetDlgCtrlID(GetFocus()));
    static const struct { UINT key; int focusAfter; } keys[] = { { VK_TAB, 7 }, { VK_TAB, 8 }, { VK_RETURN, 8 } };
    for (const auto &k : keys) {
        PostMessageA(GetFocus(), WM_KEYDOWN, k.key, 0);
        pump(dlg, 20, true);
        EXPECT_EQ(k.focusAfter, GetDlgCtrlID(GetFocus()));
    }
    EXPECT_EQ(1, Probe.commands.load());
    EXPECT_EQ(8, Probe.lastCommand);
    EXPECT_TRUE(DestroyWindow(dlg));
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

TEST(Dialogs, ModelessWindowReactsToKeysOnlyThroughIsDialogMessage)
{
    for (bool dialogKeys : { false, true }) {
        SCOPED_TRACE(dialogKeys ? "IsDialogMessageA" : "Peek/Translate/Dispatch only");
        reset_probe();
        Probe.endOnCommand = false;
        HWND dlg = CreateDialogIndirectParamA(NULL, connecting_template().get(), NULL, probe_proc, 0);
        ASSERT_TRUE(dlg != NULL);
        ShowWindow(dlg, SW_SHOWNORMAL);
        pump(dlg, 20, dialogKeys); /* the probe message */
        ASSERT_EQ(2, GetDlgCtrlID(GetFocus()));
        static const UINT keys[] = { VK_ESCAPE, VK_TAB };
        for (UINT key : keys)
            PostMessageA(GetFocus(), WM_KEYDOWN, key, 0);
        pump(dlg, 30, dialogKeys);
        if (dialogKeys) {
            EXPECT_EQ(1, Probe.commands.load()); /* Escape; Tab only moves the focus */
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

/* An IP-address field 1000, a drop-down list 1017 and a progress bar 1010. */
static HWND open_controls_dialog()
{
    InitCommonControlsEx(&kCommonControls);
    static const TemplateBytes t("Controls", {
        { WC_IPADDRESSA, 1000, "IPAddress1", WS_TABSTOP },
        { "COMBOBOX", 1017, "", CBS_DROPDOWNLIST },
        { PROGRESS_CLASSA, 1010, "Progress1", 0 },
    });
    reset_probe();
    return CreateDialogIndirectParamA(NULL, t.get(), NULL, probe_proc, 0);
}

TEST(Dialogs, CommonControls)
{
    HWND dlg = open_controls_dialog();
    ASSERT_TRUE(dlg != NULL);
    char text[32];

    /* IP-address field: blank reads 0.0.0.0 */
    GetDlgItemTextA(dlg, 1000, text, sizeof text);
    EXPECT_STREQ("0.0.0.0", text);

    /* Drop-down list: nothing selected until chosen */
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 0, 0));
    EXPECT_EQ(0, SendDlgItemMessageA(dlg, 1017, CB_ADDSTRING, 0, (LPARAM) "198.18.0.1"));
    EXPECT_EQ(1, SendDlgItemMessageA(dlg, 1017, CB_ADDSTRING, 0, (LPARAM) "127.0.0.1"));
    EXPECT_EQ(1, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 1, 0));
    GetDlgItemTextA(dlg, 1017, text, sizeof text);
    EXPECT_STREQ("127.0.0.1", text);
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 2, 0)); /* no such item */
    EXPECT_EQ(2, SendDlgItemMessageA(dlg, 1017, CB_GETCOUNT, 0, 0));

    /* Progress bar: positions are kept inside the range */
    static const struct { UINT msg; WPARAM w; LPARAM l; int wantPos; } bar[] = {
        { PBM_SETPOS, 150, 0, 100 },                      /* default range 0..100 */
        { PBM_SETRANGE, 0, MAKELPARAM(0, 1000), 100 },
        { PBM_SETPOS, 1000, 0, 1000 },
        { PBM_SETRANGE, 0, MAKELPARAM(10, 20), 20 },      /* a new range pulls the position in */
        { PBM_SETPOS, (WPARAM)-5, 0, 10 },
    };
    for (const auto &c : bar) {
        SendDlgItemMessageA(dlg, 1010, c.msg, c.w, c.l);
        EXPECT_EQ(c.wantPos, SendDlgItemMessageA(dlg, 1010, PBM_GETPOS, 0, 0)) << c.msg << " " << c.w;
    }
    EXPECT_EQ(10, SendDlgItemMessageA(dlg, 1010, PBM_SETPOS, 15, 0)); /* the previous position */
    EXPECT_TRUE(DestroyWindow(dlg));
}

/* Dotted text goes into the fields, as typed from the keyboard; the
 * programs read the field back as text. */
TEST(Dialogs, IpAddressFieldTakesDottedText)
{
    HWND dlg = open_controls_dialog();
    ASSERT_TRUE(dlg != NULL);
    static const struct { const char *set; const char *want; } ip[] = {
        { "198.18.0.2", "198.18.0.2" },
        { "10.1.300.4", "10.1.255.4" }, /* a field is cut to 255 */
        { "10.1", "10.1.0.0" },         /* the rest stays blank, read as 0 */
    };
    for (const auto &c : ip) {
        SCOPED_TRACE(c.set);
        char text[32];
        SetDlgItemTextA(dlg, 1000, c.set);
        GetDlgItemTextA(dlg, 1000, text, sizeof text);
        EXPECT_STREQ(c.want, text);
    }
    EXPECT_TRUE(DestroyWindow(dlg));
}

/* Documented: an index past the list is CB_ERR and clears the selection. */
TEST(Dialogs, ComboIndexPastTheListClearsTheSelection)
{
    HWND dlg = open_controls_dialog();
    ASSERT_TRUE(dlg != NULL);
    SendDlgItemMessageA(dlg, 1017, CB_ADDSTRING, 0, (LPARAM) "198.18.0.1");
    SendDlgItemMessageA(dlg, 1017, CB_ADDSTRING, 0, (LPARAM) "127.0.0.1");
    EXPECT_EQ(1, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 1, 0));
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_SETCURSEL, 2, 0));
    EXPECT_EQ(CB_ERR, SendDlgItemMessageA(dlg, 1017, CB_GETCURSEL, 0, 0));
    EXPECT_TRUE(DestroyWindow(dlg));
}

/* The layout windres writes for DIALOGEX, the only one the programs have. */
TEST(Dialogs, TemplateGivesItsTitleControlsAndDefaultButton)
{
    TemplateBytes t("Layout", {
        { "STATIC", -1, "Label", 0 },
        { "BUTTON", 1, "OK", BS_DEFPUSHBUTTON },
        { "EDIT", 1005, "typed", ES_PASSWORD },
    });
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
    EXPECT_TRUE(GetDlgItem(dlg, -1) != NULL); /* a 32-bit id of -1 stays -1 */
    EXPECT_EQ(MAKELONG(1, DC_HASDEFID), SendMessageA(dlg, DM_GETDEFID, 0, 0));
    DestroyWindow(dlg);
}

TEST(Dialogs, ModelessDialogIsShownOnlyWhenAsked)
{
    static const TemplateBytes hidden("Hidden", { { "BUTTON", 2, "Cancel", 0 } });
    static const TemplateBytes visible("Visible", { { "BUTTON", 2, "Cancel", 0 } },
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

/* Shows the error box and closes it from another thread with closer: a key
 * to its OK button, a click on it, or the close box. What it returned. */
static int error_box_closed_by(UINT closer)
{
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
    int result = MessageBoxA(NULL, "Upgrade Failed: User Abort", "VEK Firwmare Upgrade Error", MB_TASKMODAL);
    user.join();
    EXPECT_STREQ("Upgrade Failed: User Abort", seen);
    return result;
}

TEST(Dialogs, MessageBoxBlocksItsThreadUntilOk)
{
    EXPECT_EQ(IDOK, error_box_closed_by(BM_CLICK));
}

/* Documented: a box with only an OK button answers Escape with IDOK; the
 * close box is the same command. */
TEST(Dialogs, MessageBoxEscapeAndCloseBoxGiveOk)
{
    static const UINT closers[] = { WM_KEYDOWN, WM_SYSCOMMAND };
    for (UINT closer : closers) {
        SCOPED_TRACE(closer);
        EXPECT_EQ(IDOK, error_box_closed_by(closer));
    }
}
