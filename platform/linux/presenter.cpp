/* The terminal presenter: shows the program's windows as lines of text and
 * takes commands, typed or piped in by a test, that act on them. On a
 * terminal (unless --events) the person face of face.cpp shows them instead;
 * the commands are the same there.
 *
 * The window code calls in here with UiLock held: the lines are made then
 * and queued; a writer thread of ours takes them to the terminal, so that a
 * slow reader never holds up a window call. A title that differs from the
 * window's title still queued only in its figures, or a bar's line, replaces
 * the queued line.
 *
 * Output, one line per event, in order. Texts are quoted with C
 * escapes (\r \n \t \" \\, other control bytes, 0x80-0x9F included, as
 * \xHH), so every event stays on one line and no text steers the terminal.
 * <tid> is a window's template id, 0 for a window made from a template in
 * memory, "box" for a message box.
 *   [show <tid> "<title>"]           a top-level window became visible; then
 *     <id> BUTTON "<text>" [default] [disabled]   one indented line per control
 *     <id> EDIT "<text>" [readonly] [password] [upper]   (password text as *)
 *     <id> STATIC "<text>"        <id> ICON <icon id>
 *     <id> SysIPAddress32 "<a.b.c.d>"
 *     <id> COMBOBOX ["<item>", ...] sel=<n>   (sel=-1: none)
 *     <id> PROGRESS <pos>/<max>
 *   [focus <tid> <id>]               the keyboard focus of a visible window moved
 *   [box "<caption>" "<text>"]       a message box was shown (after its [show])
 *   [title <tid> "<title>"]          a visible window's title changed
 *   [text <tid> <id> "<text>"]       a control's text changed
 *   [combo <tid> <id> [...] sel=<n>] a list changed
 *   [progress <tid> <id> <pos>/<max>] a bar crossed a tenth of its range or
 *                                    reached an end (a few lines a second at most)
 *   [hide <tid>]  [close <tid>]      hidden; destroyed
 *   [script "<line>"]                a command was taken
 *   [script-error "<why>"]           a command that could not act
 *   [script-timeout "<line>"]        a wait ran out; input counts as ended
 *   [script-end]                     input ended: from now on every modal window
 *   [auto-close <tid>]                 gets the close box (message boxes: OK), but
 *                                      one the command line answers; after input
 *                                      with no script, one that needs an answer
 *                                      ends the run instead (answers.cpp)
 *   [end <status>]                   the process ends (outcome.cpp: the status)
 *
 * Input, one command per line (a line over 8191 bytes is refused whole:
 * script-error); commands act on the active window (the most recently shown
 * visible top-level window, a message box first) and are posted to its
 * thread:
 *   press <label | id>   a push button, by its text (case and trailing spaces
 *                        ignored, & ignored) or by its id
 *   <n>                  the n-th push button of the window
 *   type <id> <text>     text typed into an edit or IP field (empty allowed)
 *   select <id> <index>  choose a combo item (CB_SETCURSEL, then CBN_SELCHANGE)
 *   enter | escape | tab a key to the focused control
 *   close                the close box (WM_SYSCOMMAND SC_CLOSE)
 *   front <tid>          that window becomes the active one (a click on it)
 *   wait <tid | "title part" | box> [seconds]   until such a window is visible
 *                        (60 s unless given)
 *   sleep <ms>   quit   # comment
 */
#include "ui_internal.h"
#include <unistd.h>
#include <errno.h>
#include <ctype.h>
#include <time.h>

#define LINE_MAX_OUT 16384
#define PROGRESS_GAP_MS 250    /* between two progress lines of one bar */
#define PROGRESS_END_GAP_MS 50 /* the same when the bar reaches an end */
#define NOTE_QUEUE_LEN 4096    /* lines on their way to the terminal */
#define END_WAIT_MS 2000       /* what the exit waits for the last lines */
#define GATHER_MS 10
#define INPUT_LINE_MAX 8191    /* bytes of a command line, its CR LF not counted */

/* A thread nobody joins: 1 when it runs. */
int ui_start_detached(void *(*routine)(void *))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int started = pthread_create(&thread, &attr, routine, NULL) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

/* The window code notes what changed while it holds UiLock; the lines (or,
 * in the person face, a flag) go into a queue that the writer thread takes
 * to the terminal without UiLock, so no window call, the transfer's
 * included, ever waits on a slow terminal. Lock order: UiLock, then OutLock. */
enum NoteKind { NOTE_PLAIN, NOTE_TITLE, NOTE_PROGRESS };

struct OutNote {
    int kind;
    int window;         /* NOTE_TITLE, NOTE_PROGRESS: the window the line is about */
    char *text;         /* malloc'd; freed by the writer */
};

