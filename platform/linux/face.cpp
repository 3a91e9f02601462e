/* The person face of the terminal presenter, used when standard output is a
 * terminal: the active window drawn as a framed box with its texts wrapped
 * (CR LF breaks kept), fields with their values, lists with their choice and
 * numbered push buttons, the default marked; then, when a person types at a
 * terminal, questions for the fields and the buttons (none for a window the
 * command line answers). A window with a progress bar is one line redrawn in
 * place instead, under a frame with its texts.
 *
 * The writer thread calls everything here but face_window_shown (called by
 * the window code, UiLock held, to copy a window as it is shown) and
 * face_answer: it copies the active window under UiLock and draws the copy
 * after releasing it. The reader thread calls face_answer with each typed
 * line; the questions are shared between the two under AskLock (never held
 * with UiLock).
 *
 * Texts reach the copy with their control bytes escaped, since some come
 * from the device and a terminal obeys what it is sent; every cut to a width
 * afterwards falls between whole escapes. The terminal's echo, turned off
 * for a password, is given back on every way out: exit from any thread, any
 * fatal signal that can be caught, and a stop (taken again on continue). */
#include "ui_internal.h"
#include <unistd.h>
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <sys/ioctl.h>

#define FACE_CONTROLS 48
#define BOX_WIDTH_MAX 78
#define BOX_WIDTH_MIN 40
#define BAR_REDRAW_MS 100      /* at most ten redraws a second */
#define REPROMPT_MS 500        /* a press that left the window as it was */
#define ESTIMATE_AFTER_MS 2000 /* a bar's time left, once it has moved this long */
#define BUSY_RANGE 100         /* a bar of 0..100 here only shows that something runs */
#define LABEL_MAX 96
#define SHOWN_MAX 4            /* windows copied when shown, not drawn yet */
#define ROW_SLACK 6            /* pixels between the middles of two controls on one row */

struct FaceControl {
    UiKind kind;
    int id;
    DWORD style;
    HWND handle;
    int push;           /* a push button */
    int is_default;
    int icon;
    char text[UI_TEXT_MAX];
    char items[UI_COMBO_ITEMS][UI_COMBO_TEXT];
    int item_count, cur_sel;
    int lo, hi, pos;
    RECT rect;
};

struct FaceWindow {
    HWND handle;
    unsigned seq;
    int is_msgbox;
    int answered;       /* the command line answers it: nothing to ask */
    char title[UI_TEXT_MAX];
    int count;
    FaceControl controls[FACE_CONTROLS];
    int bar;            /* index of the first progress bar, -1 none */
};

enum AskKind { ASK_FIELD, ASK_SECRET, ASK_LIST, ASK_BUTTONS };

struct FaceQuestion {
    AskKind kind;
    HWND control;
    char label[LABEL_MAX];
    char value[UI_COMBO_TEXT];  /* the field's value or the list's choice when asked */
    char items[UI_COMBO_ITEMS][UI_COMBO_TEXT];
    int item_count;
};

/* Writer thread only. */
static FaceWindow Snap;

/* Windows copied as they were shown, guarded by UiLock. */
static FaceWindow Shown[SHOWN_MAX];
static int ShownHead, ShownCount;
static struct {
    FILE *out;
    int colour, utf8;
    HWND drawn, asked;
    unsigned drawn_seq, asked_seq;
    unsigned signature;  /* what the drawn box showed, but the values typed */
    unsigned texts_drawn; /* a progress window's texts framed above its line, 0 none */
    HWND texts_for;       /* ... and the window they were framed for */
    unsigned texts_for_seq;
    int line_open;       /* a progress line is on the screen, the cursor at its end */
    int line_length;
    char line[512];
    int base_pos, last_pos, wrapped; /* the bar's time-left estimate */
    int bar_lo, bar_hi;
    DWORD base_time;
} View;

/* Shared between the writer and the reader. */
static pthread_mutex_t AskLock = PTHREAD_MUTEX_INITIALIZER;
static FaceQuestion Questions[FACE_CONTROLS + 1];
static int QuestionCount, Current;
static HWND AskWindow;          /* the window the questions are about */
static HWND Buttons[FACE_CONTROLS];
static char ButtonLabels[FACE_CONTROLS][LABEL_MAX];
static int ButtonCount, DefaultButton; /* DefaultButton: index, -1 none */
static int PromptDue;
static int Interactive;         /* a person types at a terminal */

/* The terminal as found, and as a password question wants it. The signal
 * handlers read them: both are complete before EchoOff says they count. */
static int InFd, OutFd;
static volatile sig_atomic_t EchoOff;   /* the terminal is in QuietTerminal's state */
static volatile sig_atomic_t Leaving;   /* the process ends: echo stays on */
static volatile sig_atomic_t Stopped;   /* a stop of ours: the question is asked again */
static struct termios SavedTerminal, QuietTerminal;

/* The line of the question on screen, for the continue handler to write
 * again from the line's start: two copies, so the one it reads is never the
 * one being written. */
#define ASKED_MAX (LABEL_MAX + UI_COMBO_TEXT + 64)
static char AskedLine[2][ASKED_MAX + 1]; /* the question and the CR before it */
static volatile sig_atomic_t AskedShown = -1; /* the copy on screen, -1 none */
static struct sigaction FormerActions[_NSIG];
static struct sigaction StopAction;

/* ---- texts as the terminal may be sent them ---- */

