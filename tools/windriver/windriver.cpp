/* windriver: drives the wizards' windows from outside, for the tests that run
 * the Windows programs under Wine. A console program of ours, run as its own
 * process in the same prefix; it reads one command a line (from stdin, or one
 * per command-line argument) and answers each with one line on stdout:
 *
 *   wait   TITLE [SECONDS]          until a visible window has this title
 *   gone   TITLE [SECONDS]          until no visible window has it
 *   text   TITLE ID                 the control's text (WM_GETTEXT)
 *   title  TITLE                    the window's whole title
 *   settext TITLE ID TEXT           WM_SETTEXT
 *   setip  TITLE ID A.B.C.D         IPM_SETADDRESS
 *   select TITLE ID INDEX           CB_SETCURSEL, then CBN_SELCHANGE to the dialog
 *   press  TITLE ID                 BM_CLICK, posted
 *   key    TITLE enter|escape|tab   a key press posted to the window's focused control;
 *                                   answers that control's id
 *   rect   TITLE                    the window's screen rectangle: left top right bottom
 *   box    [SECONDS]                waits for a message box: its caption, a tab, its text
 *   list                            every visible top-level title, tab-separated
 *   quit
 *
 * TITLE is matched exactly; a TITLE ending in '*' matches titles that begin
 * with the rest. Arguments with spaces are written in double quotes.
 * Answers: "ok" or "ok VALUE", else "error WHY". In values, CR, LF, tab and
 * backslash are written \r, \n, \t and \\, so that one answer is one line.
 *
 * Buttons are pressed with PostMessageA, never sent: a wizard may run a modal
 * loop or end its process inside the click's handler, which would leave a
 * sent message hanging. Other messages are sent with a time limit for the
 * same reason. */
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const DWORD kDefaultWaitMs = 10000;
static const DWORD kPollMs = 20;
static const UINT kSendLimitMs = 5000;
static const int kMessageTextId = 65535;   /* a message box's text is the static with this id */

struct Command {
    int argc;
    char argv[8][1024];
};

struct WindowSearch {
    const char *title;
    int prefix;
    int wantBox;
    HWND found;
};

static int title_matches(const char *have, const char *want, int prefix)
{
    if (prefix)
        return strncmp(have, want, strlen(want)) == 0;
    return strcmp(have, want) == 0;
}

static int child_of_class(HWND parent, const char *cls)
{
    return FindWindowExA(parent, NULL, cls, NULL) != NULL;
}

/* A message box is a dialog with a text static of id 65535 and, unlike our
 * screens that also have unnumbered labels, no edit field or progress bar. */
static int looks_like_message_box(HWND w)
{
    char cls[64];
    if (!GetClassNameA(w, cls, sizeof cls) || strcmp(cls, "#32770") != 0)
        return 0;
    if (!GetDlgItem(w, kMessageTextId))
        return 0;
    return !child_of_class(w, "Edit") && !child_of_class(w, PROGRESS_CLASSA);
}