static pthread_mutex_t OutLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t OutCond;   /* the writer has work */
static pthread_cond_t DrainCond; /* the writer caught up */
static pthread_once_t CondsOnce = PTHREAD_ONCE_INIT;
static FILE *Out;             /* NULL: the presenter is not running */
static OutNote Notes[NOTE_QUEUE_LEN];
static int NoteHead, NoteCount;
static int Writing;           /* the writer is at the terminal with a note */
static int StopWriter;
static int FaceChanged;       /* person face: a window changed since the last refresh */
static int FaceEnding, FaceEnded;
static int FaceHolding;       /* person face: changes wait until FaceHoldUntil (a bar's pace) */
static DWORD FaceHoldUntil;
static int FaceWake;          /* person face: a look is due at FaceWakeAt whatever changed */
static DWORD FaceWakeAt;
static pthread_t Writer;
static int WriterStarted;
static int Face;              /* 1: the person face, 0: the event stream */
static int InFd = -1;
static int InputEnded;        /* guarded by UiLock */
static int ScriptGiven;       /* guarded by UiLock: a line of script came before input ended */
static int Reading;
static int ReaderRunning;       /* guarded by UiLock */
static pthread_cond_t ReaderEnded = PTHREAD_COND_INITIALIZER;
static int ExitHooked;
static int EndPrinted;

/* Two titles that differ only in their figures: the later one may stand
 * for both when the terminal is behind. */
static int same_but_figures(const char *a, const char *b)
{
    for (;;) {
        while (isdigit((unsigned char)*a))
            a++;
        while (isdigit((unsigned char)*b))
            b++;
        if (*a != *b)
            return 0;
        if (!*a)
            return 1;
        a++;
        b++;
    }
}

/* OutLock held: a pending note the new one may replace, -1 when none. */
static int coalescable_note(int kind, int window, const char *text)
{
    for (int i = NoteCount - 1; i >= 0; i--) {
        OutNote *n = &Notes[(NoteHead + i) % NOTE_QUEUE_LEN];
        if (n->kind != kind || n->window != window)
            continue;
        return kind == NOTE_PROGRESS || same_but_figures(n->text, text) ? (NoteHead + i) % NOTE_QUEUE_LEN : -1;
    }
    return -1;
}

/* Queues a line for the writer; never waits on the terminal. A title or a
 * bar of a window whose previous line is still queued replaces that line. */
static void queue_note(int kind, int window, const char *line)
{
    pthread_mutex_lock(&OutLock);
    if (Out) {
        int slot = kind == NOTE_PLAIN ? -1 : coalescable_note(kind, window, line);
        char *text = strdup(line);
        if (text && slot >= 0) {
            free(Notes[slot].text);
            Notes[slot].text = text;
        } else if (text && NoteCount < NOTE_QUEUE_LEN) {
            OutNote *n = &Notes[(NoteHead + NoteCount++) % NOTE_QUEUE_LEN];
            n->kind = kind;
            n->window = window;
            n->text = text;
            pthread_cond_signal(&OutCond);
        } else {
            free(text); /* a full queue: only a flood of plain lines fills it */
        }
    }
    pthread_mutex_unlock(&OutLock);
}

static void emit(const char *line) { queue_note(NOTE_PLAIN, -1, line); }

/* Person face: something it shows changed; the writer takes a fresh look. */
static void face_poke_locked(void)
{
    FaceChanged = 1;
    pthread_cond_signal(&OutCond);
}

void presenter_poke(int delay_ms)
{
    pthread_mutex_lock(&OutLock);
    if (delay_ms <= 0) {
        face_poke_locked();
    } else {
        FaceWake = 1;
        FaceWakeAt = ui_now() + (DWORD)delay_ms;
        pthread_cond_signal(&OutCond);
    }
    pthread_mutex_unlock(&OutLock);
}

/* Both waits run on the monotonic clock, as ui_deadline counts. */
static void init_conds(void)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&OutCond, &attr);
    pthread_cond_init(&DrainCond, &attr);
    pthread_condattr_destroy(&attr);
}

/* OutLock held: 1 when the person face should look at the windows now. */
static int face_due(DWORD now)
{
    if (!Face || FaceEnded)
        return 0;
    if (FaceHolding && (int)(FaceHoldUntil - now) <= 0)
        FaceHolding = 0;
    if (FaceWake && (int)(FaceWakeAt - now) <= 0) {
        FaceWake = 0;
        return 1;
    }
    return FaceChanged && !FaceHolding;
}

/* OutLock held: waits for work, at most until the face's next due time. */
static void wait_for_work(void)
{
    DWORD now = ui_now();
    int timed = 0;
    DWORD until = 0;
    if (Face && FaceChanged && FaceHolding) {
        timed = 1;
        until = FaceHoldUntil;
    }
    if (Face && FaceWake && (!timed || (int)(FaceWakeAt - until) < 0)) {
        timed = 1;
        until = FaceWakeAt;
    }
    if (!timed) {
        pthread_cond_wait(&OutCond, &OutLock);
        return;
    }
    if ((int)(until - now) <= 0)
        return;
    struct timespec deadline;
    ui_deadline(&deadline, until - now);
    pthread_cond_timedwait(&OutCond, &OutLock, &deadline);
}