/* src with its control bytes escaped as the event stream escapes them;
 * with keep_breaks, CR and LF stay, for a text drawn over several lines.
 * When out is full the text ends before the escape that does not fit. */
static void escape_text(const char *src, char *out, int cap, int keep_breaks)
{
    int n = 0;
    for (; *src; src++) {
        unsigned char c = (unsigned char)*src;
        char esc[8];
        int len = keep_breaks && (c == '\r' || c == '\n') ? 0 : presenter_escape_byte(c, esc);
        if (n + (len > 0 ? len : 1) > cap - 1)
            break;
        if (len > 0) {
            memcpy(out + n, esc, (size_t)len);
            n += len;
        } else {
            out[n++] = (char)c;
        }
    }
    out[n] = '\0';
}

/* Bytes of the piece of an escaped text that begins at `at`: an escape
 * whole, anything else one byte. */
static int piece_length(const char *at)
{
    if (at[0] != '\\')
        return 1;
    if (at[1] == 'x' && isxdigit((unsigned char)at[2]) && isxdigit((unsigned char)at[3]))
        return 4;
    return at[1] == 'r' || at[1] == 'n' || at[1] == 't' ? 2 : 1;
}

/* How much of an escaped text fits on one line of limit columns, cut
 * between whole escapes only (half an escape would show a byte that is not
 * there) and before a line break a text drawn over lines kept. */
static int whole_cut(const char *text, int limit)
{
    int n = 0;
    while (text[n] && text[n] != '\r' && text[n] != '\n') {
        int piece = piece_length(text + n);
        if (n + piece > limit)
            break;
        n += piece;
    }
    return n;
}

/* The first len bytes of an escaped text, or as many whole escapes of them
 * as fit in out. */
static void copy_cut(char *out, int cap, const char *text, int len)
{
    snprintf(out, (size_t)cap, "%.*s", whole_cut(text, len < cap - 1 ? len : cap - 1), text);
}

static void masked(const char *text, char *out, int cap)
{
    int n = 0;
    for (; text[n] && n < cap - 1; n++)
        out[n] = '*';
    out[n] = '\0';
}

/* ---- the copy of the active window ---- */

/* Statics and multi-line edits are drawn over lines, at their own breaks;
 * every other text is one line, so a break in it is shown, not obeyed. */
static int drawn_over_lines(const UiWindow *w)
{
    return w->kind == UI_STATIC || (w->kind == UI_EDIT && (w->style & ES_MULTILINE));
}

static void copy_control(FaceControl *fc, const UiWindow *w, int index)
{
    char text[UI_TEXT_MAX];
    fc->kind = w->kind;
    fc->id = w->id;
    fc->style = w->style;
    fc->handle = ui_handle(index);
    fc->push = ui_is_push_button(w);
    fc->is_default = fc->push && (w->style & 0xF) == BS_DEFPUSHBUTTON;
    fc->icon = w->icon_id;
    ui_control_text(w, text, sizeof text);
    if (w->kind == UI_EDIT && (w->style & ES_PASSWORD))
        masked(text, fc->text, sizeof fc->text); /* the face never shows more */
    else
        escape_text(text, fc->text, sizeof fc->text, drawn_over_lines(w));
    fc->item_count = w->item_count;
    fc->cur_sel = w->cur_sel;
    for (int i = 0; i < w->item_count && i < UI_COMBO_ITEMS; i++)
        escape_text(w->items[i], fc->items[i], sizeof fc->items[i], 0);
    fc->lo = w->lo;
    fc->hi = w->hi;
    fc->pos = w->pos;
    fc->rect = w->rect;
}

/* Reading order: rows from the top (controls whose middles are close share
 * a row), each row from the left. */
static int reads_before(const FaceControl *a, const FaceControl *b)
{
    int ay = (a->rect.top + a->rect.bottom) / 2, by = (b->rect.top + b->rect.bottom) / 2;
    if (ay - by > ROW_SLACK || by - ay > ROW_SLACK)
        return ay < by;
    return a->rect.left < b->rect.left;
}

static void sort_controls(FaceWindow *fw)
{
    FaceControl held;
    for (int i = 1; i < fw->count; i++) {
        int j = i;
        held = fw->controls[i];
        while (j > 0 && reads_before(&held, &fw->controls[j - 1])) {
            fw->controls[j] = fw->controls[j - 1];
            j--;
        }
        fw->controls[j] = held;
    }
    fw->bar = -1;
    for (int i = 0; i < fw->count && fw->bar < 0; i++)
        if (fw->controls[i].kind == UI_PROGRESS)
            fw->bar = i;
}

/* Lock held: the window top into `into`, its controls in reading order. */
static void copy_window(int top, FaceWindow *into)
{
    const UiWindow *w = &UiWindows[top];
    into->handle = ui_handle(top);
    into->seq = w->shown_seq;
    into->is_msgbox = w->is_msgbox;
    into->answered = w->answered;
    escape_text(w->text, into->title, sizeof into->title, 0);
    into->count = 0;
    for (int c = ui_next_child(top, -1); c >= 0 && into->count < FACE_CONTROLS; c = ui_next_child(top, c))
        if (UiWindows[c].visible)
            copy_control(&into->controls[into->count++], &UiWindows[c], c);
    sort_controls(into);
}