static BOOL CALLBACK match_window(HWND w, LPARAM param)
{
    WindowSearch *s = (WindowSearch *)param;
    if (!IsWindowVisible(w))
        return TRUE;
    if (s->wantBox) {
        if (looks_like_message_box(w)) {
            s->found = w;
            return FALSE;
        }
        return TRUE;
    }
    char have[512];
    GetWindowTextA(w, have, sizeof have);
    if (title_matches(have, s->title, s->prefix)) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

/* Only visible windows count: a dialog becomes visible after its
 * WM_INITDIALOG, so by then its controls hold their first texts. */
static HWND find_window(const char *spec)
{
    char title[1024];
    snprintf(title, sizeof title, "%s", spec);
    size_t len = strlen(title);
    WindowSearch s = { title, 0, 0, NULL };
    if (len > 0 && title[len - 1] == '*') {
        title[len - 1] = 0;
        s.prefix = 1;
    }
    EnumWindows(match_window, (LPARAM)&s);
    return s.found;
}

static HWND find_message_box(void)
{
    WindowSearch s = { "", 0, 1, NULL };
    EnumWindows(match_window, (LPARAM)&s);
    return s.found;
}

/* Appends text to out with CR, LF, tab and backslash escaped. */
static void append_escaped(char *out, size_t cap, const char *text)
{
    size_t n = strlen(out);
    for (const char *p = text; *p && n + 2 < cap; p++) {
        const char *esc = NULL;
        switch (*p) {
        case '\r': esc = "\\r"; break;
        case '\n': esc = "\\n"; break;
        case '\t': esc = "\\t"; break;
        case '\\': esc = "\\\\"; break;
        }
        if (esc) {
            out[n++] = esc[0];
            out[n++] = esc[1];
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
}

static void print_escaped(const char *prefix, const char *text)
{
    static char line[16384];
    snprintf(line, sizeof line, "%s", prefix);
    append_escaped(line, sizeof line, text);
    puts(line);
    fflush(stdout);
}

static void answer(const char *fmt, const char *value)
{
    printf(fmt, value);
    fputc('\n', stdout);
    fflush(stdout);
}

static void answer_ok(void)
{
    puts("ok");
    fflush(stdout);
}

static DWORD wait_limit(const Command *c, int at)
{
    if (c->argc <= at)
        return kDefaultWaitMs;
    double seconds = atof(c->argv[at]);
    if (seconds <= 0 || seconds > 3600)
        return kDefaultWaitMs;
    return (DWORD)(seconds * 1000);
}

/* Polls until the window is there (want != 0, *found set) or gone
 * (want == 0). 1 when that came within limitMs, else 0. */
static int poll_window(const char *spec, int want, DWORD limitMs, HWND *found)
{
    DWORD start = GetTickCount();
    for (;;) {
        *found = find_window(spec);
        if ((*found != NULL) == (want != 0))
            return 1;
        if (GetTickCount() - start >= limitMs)
            return 0;
        Sleep(kPollMs);
    }
}

static int text_of(HWND w, char *out, int cap)
{
    DWORD_PTR got = 0;
    out[0] = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXT, (WPARAM)cap, (LPARAM)out, SMTO_ABORTIFHUNG, kSendLimitMs, &got))
        return 0;
    out[cap - 1] = 0;
    return 1;
}

/* The control, or NULL with the reason already answered. */
static HWND control_of(const Command *c)
{
    HWND w = find_window(c->argv[1]);
    if (!w) {
        answer("error no window \"%s\"", c->argv[1]);
        return NULL;
    }
    HWND ctl = GetDlgItem(w, atoi(c->argv[2]));
    if (!ctl)
        answer("error no control %s", c->argv[2]);
    return ctl;
}

static void do_wait(const Command *c, int want)
{
    HWND w;
    if (!poll_window(c->argv[1], want, wait_limit(c, 2), &w)) {
        answer("error timeout \"%s\"", c->argv[1]);
        return;
    }
    if (!want) {
        answer_ok();
        return;
    }
    char title[512];
    GetWindowTextA(w, title, sizeof title);
    print_escaped("ok ", title);
}

static void do_title(const Command *c)
{
    HWND w = find_window(c->argv[1]);
    if (!w) {
        answer("error no window \"%s\"", c->argv[1]);
        return;
    }
    char title[512];
    GetWindowTextA(w, title, sizeof title);
    print_escaped("ok ", title);
}

static void do_text(const Command *c)
{
    HWND ctl = control_of(c);
    if (!ctl)
        return;
    char text[4096];
    if (!text_of(ctl, text, sizeof text)) {
        answer("error %s", "WM_GETTEXT timed out");
        return;
    }
    print_escaped("ok ", text);
}

static void do_settext(const Command *c)
{
    HWND ctl = control_of(c);
    if (!ctl)
        return;
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(ctl, WM_SETTEXT, 0, (LPARAM)c->argv[3], SMTO_ABORTIFHUNG, kSendLimitMs, &got))
        answer("error %s", "WM_SETTEXT timed out");
    else
        answer_ok();
}

static int parse_dotted(const char *text, unsigned octet[4])
{
    char tail;
    if (sscanf(text, "%u.%u.%u.%u%c", &octet[0], &octet[1], &octet[2], &octet[3], &tail) != 4)
        return 0;
    for (int i = 0; i < 4; i++)
        if (octet[i] > 255)
            return 0;
    return 1;
}