static void write_note(char *text)
{
    if (Face) {
        face_message(text);
    } else {
        fputs(text, Out);
        fputc('\n', Out);
    }
    free(text);
}

/* OutLock held: woken by a first line, the writer lets the lines of the
 * next moment gather (and titles coalesce) before it writes them, so a
 * window that changes with every block sent wakes it a hundred times a
 * second at most. */
static void gather_locked(void)
{
    struct timespec pause = {0, GATHER_MS * 1000000L};
    pthread_mutex_unlock(&OutLock);
    nanosleep(&pause, NULL);
    pthread_mutex_lock(&OutLock);
}

/* The writer thread: the only one that writes to the terminal. */
static void *write_notes(void *unused)
{
    (void)unused;
    pthread_mutex_lock(&OutLock);
    for (;;) {
        if (NoteCount > 0) {
            char *text = Notes[NoteHead].text;
            NoteHead = (NoteHead + 1) % NOTE_QUEUE_LEN;
            NoteCount--;
            Writing = 1;
            int last = NoteCount == 0;
            pthread_mutex_unlock(&OutLock);
            write_note(text);
            if (last)
                fflush(Out);
            pthread_mutex_lock(&OutLock);
            Writing = 0;
        } else if (Face && FaceEnding && !FaceEnded) {
            pthread_mutex_unlock(&OutLock);
            face_finish();
            pthread_mutex_lock(&OutLock);
            FaceEnded = 1;
        } else if (face_due(ui_now())) {
            FaceChanged = 0;
            pthread_mutex_unlock(&OutLock);
            int hold = face_refresh();
            pthread_mutex_lock(&OutLock);
            if (hold > 0) {
                FaceHolding = 1;
                FaceHoldUntil = ui_now() + (DWORD)hold;
            }
        } else if (StopWriter) {
            break;
        } else {
            pthread_cond_broadcast(&DrainCond);
            wait_for_work();
            if (NoteCount > 0 && !StopWriter)
                gather_locked();
        }
    }
    pthread_cond_broadcast(&DrainCond);
    pthread_mutex_unlock(&OutLock);
    return NULL;
}

/* OutLock held: waits until every queued line is out (and, in the person
 * face, its last words are said), at most ms milliseconds. */
static void drain_locked(DWORD ms)
{
    struct timespec until;
    ui_deadline(&until, ms);
    while (WriterStarted && (NoteCount > 0 || Writing || (Face && FaceEnding && !FaceEnded)))
        if (pthread_cond_timedwait(&DrainCond, &OutLock, &until) != 0)
            break;
}

/* What a terminal gets instead of a control byte: C0, DEL and C1 alike,
 * since some terminals take a lone 0x9B as CSI and any of them may begin a
 * sequence that retitles, hides or moves. Writes the escape into out (at
 * least 5 bytes) and returns its length; 0 for a byte shown as it is. */
int presenter_escape_byte(unsigned char c, char *out)
{
    switch (c) {
    case '\r': memcpy(out, "\\r", 3); return 2;
    case '\n': memcpy(out, "\\n", 3); return 2;
    case '\t': memcpy(out, "\\t", 3); return 2;
    }
    if (c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9f))
        return 0;
    return snprintf(out, 5, "\\x%02X", c);
}

/* Appends src to the line as a quoted, escaped text. */
static void put_quoted(char *line, size_t cap, const char *src, int mask)
{
    size_t n = strlen(line);
    if (n + 1 < cap)
        line[n++] = '"';
    for (; *src && n + 5 < cap; src++) {
        unsigned char c = (unsigned char)*src;
        int len;
        if (mask) {
            line[n++] = '*';
        } else if (c == '"' || c == '\\') {
            line[n++] = '\\';
            line[n++] = (char)c;
        } else if ((len = presenter_escape_byte(c, line + n)) > 0) {
            n += (size_t)len;
        } else {
            line[n++] = (char)c;
        }
    }
    if (n + 1 < cap)
        line[n++] = '"';
    line[n] = '\0';
}

static void put_format(char *line, size_t cap, const char *format, const char *value)
{
    size_t n = strlen(line);
    snprintf(line + n, cap - n, format, value);
}

static void put_number(char *line, size_t cap, const char *format, long value)
{
    size_t n = strlen(line);
    snprintf(line + n, cap - n, format, value);
}

static void put_tid(char *line, size_t cap, int top)
{
    if (UiWindows[top].is_msgbox)
        put_format(line, cap, "%s", "box");
    else
        put_number(line, cap, "%ld", UiWindows[top].template_id);
}