/* Lock held: a window was shown. It is copied now, so that a window a
 * script answers at once still gets drawn; a full list is caught up with
 * by the look at the active window. */
void face_window_shown(int index)
{
    if (ShownCount < SHOWN_MAX)
        copy_window(index, &Shown[(ShownHead + ShownCount++) % SHOWN_MAX]);
}

/* The oldest shown window not yet drawn into Snap; 0 when none is left. */
static int take_shown(void)
{
    ui_lock();
    int got = ShownCount > 0;
    if (got) {
        Snap = Shown[ShownHead];
        ShownHead = (ShownHead + 1) % SHOWN_MAX;
        ShownCount--;
    }
    ui_unlock();
    return got;
}

/* 1 when a window is active; its copy is in Snap. */
static int take_snapshot(void)
{
    ui_lock();
    int top = presenter_active_window();
    if (top >= 0)
        copy_window(top, &Snap);
    ui_unlock();
    return top >= 0;
}

/* ---- writing ---- */

static void put(const char *text) { fputs(text, View.out); }

static void paint(const char *code)
{
    if (View.colour)
        put(code);
}

/* Before anything else is drawn: a progress line ends, and the question's
 * line is no longer the last on screen. */
static void close_line(void)
{
    if (View.line_open)
        put("\n");
    View.line_open = 0;
    View.line_length = 0;
    AskedShown = -1;
}