static void do_setip(const Command *c)
{
    unsigned o[4];
    if (!parse_dotted(c->argv[3], o)) {
        answer("error bad address %s", c->argv[3]);
        return;
    }
    HWND ctl = control_of(c);
    if (!ctl)
        return;
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(ctl, IPM_SETADDRESS, 0, (LPARAM)MAKEIPADDRESS(o[0], o[1], o[2], o[3]),
                             SMTO_ABORTIFHUNG, kSendLimitMs, &got))
        answer("error %s", "IPM_SETADDRESS timed out");
    else
        answer_ok();
}

static void do_select(const Command *c)
{
    HWND ctl = control_of(c);
    if (!ctl)
        return;
    int index = atoi(c->argv[3]);
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(ctl, CB_SETCURSEL, (WPARAM)index, 0, SMTO_ABORTIFHUNG, kSendLimitMs, &got)
        || (int)got != index) {
        answer("error cannot select %s", c->argv[3]);
        return;
    }
    /* A program selection sends no notification: tell the dialog as a click would. */
    PostMessageA(GetParent(ctl), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ctl), CBN_SELCHANGE), (LPARAM)ctl);
    answer_ok();
}

static void do_press(const Command *c)
{
    HWND ctl = control_of(c);
    if (!ctl)
        return;
    if (!PostMessageA(ctl, BM_CLICK, 0, 0))
        answer("error PostMessageA %s", "failed");
    else
        answer_ok();
}

struct KeyName {
    const char *name;
    UINT vk;
    UINT scan;
};

static const KeyName kKeys[] = {
    { "enter", VK_RETURN, 0x1c }, { "escape", VK_ESCAPE, 0x01 }, { "tab", VK_TAB, 0x0f },
};

/* As a real key reaches a dialog: WM_KEYDOWN then WM_KEYUP posted to the
 * control that has the focus in the window's thread, so that the program's
 * own message loop (IsDialogMessageA or not) decides what the key means. */
static void do_key(const Command *c)
{
    const KeyName *key = NULL;
    for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; i++)
        if (!strcmp(c->argv[2], kKeys[i].name))
            key = &kKeys[i];
    if (!key) {
        answer("error unknown key %s", c->argv[2]);
        return;
    }
    HWND w = find_window(c->argv[1]);
    if (!w) {
        answer("error no window \"%s\"", c->argv[1]);
        return;
    }
    GUITHREADINFO gui;
    memset(&gui, 0, sizeof gui);
    gui.cbSize = sizeof gui;
    HWND target = w;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(w, NULL), &gui) && gui.hwndFocus)
        target = gui.hwndFocus;
    LPARAM down = 1 | ((LPARAM)key->scan << 16);
    LPARAM up = down | ((LPARAM)0xC0000000u);
    if (!PostMessageA(target, WM_KEYDOWN, key->vk, down) || !PostMessageA(target, WM_KEYUP, key->vk, up)) {
        answer("error PostMessageA %s", "failed");
        return;
    }
    char id[16];
    snprintf(id, sizeof id, "%d", target == w ? 0 : GetDlgCtrlID(target));
    answer("ok %s", id);
}

static void do_rect(const Command *c)
{
    HWND w = find_window(c->argv[1]);
    RECT r;
    if (!w || !GetWindowRect(w, &r)) {
        answer("error no window \"%s\"", c->argv[1]);
        return;
    }
    printf("ok %ld %ld %ld %ld\n", (long)r.left, (long)r.top, (long)r.right, (long)r.bottom);
    fflush(stdout);
}

static void do_box(const Command *c)
{
    DWORD limit = wait_limit(c, 1), start = GetTickCount();
    HWND w;
    while (!(w = find_message_box())) {
        if (GetTickCount() - start >= limit) {
            answer("error timeout %s", "message box");
            return;
        }
        Sleep(kPollMs);
    }
    char caption[512], text[4096];
    static char line[16384];
    GetWindowTextA(w, caption, sizeof caption);
    if (!text_of(GetDlgItem(w, kMessageTextId), text, sizeof text))
        text[0] = 0;
    snprintf(line, sizeof line, "ok ");
    append_escaped(line, sizeof line, caption);
    snprintf(line + strlen(line), sizeof line - strlen(line), "\t");
    append_escaped(line, sizeof line, text);
    puts(line);
    fflush(stdout);
}