static int top_visible(int index)
{
    int top = ui_top_level(index);
    return top >= 0 && UiWindows[top].visible;
}

static void put_combo(char *line, size_t cap, const UiWindow *w)
{
    put_format(line, cap, "%s", "[");
    for (int i = 0; i < w->item_count; i++) {
        if (i)
            put_format(line, cap, "%s", ", ");
        put_quoted(line, cap, w->items[i], 0);
    }
    put_number(line, cap, "] sel=%ld", w->cur_sel);
}

/* The part of a control's line after its id and class. */
static void put_control_state(char *line, size_t cap, const UiWindow *w)
{
    char text[UI_TEXT_MAX];
    switch (w->kind) {
    case UI_COMBOBOX:
        put_combo(line, cap, w);
        return;
    case UI_PROGRESS:
        put_number(line, cap, "%ld", w->pos);
        put_number(line, cap, "/%ld", w->hi);
        return;
    case UI_STATIC:
        if (w->icon_id) {
            put_number(line, cap, "%ld", w->icon_id);
            return;
        }
        break;
    default:
        break;
    }
    ui_control_text(w, text, sizeof text);
    put_quoted(line, cap, text, w->kind == UI_EDIT && (w->style & ES_PASSWORD));
    if (w->kind == UI_BUTTON && (w->style & 0xF) == BS_DEFPUSHBUTTON)
        put_format(line, cap, "%s", " default");
    if (w->kind == UI_EDIT && (w->style & ES_READONLY))
        put_format(line, cap, "%s", " readonly");
    if (w->kind == UI_EDIT && (w->style & ES_PASSWORD))
        put_format(line, cap, "%s", " password");
    if (w->kind == UI_EDIT && (w->style & ES_UPPERCASE))
        put_format(line, cap, "%s", " upper");
    if (w->style & WS_DISABLED)
        put_format(line, cap, "%s", " disabled");
}

/* Lock held: in the person face every change only wakes the writer, which
 * looks at the windows itself. 1 when that was done. */
static int face_poked(void)
{
    if (!Face)
        return 0;
    pthread_mutex_lock(&OutLock);
    if (Out)
        face_poke_locked();
    pthread_mutex_unlock(&OutLock);
    return 1;
}

void presenter_shown(int index)
{
    if (Out && Face) { /* a window just shown is drawn at once, whatever pace a bar set */
        face_window_shown(index);
        pthread_mutex_lock(&OutLock);
        FaceHolding = 0;
        pthread_mutex_unlock(&OutLock);
    }
    if (!Out || face_poked())
        return;
    /* The whole listing goes out in one piece, so that no other thread's
     * line lands inside it; UiLock guards the buffer. */
    static char block[UI_MAX_WINDOWS * 512 + LINE_MAX_OUT];
    char line[LINE_MAX_OUT];
    UiWindow *w = &UiWindows[index];
    block[0] = '\0';
    line[0] = '\0';
    put_format(line, sizeof line, "%s", "[show ");
    put_tid(line, sizeof line, index);
    put_format(line, sizeof line, "%s", " ");
    put_quoted(line, sizeof line, w->text, 0);
    put_format(line, sizeof line, "%s", "]");
    put_format(block, sizeof block, "%s", line);
    for (int c = ui_next_child(index, -1); c >= 0; c = ui_next_child(index, c)) {
        const UiWindow *cw = &UiWindows[c];
        line[0] = '\0';
        put_number(line, sizeof line, "\n  %ld ", cw->id);
        put_format(line, sizeof line, "%s ", ui_kind_name(cw));
        put_control_state(line, sizeof line, cw);
        put_format(block, sizeof block, "%s", line);
    }
    emit(block);
    if (w->focus >= 0)
        presenter_focus(index, w->focus);
    if (w->is_msgbox) {
        int text = ui_child_by_id(index, 65535);
        line[0] = '\0';
        put_format(line, sizeof line, "%s", "[box ");
        put_quoted(line, sizeof line, w->text, 0);
        put_format(line, sizeof line, "%s", " ");
        put_quoted(line, sizeof line, text >= 0 ? UiWindows[text].text : "", 0);
        put_format(line, sizeof line, "%s", "]");
        emit(line);
    }
}

static void simple_event(const char *what, int index)
{
    if (!Out || face_poked())
        return;
    char line[64];
    line[0] = '\0';
    put_format(line, sizeof line, "[%s ", what);
    put_tid(line, sizeof line, index);
    put_format(line, sizeof line, "%s", "]");
    emit(line);
}

void presenter_hidden(int index) { simple_event("hide", index); }
void presenter_closed(int index) { simple_event("close", index); }