static int terminal_columns(void)
{
    struct winsize ws;
    if (ioctl(fileno(View.out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

static int box_width(void)
{
    int cols = terminal_columns();
    int width = cols < BOX_WIDTH_MAX ? cols : BOX_WIDTH_MAX;
    return width < BOX_WIDTH_MIN ? BOX_WIDTH_MIN : width;
}

static void repeat(const char *piece, int count)
{
    for (int i = 0; i < count; i++)
        put(piece);
}

static void frame_top(const char *title, int width)
{
    int len = whole_cut(title, width - 6);
    put(View.utf8 ? "\xE2\x94\x8C\xE2\x94\x80 " : "+- ");
    paint("\033[1m");
    fprintf(View.out, "%.*s", len, title);
    paint("\033[0m");
    put(" ");
    repeat(View.utf8 ? "\xE2\x94\x80" : "-", width - 5 - len);
    put(View.utf8 ? "\xE2\x94\x90\n" : "+\n");
}

static void frame_bottom(int width)
{
    put(View.utf8 ? "\xE2\x94\x94" : "+");
    repeat(View.utf8 ? "\xE2\x94\x80" : "-", width - 2);
    put(View.utf8 ? "\xE2\x94\x98\n" : "+\n");
}

/* One line inside the frame: text of len columns, then padding. */
static void frame_line(const char *text, int len, int width, const char *code)
{
    put(View.utf8 ? "\xE2\x94\x82 " : "| ");
    if (code)
        paint(code);
    fprintf(View.out, "%.*s", len, text);
    if (code)
        paint("\033[0m");
    repeat(" ", width - 4 - len);
    put(View.utf8 ? " \xE2\x94\x82\n" : " |\n");
}

/* A text as the dialog shows it: its own line breaks (CR LF, LF) kept, long
 * lines wrapped at spaces to the room inside the frame. */
static void frame_text(const char *text, int indent, int width)
{
    int room = width - 4 - indent;
    char line[BOX_WIDTH_MAX + 1];
    while (*text) {
        int len = (int)strcspn(text, "\r\n");
        const char *next = text + len;
        do {
            int take = len;
            if (take > room) {
                take = room;
                while (take > 0 && text[take] != ' ')
                    take--;
                if (take == 0)
                    take = whole_cut(text, room);
                if (take == 0)
                    take = piece_length(text);
            }
            snprintf(line, sizeof line, "%*s%.*s", indent, "", take, text);
            frame_line(line, (int)strlen(line), width, NULL);
            text += take;
            len -= take;
            while (len > 0 && *text == ' ') {
                text++;
                len--;
            }
        } while (len > 0);
        text = next;
        if (*text == '\r')
            text++;
        if (*text == '\n')
            text++;
    }
}

/* A short one-line text just left of the field on its row, or NULL. */
static const char *label_beside(int at)
{
    if (at == 0)
        return NULL;
    const FaceControl *fc = &Snap.controls[at - 1];
    const FaceControl *field = &Snap.controls[at];
    if (fc->kind != UI_STATIC || fc->icon || !fc->text[0] || strpbrk(fc->text, "\r\n") || strlen(fc->text) > 30)
        return NULL;
    return reads_before(fc, field) && !reads_before(field, fc) && fc->rect.bottom > field->rect.top ? fc->text : NULL;
}

/* An escaped text in a cell of width columns: cut on a whole escape, then
 * padded. */
static void put_cell(char *out, int cap, const char *text, int width)
{
    int len = whole_cut(text, width);
    snprintf(out, (size_t)cap, "%.*s%*s", len, text, width - len, "");
}

/* A field, drawn as a framed value after its label; a password as stars
 * (the copy holds no more). */
static void frame_field(int at, int width)
{
    const FaceControl *fc = &Snap.controls[at];
    const char *label = label_beside(at);
    char labelCell[BOX_WIDTH_MAX + 1], valueCell[BOX_WIDTH_MAX + 1], shown[BOX_WIDTH_MAX * 3];
    int room = width - 4;                          /* inside the frame */
    int labelWidth = room >= 60 ? 18 : room / 3;
    int fieldWidth = room - labelWidth - 5 < 24 ? room - labelWidth - 5 : 24;
    put_cell(labelCell, sizeof labelCell, label ? label : "", labelWidth);
    if (fc->kind == UI_COMBOBOX) {
        put_cell(valueCell, sizeof valueCell,
                 fc->cur_sel >= 0 && fc->cur_sel < fc->item_count ? fc->items[fc->cur_sel] : "", fieldWidth - 4);
        snprintf(shown, sizeof shown, "%s [ %s v ]  %d choice%s", labelCell, valueCell, fc->item_count,
                 fc->item_count == 1 ? "" : "s");
    } else {
        put_cell(valueCell, sizeof valueCell, fc->text, fieldWidth);
        snprintf(shown, sizeof shown, "%s [ %s ]", labelCell, valueCell);
    }
    frame_line(shown, whole_cut(shown, width - 4), width, NULL);
}

static int is_field(const FaceControl *fc)
{
    if (fc->style & WS_DISABLED)
        return 0;
    return fc->kind == UI_IPADDRESS || fc->kind == UI_COMBOBOX || (fc->kind == UI_EDIT && !(fc->style & ES_READONLY));
}

/* The push buttons, numbered, in rows that fit; the default marked. */
static void frame_buttons(int width, int centred)
{
    char row[BOX_WIDTH_MAX + LABEL_MAX * 2] = "";
    int rowLen = 0;
    int number = 0;
    for (int i = 0; i < Snap.count; i++) {
        const FaceControl *fc = &Snap.controls[i];
        if (!fc->push)
            continue;
        /* room for the longest: any number, a full label, both marks */
        char label[LABEL_MAX], item[sizeof "[2147483647] " + LABEL_MAX + sizeof " (Enter) (unavailable)"];
        presenter_plain_label(fc->text, label, sizeof label);
        snprintf(item, sizeof item, "[%d] %s%s%s", ++number, label, fc->is_default ? " (Enter)" : "",
                 fc->style & WS_DISABLED ? " (unavailable)" : "");
        int len = (int)strlen(item);
        if (rowLen > 0 && rowLen + 3 + len > width - 4) {
            frame_line(row, rowLen, width, NULL);
            rowLen = 0;
        }
        rowLen += snprintf(row + rowLen, sizeof row - (size_t)rowLen, "%s%s", rowLen ? "   " : "", item);
        if (rowLen >= width - 4)
            rowLen = whole_cut(row, width - 4);
    }
    if (rowLen == 0)
        return;
    if (centred && rowLen < width - 4) {
        char shifted[sizeof row + BOX_WIDTH_MAX];
        int pad = (width - 4 - rowLen) / 2;
        snprintf(shifted, sizeof shifted, "%*s%.*s", pad, "", rowLen, row);
        frame_line(shifted, rowLen + pad, width, NULL);
    } else {
        frame_line(row, rowLen, width, NULL);
    }
}

/* A window, its controls in reading order; a message box narrower, its
 * text and its buttons centred as such boxes are. */
static void draw_box(void)
{
    int width = box_width();
    if (Snap.is_msgbox && width > 60)
        width = 60;
    put("\n");
    frame_top(Snap.title, width);
    for (int i = 0; i < Snap.count; i++) {
        const FaceControl *fc = &Snap.controls[i];
        if (fc->push || fc->kind == UI_PROGRESS || (fc->kind == UI_STATIC && fc->icon))
            continue;
        if (i + 1 < Snap.count && (is_field(&Snap.controls[i + 1]) || Snap.controls[i + 1].kind == UI_EDIT) &&
            label_beside(i + 1))
            continue; /* drawn with its field */
        if (is_field(fc) || (fc->kind == UI_EDIT && ((fc->style & ES_PASSWORD) || label_beside(i))))
            frame_field(i, width);
        else if (fc->text[0])
            frame_text(fc->text, fc->kind == UI_EDIT ? 2 : 0, width);
    }
    frame_line("", 0, width, NULL);
    frame_buttons(width, Snap.is_msgbox);
    frame_bottom(width);
    if (Snap.answered)
        put("(answered from the command line)\n");
}

/* What a redraw would change: title, texts, buttons; not typed values. */
static unsigned box_signature(void)
{
    unsigned h = 2166136261u;
    const char *parts[FACE_CONTROLS + 1];
    int n = 0;
    parts[n++] = Snap.title;
    for (int i = 0; i < Snap.count; i++)
        if (!is_field(&Snap.controls[i]))
            parts[n++] = Snap.controls[i].text;
    for (int i = 0; i < n; i++)
        for (const char *p = parts[i]; ; p++) {
            h = (h ^ (unsigned char)*p) * 16777619u;
            if (!*p)
                break;
        }
    for (int i = 0; i < Snap.count; i++)
        h = (h ^ (Snap.controls[i].style & WS_DISABLED ? 1u : 2u)) * 16777619u;
    return h;
}

/* ---- progress drawn in place ---- */

static int is_plain_text(const FaceControl *fc)
{
    return (fc->kind == UI_STATIC && !fc->icon) || (fc->kind == UI_EDIT && (fc->style & ES_READONLY));
}

/* The texts of a progress window, 0 when it has none; never 0 otherwise. */
static unsigned progress_texts_signature(void)
{
    unsigned h = 0;
    for (int i = 0; i < Snap.count; i++) {
        if (!is_plain_text(&Snap.controls[i]) || !Snap.controls[i].text[0])
            continue;
        if (!h)
            h = 2166136261u;
        for (const char *p = Snap.controls[i].text; *p; p++)
            h = (h ^ (unsigned char)*p) * 16777619u;
        h = (h ^ (unsigned)i) * 16777619u;
    }
    return h;
}

/* A progress window's own texts (the waiting window's advice, the
 * uploading window's warning) framed above its line, once: some are set
 * only after the window is shown, so each look compares them with what was
 * drawn for this window, and a text that came later is drawn then. */
/* Once for each window and each change of its texts: a waiting window that
 * is active again after another thread's window came and went keeps what
 * was framed for it. */
static void draw_progress_texts(void)
{
    unsigned texts = progress_texts_signature();
    if (Snap.handle != View.texts_for || Snap.seq != View.texts_for_seq)
        View.texts_drawn = 0;
    if (!texts || texts == View.texts_drawn)
        return;
    int width = box_width();
    close_line();
    put("\n");
    frame_top(Snap.title, width);
    for (int i = 0; i < Snap.count; i++)
        if (is_plain_text(&Snap.controls[i]) && Snap.controls[i].text[0])
            frame_text(Snap.controls[i].text, 0, width);
    frame_bottom(width);
    View.texts_drawn = texts;
    View.texts_for = Snap.handle;
    View.texts_for_seq = Snap.seq;
}

/* Time left from the bar's pace since it began to move, when it has moved
 * long enough to tell; 0 when unknown. */
static void restart_estimate(const FaceControl *bar, DWORD now)
{
    View.base_pos = View.last_pos = bar->pos;
    View.base_time = now;
    View.bar_lo = bar->lo;
    View.bar_hi = bar->hi;
    View.wrapped = 0;
}

static long seconds_left(const FaceControl *bar, DWORD now)
{
    if (bar->lo != View.bar_lo || bar->hi != View.bar_hi)
        restart_estimate(bar, now);
    if (bar->pos < View.last_pos) {
        View.wrapped = 1;
        View.base_pos = bar->pos;
        View.base_time = now;
    }
    View.last_pos = bar->pos;
    int moved = bar->pos - View.base_pos;
    DWORD spent = now - View.base_time;
    if (View.wrapped || bar->hi - bar->lo <= BUSY_RANGE || moved <= 0 || spent < ESTIMATE_AFTER_MS)
        return 0;
    return (long)((unsigned long long)spent * (unsigned)(bar->hi - bar->pos) / (unsigned)moved / 1000u) + 1;
}

static void compose_bar_line(char *line, int cap, DWORD now)
{
    const FaceControl *bar = &Snap.controls[Snap.bar];
    int cols = terminal_columns() - 1;
    int cells = cols >= 60 ? 20 : 10;
    int span = bar->hi - bar->lo;
    int done = span > 0 ? (int)((long long)(bar->pos - bar->lo) * cells / span) : 0;
    int percent = span > 0 ? (int)((long long)(bar->pos - bar->lo) * 100 / span) : 0;
    char left[32] = "";
    long secs = seconds_left(bar, now);
    if (secs > 0)
        snprintf(left, sizeof left, "  %ld:%02ld left", secs / 60, secs % 60);
    int n = 0;
    n += snprintf(line + n, (size_t)(cap - n), "[");
    for (int i = 0; i < cells; i++)
        n += snprintf(line + n, (size_t)(cap - n), "%s", i < done ? (View.utf8 ? "\xE2\x96\x88" : "#") : (View.utf8 ? "\xC2\xB7" : "."));
    if (View.wrapped || span <= 0)
        n += snprintf(line + n, (size_t)(cap - n), "] ");
    else
        n += snprintf(line + n, (size_t)(cap - n), "] %3d%% ", percent);
    int used = cells + 2 + (View.wrapped || span <= 0 ? 1 : 6);
    int room = cols - used - (int)strlen(left);
    if (room < 0)
        room = 0;
    int title = whole_cut(Snap.title, room);
    n += snprintf(line + n, (size_t)(cap - n), "%.*s%s", title, Snap.title, left);
    View.line_length = used + title + (int)strlen(left);
}

/* Redraws the line when it changed. The writer calls again no sooner than
 * BAR_REDRAW_MS later, however often the bar moves meanwhile. */
static void draw_bar_line(void)
{
    DWORD now = ui_now();
    char line[sizeof View.line];
    int previous = View.line_open ? View.line_length : 0;
    compose_bar_line(line, sizeof line, now);
    if (View.line_open && strcmp(line, View.line) == 0) {
        View.line_length = previous;
        return;
    }
    put("\r");
    paint("\033[32m");
    put(line);
    paint("\033[0m");
    if (previous > View.line_length)
        repeat(" ", previous - View.line_length);
    snprintf(View.line, sizeof View.line, "%s", line);
    View.line_open = 1;
}

/* ---- questions ---- */

/* A field's label: the nearest text before it in the tab order. */
static void field_label(int at, char *out, int cap)
{
    for (int i = at - 1; i >= 0; i--) {
        const FaceControl *fc = &Snap.controls[i];
        if (((fc->kind == UI_STATIC && !fc->icon) || (fc->kind == UI_EDIT && (fc->style & ES_READONLY))) && fc->text[0]) {
            /* the last line of a longer text, which leads to the field */
            const char *text = fc->text;
            int len = (int)strlen(text);
            while (len > 0 && strchr("\r\n: ", text[len - 1]))
                len--;
            int start = len;
            while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r')
                start--;
            while (start < len && text[start] == ' ')
                start++;
            copy_cut(out, cap, text + start, len - start);
            return;
        }
        if (is_field(fc) || fc->push)
            break;
    }
    snprintf(out, (size_t)cap, "Field %d", Snap.controls[at].id);
}

/* AskLock held: the questions a person answers in this window, fields first. */
static void set_questions(void)
{
    QuestionCount = Current = ButtonCount = 0;
    DefaultButton = -1;
    AskWindow = Snap.handle;
    for (int i = 0; i < Snap.count; i++) {
        const FaceControl *fc = &Snap.controls[i];
        if (fc->push) {
            presenter_plain_label(fc->text, ButtonLabels[ButtonCount], LABEL_MAX);
            if (fc->is_default)
                DefaultButton = ButtonCount;
            Buttons[ButtonCount++] = fc->handle;
            continue;
        }
        if (!is_field(fc) || Snap.bar >= 0)
            continue;
        FaceQuestion *q = &Questions[QuestionCount++];
        q->kind = fc->kind == UI_COMBOBOX ? ASK_LIST : (fc->style & ES_PASSWORD) ? ASK_SECRET : ASK_FIELD;
        q->control = fc->handle;
        field_label(i, q->label, sizeof q->label);
        q->item_count = fc->kind == UI_COMBOBOX ? fc->item_count : 0;
        memcpy(q->items, fc->items, sizeof q->items);
        const char *value = fc->kind == UI_COMBOBOX
                                ? (fc->cur_sel >= 0 && fc->cur_sel < fc->item_count ? fc->items[fc->cur_sel] : "")
                                : fc->text;
        copy_cut(q->value, sizeof q->value, value, (int)strlen(value));
    }
    if (ButtonCount > 0) {
        FaceQuestion *q = &Questions[QuestionCount++];
        q->kind = ASK_BUTTONS;
        q->control = NULL;
    }
    PromptDue = 1;
}

/* AskLock held (or the process ends): echo off for a password, and on
 * again. The state before is kept for the signal handlers to put back;
 * EchoOff is set before the change and cleared after the change back, so
 * that a handler never misses a terminal left quiet. */
static void echo(int on)
{
    if (!on && !EchoOff && !Leaving && tcgetattr(InFd, &SavedTerminal) == 0) {
        QuietTerminal = SavedTerminal;
        QuietTerminal.c_lflag &= ~(tcflag_t)ECHO;
        QuietTerminal.c_lflag |= ECHONL;
        __atomic_signal_fence(__ATOMIC_SEQ_CST); /* both records before the flag */
        EchoOff = 1;
        if (tcsetattr(InFd, TCSANOW, &QuietTerminal) != 0)
            EchoOff = 0;
    } else if (on && EchoOff) {
        tcsetattr(InFd, TCSANOW, &SavedTerminal);
        EchoOff = 0;
    }
}

/* AskLock held: the last line of the current question, the one answered. */
static void compose_prompt(const FaceQuestion *q, char *line, int cap)
{
    int n = 0;
    switch (q->kind) {
    case ASK_FIELD:
        snprintf(line, (size_t)cap, "%s%s%s%s: ", q->label, q->value[0] ? " [" : "", q->value, q->value[0] ? "]" : "");
        break;
    case ASK_SECRET:
        snprintf(line, (size_t)cap, "%s (not shown as you type): ", q->label);
        break;
    case ASK_LIST:
        snprintf(line, (size_t)cap, "%s, 1-%d%s%s%s: ", q->label, q->item_count, q->value[0] ? " [" : "", q->value,
                 q->value[0] ? "]" : "");
        break;
    case ASK_BUTTONS:
        if (ButtonCount == 1)
            n = snprintf(line, (size_t)cap, "Type 1");
        else
            n = snprintf(line, (size_t)cap, "Type 1-%d or a label", ButtonCount);
        if (DefaultButton >= 0 && n < cap)
            n += snprintf(line + n, (size_t)(cap - n), ", or Enter for %s", ButtonLabels[DefaultButton]);
        if (n < cap)
            snprintf(line + n, (size_t)(cap - n), ": ");
        break;
    }
}

/* Writer thread: the question's line as it is now on screen. */
static void keep_asked_line(const char *line)
{
    static int next;
    next = !next;
    snprintf(AskedLine[next], sizeof AskedLine[next], "\r%s", line);
    __atomic_signal_fence(__ATOMIC_SEQ_CST); /* the copy before the index */
    AskedShown = next;
}

/* AskLock held: asks the current question. */
static void prompt(void)
{
    const FaceQuestion *q = &Questions[Current];
    char line[ASKED_MAX];
    for (int i = 0; q->kind == ASK_LIST && i < q->item_count; i++)
        fprintf(View.out, "  %d) %s\n", i + 1, q->items[i]);
    compose_prompt(q, line, sizeof line);
    put(line);
    keep_asked_line(line);
    if (q->kind == ASK_SECRET)
        echo(0);
}

/* ---- the terminal given back ---- */

/* Async-signal-safe: the terminal as it was before a password question. */
static void restore_terminal(void)
{
    if (EchoOff)
        tcsetattr(InFd, TCSANOW, &SavedTerminal);
}

/* A fault the processor raised (not a signal sent) comes again when the
 * handler returns, since the instruction runs again. */
static int raised_by_fault(int sig, const siginfo_t *info)
{
    return (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info->si_code > 0;
}

/* A fatal signal: the terminal back, then whatever the signal did before
 * (the default, or a sanitizer's report) with the same signal, so that
 * the process still ends by it. */
static void quit_on_signal(int sig, siginfo_t *info, void *context)
{
    (void)context;
    int saved = errno;
    restore_terminal();
    sigaction(sig, &FormerActions[sig], NULL);
    if (!raised_by_fault(sig, info))
        raise(sig); /* blocked in here: delivered as the handler returns */
    errno = saved;
}

/* Ctrl-Z: the terminal goes back as it was for the shell, and the process
 * stops for real (the handler was reset on entry). Once continued, the
 * handler is put back and the terminal quiet again; also when no stop came,
 * as none comes to a process group no shell controls. */
static void stop_on_signal(int sig)
{
    int saved = errno;
    restore_terminal();
    Stopped = 1;
    raise(sig);
    sigaction(SIGTSTP, &StopAction, NULL);
    if (EchoOff)
        tcsetattr(InFd, TCSANOW, &QuietTerminal);
    errno = saved;
}

/* Continued, after our stop or any other: the terminal as the question
 * wants it (a shell may have set its own meanwhile), and after our stop the
 * question's line again, since the shell has written over the screen. */
static void resume_on_signal(int sig)
{
    (void)sig;
    int saved = errno;
    int shown = AskedShown;
    if (EchoOff)
        tcsetattr(InFd, TCSANOW, &QuietTerminal);
    if (Stopped && shown >= 0) {
        ssize_t done = write(OutFd, AskedLine[shown], strlen(AskedLine[shown]));
        (void)done; /* a terminal that takes nothing now is left as it is */
    }
    Stopped = 0;
    errno = saved;
}

/* Every signal whose default ends the process, but those no handler can
 * catch; a signal ignored as the program started stays ignored. */
static void hook_fatal_signal(int sig)
{
    struct sigaction ours;
    if (sigaction(sig, NULL, &FormerActions[sig]) != 0 || FormerActions[sig].sa_handler == SIG_IGN)
        return;
    memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = quit_on_signal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK; /* on a spare stack where one is set: an overflow leaves no other */
    sigfillset(&ours.sa_mask);
    sigaction(sig, &ours, NULL);
}

static void hook_signals(void)
{
    /* Not SIGINT and SIGTERM: they cancel the active window (outcome.cpp),
     * and the run then ends through exit, which gives the terminal back. */
    static const int fatal[] = {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE,  SIGUSR1,
                                SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGSTKFLT, SIGXCPU, SIGXFSZ,
                                SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS};
    static int hooked;
    struct sigaction former, resume;
    if (hooked)
        return; /* once: a second time would take our own handler for the former one */
    hooked = 1;
    for (size_t i = 0; i < sizeof fatal / sizeof fatal[0]; i++)
        hook_fatal_signal(fatal[i]);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        hook_fatal_signal(sig);
    memset(&StopAction, 0, sizeof StopAction);
    StopAction.sa_handler = stop_on_signal;
    StopAction.sa_flags = SA_RESTART | SA_RESETHAND | SA_NODEFER; /* the raise inside takes the default */
    if (sigaction(SIGTSTP, NULL, &former) == 0 && former.sa_handler != SIG_IGN)
        sigaction(SIGTSTP, &StopAction, NULL);
    memset(&resume, 0, sizeof resume);
    resume.sa_handler = resume_on_signal;
    resume.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &resume, NULL);
}

/* At exit, from whichever thread calls it: the terminal back, whatever the
 * writer is doing, and no password question turns echo off after it. */
void face_give_back_terminal(void)
{
    Leaving = 1;
    restore_terminal();
}

/* ---- what the writer thread calls ---- */

static int utf8_locale(void)
{
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (int i = 0; i < 3; i++) {
        const char *v = getenv(names[i]);
        if (v && *v)
            return strstr(v, "UTF-8") || strstr(v, "utf8") || strstr(v, "UTF8") || strstr(v, "utf-8");
    }
    return 0;
}

void face_begin(FILE *out, int in_fd)
{
    const char *term = getenv("TERM");
    memset(&View, 0, sizeof View);
    View.out = out;
    View.colour = !getenv("NO_COLOR") && term && *term && strcmp(term, "dumb") != 0;
    View.utf8 = utf8_locale();
    InFd = in_fd;
    OutFd = fileno(out);
    pthread_mutex_lock(&AskLock);
    Interactive = isatty(in_fd);
    AskWindow = NULL;
    QuestionCount = Current = 0;
    PromptDue = 0;
    pthread_mutex_unlock(&AskLock);
    if (Interactive)
        hook_signals();
}

int face_refresh(void)
{
    int again = -1;
    while (take_shown()) {
        if (Snap.bar >= 0 || (Snap.handle == View.drawn && Snap.seq == View.drawn_seq))
            continue;
        close_line();
        draw_box();
        View.drawn = Snap.handle;
        View.drawn_seq = Snap.seq;
        View.signature = box_signature();
    }
    if (!take_snapshot()) {
        close_line();
        View.drawn = NULL;
        fflush(View.out);
        return -1;
    }
    int fresh = Snap.handle != View.drawn || Snap.seq != View.drawn_seq;
    int asked = Snap.handle == View.asked && Snap.seq == View.asked_seq;
    if (Snap.bar >= 0)
        draw_progress_texts();
    if (fresh && Snap.bar >= 0) {
        close_line();
        restart_estimate(&Snap.controls[Snap.bar], ui_now());
        for (int i = 0; Interactive && i < Snap.count; i++)
            if (Snap.controls[i].push) { /* the window's first button is number 1 */
                char label[LABEL_MAX];
                presenter_plain_label(Snap.controls[i].text, label, sizeof label);
                fprintf(View.out, "(%s: type 1, then Enter)\n", label);
                break;
            }
    }
    if (Snap.bar >= 0) {
        draw_bar_line();
        again = BAR_REDRAW_MS;
    } else if (fresh || box_signature() != View.signature) {
        close_line();
        draw_box();
    }
    if (fresh || Snap.bar < 0)
        View.signature = box_signature();
    View.drawn = Snap.handle;
    View.drawn_seq = Snap.seq;
    pthread_mutex_lock(&AskLock);
    if (fresh || !asked) { /* a window active again is asked again */
        set_questions();
        View.asked = Snap.handle;
        View.asked_seq = Snap.seq;
    }
    if (Interactive && PromptDue && AskWindow == Snap.handle && Snap.bar < 0 && !Snap.answered &&
        Current < QuestionCount)
        prompt();
    PromptDue = 0;
    pthread_mutex_unlock(&AskLock);
    fflush(View.out);
    return again;
}

void face_message(const char *text)
{
    char shown[1024];
    escape_text(text, shown, sizeof shown, 0); /* it may quote what was typed */
    close_line();
    paint("\033[31m");
    fprintf(View.out, "! %s", shown);
    paint("\033[0m");
    put("\n");
    fflush(View.out);
    presenter_poke(REPROMPT_MS);
    pthread_mutex_lock(&AskLock);
    PromptDue = 1;
    pthread_mutex_unlock(&AskLock);
}

void face_finish(void)
{
    close_line();
    paint("\033[0m");
    fflush(View.out);
    pthread_mutex_lock(&AskLock);
    echo(1);
    pthread_mutex_unlock(&AskLock);
}

/* ---- what the reader thread calls ---- */

/* AskLock held: a button by its number or its label, NULL when none. */
static HWND chosen_button(const char *line)
{
    if (ui_all_digits(line)) {
        int n = atoi(line);
        return n >= 1 && n <= ButtonCount ? Buttons[n - 1] : NULL;
    }
    char want[LABEL_MAX];
    presenter_plain_label(line, want, sizeof want);
    for (int i = 0; i < ButtonCount; i++)
        if (_stricmp(want, ButtonLabels[i]) == 0)
            return Buttons[i];
    return NULL;
}

/* AskLock held: takes the answer to a field or list question; 0 when the
 * answer does not fit and the question is asked again. */
static int answer_field(const FaceQuestion *q, const char *line)
{
    if (q->kind == ASK_LIST) {
        if (!*line)
            return 1;
        int n = ui_all_digits(line) ? atoi(line) : 0;
        if (n < 1 || n > q->item_count)
            return 0;
        PostMessageA(q->control, UI_MSG_SELECT, (WPARAM)(n - 1), 0);
        return 1;
    }
    if (*line || q->kind == ASK_SECRET) {
        char *text = strdup(line);
        if (text && !PostMessageA(q->control, UI_MSG_TYPE, 0, (LPARAM)text))
            free(text);
    }
    return 1;
}

/* A script's button number counts as the face draws the buttons. */
static int press_numbered(const char *line)
{
    static FaceWindow copy; /* the reader's */
    int n = atoi(line);
    HWND button = NULL;
    ui_lock();
    int top = presenter_active_window();
    if (top >= 0)
        copy_window(top, &copy);
    ui_unlock();
    for (int i = 0; top >= 0 && i < copy.count && !button; i++)
        if (copy.controls[i].push && --n == 0)
            button = copy.controls[i].handle;
    if (button)
        PostMessageA(button, BM_CLICK, 0, 0);
    return button != NULL;
}

int face_answer(char *line)
{
    pthread_mutex_lock(&AskLock);
    if (!Interactive || !AskWindow || Current >= QuestionCount) {
        pthread_mutex_unlock(&AskLock);
        return !Interactive && ui_all_digits(line) && press_numbered(line);
    }
    const FaceQuestion *q = &Questions[Current];
    AskedShown = -1; /* answered: the person's line follows it */
    if (q->kind == ASK_SECRET)
        echo(1);
    if (q->kind != ASK_BUTTONS) {
        if (answer_field(q, line))
            Current++;
        PromptDue = 1;
        pthread_mutex_unlock(&AskLock);
        presenter_poke(0);
        return 1;
    }
    HWND button = *line ? chosen_button(line) : NULL;
    HWND window = AskWindow;
    PromptDue = 1; /* asked again if the window stays as it was */
    pthread_mutex_unlock(&AskLock);
    if (button)
        PostMessageA(button, BM_CLICK, 0, 0);
    else if (!*line)
        PostMessageA(window, WM_KEYDOWN, VK_RETURN, 0);
    presenter_poke(REPROMPT_MS);
    return button || !*line; /* anything else may be a command */
}