struct TitleList {
    char text[16384];
    int count;
};

static BOOL CALLBACK list_window(HWND w, LPARAM param)
{
    TitleList *list = (TitleList *)param;
    char title[512];
    if (!IsWindowVisible(w) || GetWindowTextA(w, title, sizeof title) == 0)
        return TRUE;
    if (list->count++)
        snprintf(list->text + strlen(list->text), sizeof list->text - strlen(list->text), "\t");
    append_escaped(list->text, sizeof list->text, title);
    return TRUE;
}

static void do_list(void)
{
    static TitleList list;
    snprintf(list.text, sizeof list.text, "ok ");
    list.count = 0;
    EnumWindows(list_window, (LPARAM)&list);
    puts(list.text);
    fflush(stdout);
}

/* Splits a line into words; double quotes group, \" inside quotes is a quote. */
static int split_words(const char *line, Command *c)
{
    c->argc = 0;
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (!*p)
            return c->argc;
        if (c->argc == 8)
            return -1;
        char *out = c->argv[c->argc];
        size_t n = 0, cap = sizeof c->argv[0];
        if (*p == '"') {
            for (p++; *p && *p != '"'; p++) {
                if (*p == '\\' && p[1] == '"')
                    p++;
                if (n + 1 < cap)
                    out[n++] = *p;
            }
            if (*p != '"')
                return -1;
            p++;
        } else {
            for (; *p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n'; p++)
                if (n + 1 < cap)
                    out[n++] = *p;
        }
        out[n] = 0;
        c->argc++;
    }
}

struct Verb {
    const char *name;
    int minArgs;        /* words after the verb */
};

static const Verb kVerbs[] = {
    { "wait", 1 }, { "gone", 1 }, { "text", 2 }, { "title", 1 }, { "settext", 3 },
    { "setip", 3 }, { "select", 3 }, { "press", 2 }, { "key", 2 }, { "rect", 1 }, { "box", 0 }, { "list", 0 }, { "quit", 0 },
};

/* Runs one command line; 0 when the driver should stop. */
static int run_line(const char *line)
{
    Command c;
    int n = split_words(line, &c);
    if (n == 0)
        return 1;
    if (n < 0) {
        answer("error %s", "cannot read the command line");
        return 1;
    }
    const char *verb = c.argv[0];
    for (size_t i = 0; i < sizeof kVerbs / sizeof kVerbs[0]; i++) {
        if (strcmp(verb, kVerbs[i].name) != 0)
            continue;
        if (c.argc - 1 < kVerbs[i].minArgs) {
            answer("error too few arguments for %s", verb);
            return 1;
        }
        if (!strcmp(verb, "wait")) do_wait(&c, 1);
        else if (!strcmp(verb, "gone")) do_wait(&c, 0);
        else if (!strcmp(verb, "text")) do_text(&c);
        else if (!strcmp(verb, "title")) do_title(&c);
        else if (!strcmp(verb, "settext")) do_settext(&c);
        else if (!strcmp(verb, "setip")) do_setip(&c);
        else if (!strcmp(verb, "select")) do_select(&c);
        else if (!strcmp(verb, "press")) do_press(&c);
        else if (!strcmp(verb, "key")) do_key(&c);
        else if (!strcmp(verb, "rect")) do_rect(&c);
        else if (!strcmp(verb, "box")) do_box(&c);
        else if (!strcmp(verb, "list")) do_list();
        else {
            answer_ok();
            return 0;
        }
        return 1;
    }
    answer("error unknown command %s", verb);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; i++)
            if (!run_line(argv[i]))
                break;
        return 0;
    }
    char line[4096];
    while (fgets(line, sizeof line, stdin))
        if (!run_line(line))
            break;
    return 0;
}