void presenter_text(int index)
{
    if (!Out || !top_visible(index) || face_poked())
        return;
    char line[LINE_MAX_OUT];
    const UiWindow *w = &UiWindows[index];
    int top = ui_top_level(index);
    line[0] = '\0';
    put_format(line, sizeof line, "[%s ", w->parent < 0 ? "title" : "text");
    put_tid(line, sizeof line, top);
    if (w->parent >= 0)
        put_number(line, sizeof line, " %ld", w->id);
    put_format(line, sizeof line, "%s", " ");
    if (w->parent < 0) {
        put_quoted(line, sizeof line, w->text, 0);
    } else {
        char text[UI_TEXT_MAX];
        ui_control_text(w, text, sizeof text);
        put_quoted(line, sizeof line, text, w->kind == UI_EDIT && (w->style & ES_PASSWORD));
    }
    put_format(line, sizeof line, "%s", "]");
    if (w->parent < 0)
        queue_note(NOTE_TITLE, index, line);
    else
        emit(line);
}

void presenter_combo(int index)
{
    if (!Out || !top_visible(index) || face_poked())
        return;
    char line[LINE_MAX_OUT];
    line[0] = '\0';
    put_format(line, sizeof line, "%s", "[combo ");
    put_tid(line, sizeof line, ui_top_level(index));
    put_number(line, sizeof line, " %ld ", UiWindows[index].id);
    put_combo(line, sizeof line, &UiWindows[index]);
    put_format(line, sizeof line, "%s", "]");
    emit(line);
}

/* Bars move up to a thousand times a second: a line only when the bar
 * enters another tenth of its range (rate-limited) or reaches an end. */
void presenter_progress(int index, int force)
{
    UiWindow *w = &UiWindows[index];
    if (!Out || !top_visible(index) || face_poked())
        return;
    int span = w->hi - w->lo;
    int bucket = span > 0 ? (int)((long long)(w->pos - w->lo) * 10 / span) : 0;
    int atEnd = w->pos == w->lo || w->pos == w->hi;
    DWORD now = ui_now();
    DWORD since = now - w->shown_time;
    int due = bucket != w->shown_bucket && since >= PROGRESS_GAP_MS;
    int endDue = atEnd && w->pos != w->shown_pos && since >= PROGRESS_END_GAP_MS;
    if (!force && !due && !endDue)
        return;
    w->shown_bucket = bucket;
    w->shown_pos = w->pos;
    w->shown_time = now;
    char line[128];
    line[0] = '\0';
    put_format(line, sizeof line, "%s", "[progress ");
    put_tid(line, sizeof line, ui_top_level(index));
    put_number(line, sizeof line, " %ld", w->id);
    put_number(line, sizeof line, " %ld", w->pos);
    put_number(line, sizeof line, "/%ld]", w->hi);
    queue_note(NOTE_PROGRESS, index, line);
}

void presenter_focus(int top, int index)
{
    if (!Out || face_poked())
        return;
    char line[64];
    line[0] = '\0';
    put_format(line, sizeof line, "%s", "[focus ");
    put_tid(line, sizeof line, top);
    put_number(line, sizeof line, " %ld]", UiWindows[index].id);
    emit(line);
}

int presenter_modal_waiting(int index)
{
    (void)index;
    return Out && InputEnded;
}

/* Input has ended: a script that ran out leaves the windows to their close
 * box, so that it never hangs; input that held no script at all, and no
 * terminal behind it, means the answers had to come from the command line,
 * and a window that still waits for one ends the run (answers.cpp). */
void presenter_auto_close(HWND dlg)
{
    ui_lock();
    int noScript = !ScriptGiven && !isatty(InFd);
    ui_unlock();
    if (noScript && !answers_missing(dlg))
        return;
    ui_lock();
    int index = ui_index(dlg);
    int box = index >= 0 && UiWindows[index].is_msgbox;
    if (index >= 0)
        simple_event("auto-close", index);
    ui_unlock();
    if (index < 0)
        return;
    if (box)
        PostMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    else
        PostMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
}

/* ---- commands ---- */

static void script_note(const char *what, const char *text)
{
    char line[LINE_MAX_OUT];
    if (Face) { /* a person sees only what went wrong, in words */
        if (strcmp(what, "script") != 0) {
            snprintf(line, sizeof line, "%s: %s",
                     strcmp(what, "script-timeout") == 0 ? "gave up waiting" : "not done", text);
            emit(line);
        }
        return;
    }
    snprintf(line, sizeof line, "[%s ", what);
    put_quoted(line, sizeof line, text, 0);
    put_format(line, sizeof line, "%s", "]");
    emit(line);
}

