/* The terminal presenter (Linux layer only), run in this process on a pipe:
 * a script drives a dialog, the end of input closes modal windows, waits
 * time out, and busy progress bars do not flood the output. */
#include "platform.h"
#include "test_hooks.h"
#include "dialog_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

static struct {
    char typed[32];
    char secret[32];
    int selChanges;
    LRESULT sel;
} Seen;

static INT_PTR CALLBACK scripted_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        SendDlgItemMessageA(dlg, 13, CB_ADDSTRING, 0, (LPARAM) "198.18.0.1");
        SendDlgItemMessageA(dlg, 13, CB_ADDSTRING, 0, (LPARAM) "127.0.0.1");
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == 13 && HIWORD(wParam) == CBN_SELCHANGE)
            Seen.selChanges++;
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            GetDlgItemTextA(dlg, 11, Seen.typed, sizeof Seen.typed);
            GetDlgItemTextA(dlg, 14, Seen.secret, sizeof Seen.secret);
            Seen.sel = SendDlgItemMessageA(dlg, 13, CB_GETCURSEL, 0, 0);
            EndDialog(dlg, LOWORD(wParam));
        }
        return TRUE;
    }
    return FALSE;
}

static const TemplateBytes &scripted_template()
{
    static const TemplateBytes t("Presenter Test", {
        { "EDIT", 11, "", ES_UPPERCASE | WS_TABSTOP },
        { "EDIT", 12, "fixed", ES_READONLY },
        { "COMBOBOX", 13, "", CBS_DROPDOWNLIST | WS_TABSTOP },
        { "EDIT", 14, "", ES_PASSWORD | WS_TABSTOP },
        { "BUTTON", 1, "&OK", BS_DEFPUSHBUTTON | WS_TABSTOP },
        { "BUTTON", 2, "Cancel", WS_TABSTOP },
    });
    return t;
}

/* Runs the presenter on `script` around body(); returns what it printed. */
template <class Body> static std::string with_presenter(const char *script, bool endInput, Body body)
{
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    EXPECT_EQ((ssize_t)strlen(script), write(fds[1], script, strlen(script)));
    if (endInput)
        close(fds[1]);
    FILE *out = tmpfile();
    vek_presenter_start(fds[0], out);
    body();
    if (!endInput)
        close(fds[1]);
    vek_presenter_stop();
    close(fds[0]);
    std::string text;
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;)
        text += (char)c;
    fclose(out);
    return text;
}

static bool has(const std::string &text, const char *line) { return text.find(line) != std::string::npos; }