/* Lock held. The window commands act on; -1 when none is visible. */
static int active_window(void)
{
    int best = -1;
    for (int i = 0; i < UI_MAX_WINDOWS; i++) {
        const UiWindow *w = &UiWindows[i];
        if (!w->in_use || w->destroying || w->parent >= 0 || !w->visible)
            continue;
        if (best < 0 || w->is_msgbox > UiWindows[best].is_msgbox ||
            (w->is_msgbox == UiWindows[best].is_msgbox && w->shown_seq > UiWindows[best].shown_seq))
            best = i;
    }
    return best;
}

int presenter_active_window(void) { return active_window(); }

/* A label as a button shows it: without '&' and trailing spaces. */
void presenter_plain_label(const char *src, char *out, int cap)
{
    int n = 0;
    for (; *src && n < cap - 1; src++)
        if (*src != '&')
            out[n++] = *src;
    while (n > 0 && out[n - 1] == ' ')
        n--;
    out[n] = '\0';
}

/* A non-empty run of decimal digits: a button by its number. */
int ui_all_digits(const char *s)
{
    if (!*s)
        return 0;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s))
            return 0;
    return 1;
}

/* Lock held: the push button a `press` argument names, -1 when none. */
static int find_button(int dlg, const char *arg)
{
    char want[256], have[256];
    presenter_plain_label(arg, want, sizeof want);
    for (int c = ui_next_child(dlg, -1); c >= 0; c = ui_next_child(dlg, c)) {
        if (!ui_is_push_button(&UiWindows[c]))
            continue;
        presenter_plain_label(UiWindows[c].text, have, sizeof have);
        if (_stricmp(want, have) == 0)
            return c;
    }
    if (ui_all_digits(arg))
        return ui_child_by_id(dlg, atoi(arg));
    return -1;
}

static int nth_button(int dlg, int n)
{
    for (int c = ui_next_child(dlg, -1); c >= 0; c = ui_next_child(dlg, c))
        if (ui_is_push_button(&UiWindows[c]) && --n == 0)
            return c;
    return -1;
}

static const char *skip_spaces(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

static int window_matches(const UiWindow *w, const char *what)
{
    if (strcmp(what, "box") == 0)
        return w->is_msgbox;
    if (what[0] == '"') {
        char part[512];
        const char *end = strchr(what + 1, '"');
        int len = end ? (int)(end - what - 1) : (int)strlen(what + 1);
        if (len >= (int)sizeof part)
            len = (int)sizeof part - 1;
        memcpy(part, what + 1, (size_t)len);
        part[len] = '\0';
        return strstr(w->text, part) != NULL;
    }
    return !w->is_msgbox && w->template_id == atoi(what);
}

/* Blocks until a visible top-level window matches; 0 on time-out. */
static int wait_for_window(const char *what, int seconds)
{
    DWORD start = ui_now();
    DWORD limit = (DWORD)seconds * 1000u;
    ui_lock();
    for (;;) {
        for (int i = 0; i < UI_MAX_WINDOWS; i++) {
            const UiWindow *w = &UiWindows[i];
            if (w->in_use && !w->destroying && w->parent < 0 && w->visible && window_matches(w, what)) {
                ui_unlock();
                return 1;
            }
        }
        if (ui_now() - start >= limit) {
            ui_unlock();
            return 0;
        }
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 200 * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&UiShownCond, &UiLock, &until);
    }
}

static void cmd_wait(const char *arg, const char *line)
{
    char what[512];
    int seconds = 60;
    const char *rest;
    if (arg[0] == '"') {
        const char *end = strchr(arg + 1, '"');
        rest = end ? end + 1 : arg + strlen(arg);
    } else {
        rest = arg;
        while (*rest && *rest != ' ' && *rest != '\t')
            rest++;
    }
    int len = (int)(rest - arg) < (int)sizeof what - 1 ? (int)(rest - arg) : (int)sizeof what - 1;
    memcpy(what, arg, (size_t)len);
    what[len] = '\0';
    rest = skip_spaces(rest);
    if (*rest)
        seconds = atoi(rest);
    if (!wait_for_window(what, seconds)) {
        script_note("script-timeout", line);
        Reading = 0;
    }
}

/* A command that acts on a control of the active window. */
static void cmd_control(const char *verb, const char *arg)
{
    char *end;
    long id = strtol(arg, &end, 10);
    if (end == arg) {
        script_note("script-error", "a control id is needed");
        return;
    }
    const char *rest = *end == ' ' || *end == '\t' ? end + 1 : end;
    ui_lock();
    int dlg = active_window();
    int c = dlg >= 0 ? ui_child_by_id(dlg, (int)id) : -1;
    HWND target = ui_handle(c);
    const char *why = NULL;
    if (c < 0)
        why = "no such control in the active window";
    else if (strcmp(verb, "select") == 0 && UiWindows[c].kind != UI_COMBOBOX)
        why = "not a combo box";
    else if (strcmp(verb, "type") == 0 && UiWindows[c].kind != UI_EDIT && UiWindows[c].kind != UI_IPADDRESS)
        why = "not an edit or IP field";
    else if (strcmp(verb, "type") == 0 && (UiWindows[c].style & ES_READONLY) && UiWindows[c].kind == UI_EDIT)
        why = "read-only";
    ui_unlock();
    if (why) {
        script_note("script-error", why);
        return;
    }
    if (strcmp(verb, "select") == 0) {
        PostMessageA(target, UI_MSG_SELECT, (WPARAM)atoi(rest), 0);
        return;
    }
    char *text = strdup(rest);
    if (text && !PostMessageA(target, UI_MSG_TYPE, 0, (LPARAM)text))
        free(text);
}

static void cmd_window(const char *verb, const char *arg)
{
    ui_lock();
    int dlg = active_window();
    HWND wnd = ui_handle(dlg);
    HWND button = NULL;
    HWND focus = NULL;
    if (dlg >= 0) {
        if (strcmp(verb, "press") == 0)
            button = ui_handle(find_button(dlg, arg));
        else if (ui_all_digits(verb))
            button = ui_handle(nth_button(dlg, atoi(verb)));
        focus = ui_handle(UiWindows[dlg].focus);
    }
    ui_unlock();
    if (!wnd) {
        script_note("script-error", "no window is shown");
        return;
    }
    if (strcmp(verb, "press") == 0 || ui_all_digits(verb)) {
        if (button)
            PostMessageA(button, BM_CLICK, 0, 0);
        else
            script_note("script-error", "no such button in the active window");
        return;
    }
    if (strcmp(verb, "close") == 0) {
        PostMessageA(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    }
    WPARAM key = strcmp(verb, "enter") == 0 ? VK_RETURN : strcmp(verb, "escape") == 0 ? VK_ESCAPE : VK_TAB;
    PostMessageA(focus ? focus : wnd, WM_KEYDOWN, key, 0);
}

/* Two windows of two threads can be open at once (the waiting window and
 * the upgrade command's); a person picks one by clicking it. */
static void cmd_front(const char *arg)
{
    int found = -1;
    ui_lock();
    for (int i = 0; i < UI_MAX_WINDOWS; i++) {
        const UiWindow *w = &UiWindows[i];
        if (w->in_use && !w->destroying && w->parent < 0 && w->visible && !w->is_msgbox &&
            w->template_id == atoi(arg))
            found = i;
    }
    if (found >= 0)
        ui_bring_to_front(found);
    ui_unlock();
    if (found < 0)
        script_note("script-error", "no such window is shown");
}

void presenter_command(char *line)
{
    char *p = (char *)skip_spaces(line);
    if (!*p || *p == '#')
        return;
    script_note("script", p);
    char verb[32];
    int n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '\t' && n < (int)sizeof verb - 1) {
        verb[n] = p[n];
        n++;
    }
    verb[n] = '\0';
    const char *arg = skip_spaces(p + n);
    if (strcmp(verb, "quit") == 0)
        Reading = 0;
    else if (strcmp(verb, "wait") == 0)
        cmd_wait(arg, p);
    else if (strcmp(verb, "sleep") == 0) {
        long ms = atol(arg);
        if (ms > 0)
            usleep((useconds_t)(ms > 600000 ? 600000 : ms) * 1000u);
    } else if (strcmp(verb, "front") == 0)
        cmd_front(arg);
    else if (strcmp(verb, "type") == 0 || strcmp(verb, "select") == 0)
        cmd_control(verb, arg);
    else if (strcmp(verb, "press") == 0 || strcmp(verb, "enter") == 0 || strcmp(verb, "escape") == 0 ||
             strcmp(verb, "tab") == 0 || strcmp(verb, "close") == 0 || ui_all_digits(verb))
        cmd_window(verb, arg);
    else
        script_note("script-error", "unknown command");
}

/* From here on every modal window, those waiting now and those to come,
 * is closed, so that a piped script that ends never leaves the program
 * hanging in a dialog. */
static void end_of_input(void)
{
    HWND waiting[UI_MAX_WINDOWS];
    int count = 0;
    if (!Face)
        emit("[script-end]");
    ui_lock();
    InputEnded = 1;
    for (int i = 0; i < UI_MAX_WINDOWS; i++) {
        const UiWindow *w = &UiWindows[i];
        if (w->in_use && !w->destroying && w->parent < 0 && w->modal_running && !w->ended && !w->answered)
            waiting[count++] = ui_handle(i);
    }
    ui_unlock();
    for (int i = 0; i < count; i++)
        presenter_auto_close(waiting[i]);
}

/* A line from the person goes to the face first: it may be the answer to
 * what the face asked. */
static void take_line(char *line)
{
    if (*skip_spaces(line)) {
        ui_lock();
        ScriptGiven = 1;
        ui_unlock();
    }
    if (!Face || !face_answer(line))
        presenter_command(line);
}