static int count_lines(const std::string &text, const char *part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(Presenter, ScriptDrivesAModalDialog)
{
    memset(&Seen, 0, sizeof Seen);
    INT_PTR result = 0;
    std::string out = with_presenter("wait \"Presenter Test\"\n"
                                     "type 11 vek@abc\n"
                                     "type 12 nope\n"
                                     "  # a comment, then a blank line\n\n"
                                     "select 13 1\n"
                                     "type 14 s3cret\n"
                                     "press ok  \n",
                                     true, [&] {
                                         result = DialogBoxIndirectParamA(NULL, scripted_template().get(), NULL,
                                                                          scripted_proc, 0);
                                     });
    SCOPED_TRACE(out);
    EXPECT_EQ(IDOK, result);
    EXPECT_STREQ("VEK@ABC", Seen.typed); /* an upper-case edit upper-cases what is typed */
    EXPECT_STREQ("s3cret", Seen.secret);
    EXPECT_EQ(1, Seen.sel);
    EXPECT_EQ(1, Seen.selChanges);
    static const char *const lines[] = {
        "[show 0 \"Presenter Test\"]\n",
        "  11 EDIT \"\" upper\n",
        "  12 EDIT \"fixed\" readonly\n",
        "  13 COMBOBOX [\"198.18.0.1\", \"127.0.0.1\"] sel=-1\n",
        "  1 BUTTON \"&OK\" default\n",
        "[focus 0 11]\n",
        "[script \"type 11 vek@abc\"]\n",
        "[text 0 11 \"VEK@ABC\"]\n",
        "[script-error \"read-only\"]\n",
        "[combo 0 13 [\"198.18.0.1\", \"127.0.0.1\"] sel=1]\n",
        "[text 0 14 \"******\"]\n", /* a password is never printed */
        "[hide 0]\n",
        "[close 0]\n",
        "[script-end]\n",
    };
    for (const char *line : lines)
        EXPECT_TRUE(has(out, line)) << line;
    EXPECT_FALSE(has(out, "comment"));
    EXPECT_EQ(1, count_lines(out, "s3cret")); /* only the script's own line shows it */
}

TEST(Presenter, EndOfInputClosesEveryModalWindow)
{
    INT_PTR dialogResult = 0;
    int boxResult = 0;
    std::string out = with_presenter("", true, [&] {
        dialogResult = DialogBoxIndirectParamA(NULL, scripted_template().get(), NULL, scripted_proc, 0);
        boxResult = MessageBoxA(NULL, "Upgrade Failed: User Abort\r\n\"quoted\"", "Caption", MB_TASKMODAL);
    });
    SCOPED_TRACE(out);
    EXPECT_EQ(IDCANCEL, dialogResult); /* the close box */
    EXPECT_EQ(IDOK, boxResult);
    EXPECT_TRUE(has(out, "[auto-close 0]\n"));
    EXPECT_TRUE(has(out, "[box \"Caption\" \"Upgrade Failed: User Abort\\r\\n\\\"quoted\\\"\"]\n"));
    EXPECT_TRUE(has(out, "[auto-close box]\n"));
}

TEST(Presenter, WaitTimesOutAndEndsTheScript)
{
    INT_PTR result = 0;
    std::string out = with_presenter("wait 4242 1\npress ok\n", false, [&] {
        result = DialogBoxIndirectParamA(NULL, scripted_template().get(), NULL, scripted_proc, 0);
    });
    SCOPED_TRACE(out);
    EXPECT_TRUE(has(out, "[script-timeout \"wait 4242 1\"]\n"));
    EXPECT_FALSE(has(out, "[script \"press ok\"]")); /* nothing after a time-out is taken */
    EXPECT_EQ(IDCANCEL, result);
}

TEST(Presenter, BusyProgressBarPrintsAFewLines)
{
    static const TemplateBytes t("Busy", { { PROGRESS_CLASSA, 21, "", 0 } },
                                 WS_POPUP | WS_CAPTION | WS_VISIBLE);
    INITCOMMONCONTROLSEX icc = { sizeof icc, ICC_PROGRESS_CLASS };
    InitCommonControlsEx(&icc);
    DWORD busyMs = 0;
    std::string out = with_presenter("", false, [&] {
        HWND dlg = CreateDialogIndirectParamA(NULL, t.get(), NULL, scripted_proc, 0);
        ASSERT_TRUE(dlg != NULL);
        SendDlgItemMessageA(dlg, 21, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
        DWORD start = timeGetTime();
        for (int round = 0; round < 5; round++)
            for (int pos = 0; pos <= 1000; pos++)
                SendDlgItemMessageA(dlg, 21, PBM_SETPOS, pos, 0);
        busyMs = timeGetTime() - start;
        Sleep(300);
        SendDlgItemMessageA(dlg, 21, PBM_SETPOS, 500, 0);
        DestroyWindow(dlg);
    });
    SCOPED_TRACE(out);
    /* 5005 positions: a line per tenth at most every 250 ms, an end at most every 50 ms */
    EXPECT_LE(count_lines(out, "[progress 0 21 "), 4 + (int)(busyMs / 50)) << busyMs << " ms";
    EXPECT_TRUE(has(out, "[progress 0 21 0/1000]\n"));
    EXPECT_TRUE(has(out, "[progress 0 21 500/1000]\n[hide 0]\n[close 0]"));
}

/* A terminal that takes nothing for a while (a full pipe) holds up no window
 * call: titles that differ in their figures only are coalesced while the
 * lines wait, a title with other words and a control's text are not, and
 * everything comes out in order once the terminal reads again. */
TEST(Presenter, StuckTerminalHoldsUpNoWindowCall)
{
    static const TemplateBytes t("Start", { { "STATIC", 22, "", 0 } }, WS_POPUP | WS_CAPTION | WS_VISIBLE);
    int in[2], out[2];
    ASSERT_EQ(0, pipe(in));
    ASSERT_EQ(0, pipe(out));
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    FILE *terminal = fdopen(out[1], "w");
    vek_presenter_start(in[0], terminal);
    HWND dlg = CreateDialogIndirectParamA(NULL, t.get(), NULL, scripted_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    const int sets = 3000;
    DWORD start = timeGetTime();
    for (int i = 1; i <= sets; i++) {
        char title[64];
        snprintf(title, sizeof title, "Uploading to 198.18.0.2 %d/%d Bytes", i, sets);
        SetWindowTextA(dlg, title);
        if (i == sets / 2)
            SetDlgItemTextA(dlg, 22, "half way");
    }
    SetWindowTextA(dlg, "Updating 198.18.0.2");
    DWORD spent = timeGetTime() - start;

    std::string text;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, (size_t)n);
    });
    DestroyWindow(dlg);
    close(in[1]);
    vek_presenter_stop();
    fclose(terminal);
    reader.join();
    close(in[0]);
    close(out[0]);
    SCOPED_TRACE(text.substr(0, 2000));
    EXPECT_LT(spent, 2000u);
    EXPECT_LT(count_lines(text, "[title 0 \"Uploading"), sets / 2);
    size_t half = text.find("[text 0 22 \"half way\"]\n");
    size_t last = text.find("[title 0 \"Uploading to 198.18.0.2 3000/3000 Bytes\"]\n");
    size_t updating = text.find("[title 0 \"Updating 198.18.0.2\"]\n");
    size_t closed = text.find("[close 0]\n");
    ASSERT_NE(std::string::npos, half);
    ASSERT_NE(std::string::npos, last);
    ASSERT_NE(std::string::npos, updating);
    EXPECT_LT(last, updating);
    EXPECT_LT(updating, closed);
}