/* A line of len bytes, its newline cut off, as read: taken when it fits,
 * refused whole when it does not, so that no piece of it ever acts as a
 * command or an answer of its own. */
static void take_or_refuse(char *line, int len)
{
    if (len > 0 && line[len - 1] == '\r')
        len--;
    line[len] = '\0';
    if (len <= INPUT_LINE_MAX) {
        take_line(line);
        return;
    }
    char why[64];
    snprintf(why, sizeof why, "line too long (over %d bytes), ignored", INPUT_LINE_MAX);
    script_note("script-error", why);
}

/* The reader thread: blocks on read, so it costs nothing while nobody types.
 * A line that fills the buffer without its newline is refused at once and
 * the rest of it, up to the newline, dropped unseen. */
static void *read_commands(void *unused)
{
    (void)unused;
    static char pending[INPUT_LINE_MAX + 3]; /* the longest line, CR, LF, NUL */
    int used = 0;
    int dropping = 0;
    Reading = 1;
    while (Reading) {
        char *nl = (char *)memchr(pending, '\n', (size_t)used);
        if (nl) {
            int len = (int)(nl - pending);
            if (!dropping)
                take_or_refuse(pending, len);
            dropping = 0;
            memmove(pending, nl + 1, (size_t)(used - len - 1));
            used -= len + 1;
            continue;
        }
        if (used == (int)sizeof pending - 1) {
            if (!dropping)
                take_or_refuse(pending, used);
            dropping = 1;
            used = 0;
        }
        ssize_t got = read(InFd, pending + used, sizeof pending - 1 - (size_t)used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (used > 0 && !dropping) /* a last line without its newline */
                take_or_refuse(pending, used);
            break;
        }
        used += (int)got;
    }
    end_of_input();
    ui_lock();
    ReaderRunning = 0;
    pthread_cond_broadcast(&ReaderEnded);
    ui_unlock();
    return NULL;
}

static void print_end(int status, void *unused)
{
    (void)unused;
    if (EndPrinted || !Out)
        return;
    EndPrinted = 1;
    char line[32];
    snprintf(line, sizeof line, "[end %d]", status);
    if (!Face)
        emit(line);
    /* The last lines go out before the process ends, unless the terminal
     * stays stuck for longer than a person would wait. */
    pthread_mutex_lock(&OutLock);
    if (Face) {
        FaceEnding = 1;
        pthread_cond_signal(&OutCond);
    }
    drain_locked(END_WAIT_MS);
    pthread_mutex_unlock(&OutLock);
    if (Face) /* whether or not the writer got to it: a stuck terminal holds it up */
        face_give_back_terminal();
}

void presenter_start(int in_fd, FILE *out, int face)
{
    pthread_once(&CondsOnce, init_conds);
    pthread_mutex_lock(&OutLock);
    Out = out;
    Face = face;
    StopWriter = 0;
    FaceChanged = FaceEnding = FaceEnded = FaceWake = FaceHolding = 0;
    pthread_mutex_unlock(&OutLock);
    ui_lock();
    InputEnded = 0;
    ScriptGiven = 0;
    ui_unlock();
    InFd = in_fd;
    EndPrinted = 0;
    if (!ExitHooked) {
        ExitHooked = 1;
        on_exit(print_end, NULL);
    }
    if (Face)
        face_begin(out, in_fd);
    WriterStarted = pthread_create(&Writer, NULL, write_notes, NULL) == 0;
    /* Detached: a program may end while its input is still open, or just
     * as it closes, and no thread is then left for anyone to join. */
    ui_lock();
    ReaderRunning = 1;
    ui_unlock();
    if (!ui_start_detached(read_commands)) {
        ui_lock();
        ReaderRunning = 0;
        ui_unlock();
        end_of_input();
    }
}

void presenter_stop(void)
{
    ui_lock();
    while (ReaderRunning)
        pthread_cond_wait(&ReaderEnded, &UiLock);
    ui_unlock();
    pthread_mutex_lock(&OutLock);
    if (Face)
        FaceEnding = 1;
    StopWriter = 1;
    pthread_cond_signal(&OutCond);
    pthread_mutex_unlock(&OutLock);
    if (WriterStarted)
        pthread_join(Writer, NULL);
    WriterStarted = 0;
    pthread_mutex_lock(&OutLock);
    Out = NULL;
    Face = 0;
    pthread_mutex_unlock(&OutLock);
    ui_lock();
    InputEnded = 0;
    ui_unlock();
}

void vek_presenter_start(int in_fd, FILE *out) { presenter_start(in_fd, out, 0); }
void vek_presenter_stop(void) { presenter_stop(); }
void vek_face_start(int in_fd, FILE *out) { presenter_start(in_fd, out, 1); }