/* A line longer than the reader takes is refused whole, with a word why; no
 * part of it runs as a command of its own. The longest line it takes is
 * taken whole. */
TEST(Presenter, OverLongLineIsRefusedWhole)
{
    static const struct {
        int length;     /* the long line's bytes, its newline not counted */
        bool crlf;      /* it ends in CR LF */
        bool taken;
    } cases[] = {
        { 8191, false, true },
        { 8191, true, true },
        { 8192, false, false },
        { 9000, false, false },
    };
    for (const auto &c : cases) {
        /* where there is room, what follows the first 8191 bytes would alone press Cancel */
        std::string line = "type 11 " + std::string(8191 - 8, 'A');
        std::string tail = "press cancel";
        int rest = c.length - 8191;
        if (rest >= (int)tail.size())
            line += std::string((size_t)rest - tail.size(), ' ') + tail;
        else
            line += std::string((size_t)rest, 'A');
        ASSERT_EQ((size_t)c.length, line.size());
        std::string script = "wait \"Presenter Test\"\n" + line + (c.crlf ? "\r\n" : "\n") + "type 11 after\npress ok\n";
        memset(&Seen, 0, sizeof Seen);
        INT_PTR result = 0;
        std::string out = with_presenter(script.c_str(), true, [&] {
            result = DialogBoxIndirectParamA(NULL, scripted_template().get(), NULL, scripted_proc, 0);
        });
        SCOPED_TRACE(testing::Message() << c.length << (c.crlf ? " CR LF: " : ": ") << out.substr(0, 400));
        EXPECT_EQ(IDOK, result);
        EXPECT_STREQ("AFTER", Seen.typed);
        EXPECT_EQ(c.taken, has(out, ("[script \"" + line + "\"]\n").c_str()));
        EXPECT_EQ(!c.taken, has(out, "[script-error \"line too long (over 8191 bytes), ignored\"]\n"));
        EXPECT_FALSE(has(out, "[script \"press cancel\"]"));
    }
}

/* Texts go out with every control byte escaped, the C1 range too (some
 * terminals take 0x9B alone as CSI), so no text can steer the terminal. */
TEST(Presenter, ControlBytesInTextsAreEscaped)
{
    std::string out = with_presenter("", true, [&] {
        MessageBoxA(NULL, "a\x1b]0;title\x07 b\x9b" "2J c\x7f\x80\x9f\xa0 d\t\"\\", "Caption\x85", MB_TASKMODAL);
    });
    SCOPED_TRACE(out);
    EXPECT_TRUE(has(out, "[box \"Caption\\x85\" \"a\\x1B]0;title\\x07 b\\x9B2J c\\x7F\\x80\\x9F\xa0 d\\t\\\"\\\\\"]\n"));
}

static int Tty = -1;                 /* the child's terminal */
static volatile int EchoWentOff;

static bool echoes(int tty)
{
    struct termios t;
    return tcgetattr(tty, &t) == 0 && (t.c_lflag & ECHO);
}

/* Registered before the presenter's own exit hook, so run after it: the
 * code says what the terminal was left as. 3: echo never went off, 5: it
 * stayed off. */
static void report_echo(void)
{
    _exit(!EchoWentOff ? 3 : echoes(Tty) ? 0 : 5);
}

/* The person face asks for a password on a terminal, which turns its echo
 * off; then a thread other than the one showing the window calls exit(). */
static void exit_while_asked(void)
{
    static const TemplateBytes t("Password", {
        { "EDIT", 14, "", ES_PASSWORD | WS_TABSTOP },
        { "BUTTON", 1, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP },
    });
    alarm(20); /* a bound on the whole: the signal ends the process */
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || (Tty = open(ptsname(master), O_RDWR | O_NOCTTY)) < 0)
        _exit(2);
    atexit(report_echo);
    vek_face_start(Tty, fdopen(dup(Tty), "w"));
    std::thread([] {
        for (int i = 0; i < 500 && echoes(Tty); i++)
            usleep(10000);
        EchoWentOff = !echoes(Tty);
        exit(0);
    }).detach();
    DialogBoxIndirectParamA(NULL, t.get(), NULL, scripted_proc, 0);
    _exit(4);
}

TEST(PresenterFace, ExitFromAnyThreadGivesTheEchoBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); /* a fresh process: no exit hook of earlier tests */
    EXPECT_EXIT(exit_while_asked(), testing::ExitedWithCode(0), "");
}
