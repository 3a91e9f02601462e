/* Private to the window files of the Linux platform layer and the terminal
 * presenter: the window and queue records, the one lock that guards them,
 * and the routines the files call across each other. */
#ifndef VEK_UI_INTERNAL_H
#define VEK_UI_INTERNAL_H

#include <pthread.h>
#include "platform.h"

#define UI_MAX_WINDOWS 256
#define UI_MAX_QUEUES 64
#define UI_QUEUE_LEN 1024
#define UI_MAX_TIMERS 64
#define UI_MAX_CLASSES 16
#define UI_TEXT_MAX 2048
#define UI_CLASS_MAX 64
#define UI_COMBO_ITEMS 32
#define UI_COMBO_TEXT 80

/* Messages of our own, in a range the programs never use: what the presenter
 * posts so that typing and choosing happen on the window's own thread. */
#define UI_MSG_TYPE 0xBF01   /* lParam: malloc'd text, freed by whoever takes it */
#define UI_MSG_SELECT 0xBF02 /* wParam: combo index to choose */

enum UiKind {
    UI_DIALOG,
    UI_BUTTON,
    UI_EDIT,
    UI_STATIC,
    UI_COMBOBOX,
    UI_PROGRESS,
    UI_IPADDRESS
};

struct UiWindow {
    int in_use;
    unsigned gen;       /* bumped on reuse, so stale handles stay invalid */
    unsigned order;     /* creation order: the tab order of a dialog's controls */
    int destroying;
    int queue;          /* owning thread's queue */
    int parent;         /* index of the parent dialog, -1 when top-level */
    UiKind kind;
    DLGPROC dlgproc;    /* UI_DIALOG */
    DWORD style, exstyle;
    int id;
    int template_id;    /* 0 when not made from a numbered template */
    int visible;
    int ever_shown;
    unsigned shown_seq;
    RECT rect;          /* top-level: screen; child: within the parent's client area */
    char text[UI_TEXT_MAX];
    int icon_id;        /* STATIC with SS_ICON: the icon's resource id */
    /* dialogs */
    int is_msgbox;
    int modal_running;
    int answered;       /* the command line's answers were posted to it */
    int ended;
    INT_PTR result;
    int focus;          /* index of the focused control, -1 none */
    int default_id;     /* the template's default push button, 0 none */
    /* combo box */
    char items[UI_COMBO_ITEMS][UI_COMBO_TEXT];
    int item_count;
    int cur_sel;
    /* progress bar */
    int lo, hi, pos;
    int shown_bucket;   /* presenter: last tenth printed */
    int shown_pos;
    DWORD shown_time;
    /* IP-address field: -1 for a blank field */
    int octets[4];
};

struct UiSent;

struct UiQueue {
    int in_use;
    int cond_ready;
    pthread_cond_t cond;
    MSG posted[UI_QUEUE_LEN];
    int posted_count;
    UiSent *sent_head;
    UiSent *sent_tail;
    int focus;          /* window index with this thread's keyboard focus, -1 none */
};

/* A message sent across threads; lives on the sender's stack until done. */
struct UiSent {
    HWND wnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    int done;
    int sender;         /* sender's queue, woken when done */
    UiSent *next;
};

struct UiTimer {
    int in_use;
    HWND wnd;
    int queue;
    UINT_PTR id;
    UINT period;
    DWORD due;
    TIMERPROC proc;
};

extern pthread_mutex_t UiLock;
extern pthread_cond_t UiShownCond; /* broadcast whenever a top-level window is shown */
extern UiWindow UiWindows[UI_MAX_WINDOWS];
extern UiQueue UiQueues[UI_MAX_QUEUES];

void ui_lock(void);
void ui_unlock(void);
DWORD ui_now(void);                       /* monotonic milliseconds */
void ui_deadline(struct timespec *ts, DWORD ms); /* CLOCK_MONOTONIC time ms from now */

/* Lock held for all of these. */
UiWindow *ui_window(HWND wnd);             /* NULL for a stale or foreign handle */
int ui_index(HWND wnd);                    /* -1 when invalid */
HWND ui_handle(int index);
int ui_top_level(int index);               /* the dialog a control belongs to */
int ui_is_within(int index, int ancestor); /* the window itself or one of its controls */
int ui_current_queue(int create);          /* calling thread's queue, -1 when none */
void ui_wake_queue(int queue);
int ui_queue_of(HWND wnd);                 /* -1 when invalid */
int ui_child_by_id(int dlg, int id);
void ui_bring_to_front(int index);       /* lock held: the window becomes the active one */
int ui_set_focus_locked(int index);        /* returns the thread's previous focus */
int ui_alloc_window_locked(int queue, int parent, UiKind kind); /* -1 when the table is full */
int ui_next_child(int dlg, int after);     /* controls in creation order; after -1: the first */

/* Child rectangles are kept within the parent's client area, which starts
 * below the caption and inside the frame. */
#define UI_FRAME_X 3
#define UI_FRAME_Y 22
void ui_copy_text(char *dst, int cap, const char *src);

/* Lock not held. */
LRESULT ui_call_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ui_control_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ui_dialog_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
int ui_take_message(MSG *msg, HWND filter, UINT first, UINT last, UINT remove, int wait, int dialog);
void ui_drop_message(const MSG *msg);      /* frees what an unhandled message owns */

/* Control state helpers (lock held). */
void ui_control_init(UiWindow *w);
int ui_control_text(const UiWindow *w, char *buf, int cap); /* what WM_GETTEXT gives */
int ui_is_push_button(const UiWindow *w);
const char *ui_kind_name(const UiWindow *w);

/* Presenter notes, called with the lock held; no-ops when it is not running. */
void presenter_shown(int index);
void presenter_hidden(int index);
void presenter_closed(int index);
void presenter_text(int index);
void presenter_combo(int index);
void presenter_progress(int index, int force);
void presenter_focus(int top, int index);
int presenter_modal_waiting(int index);    /* a modal loop begins; 1: close it at once */

/* Lock not held. */
void presenter_start(int in_fd, FILE *out, int face); /* face 1: the person face, 0: events */
void presenter_stop(void);
void presenter_auto_close(HWND dlg);       /* the close box, or OK of a message box */
void presenter_command(char *line);        /* a script command, as if read */
void presenter_poke(int delay_ms);         /* person face: look at the windows again then */
int presenter_active_window(void);         /* lock held: where commands act, -1 none */
void presenter_plain_label(const char *src, char *out, int cap); /* without '&', trailing spaces */
int ui_all_digits(const char *s);          /* a non-empty run of digits: a button's number */
int presenter_escape_byte(unsigned char c, char *out); /* a control byte's \xHH (out: 5 bytes), 0: none */
void answers_escape_text(const char *text, char *out, int cap, int upToEquals); /* for stderr */
int ui_start_detached(void *(*routine)(void *)); /* a thread nobody joins; 1 when it runs */

/* The person face (face.cpp), the presenter's other way of showing the
 * windows: boxes, numbered buttons, questions, progress drawn in place.
 * The writer thread calls all but face_answer, which the reader calls. */
void face_begin(FILE *out, int in_fd);
void face_window_shown(int index);         /* UiLock held: a copy to draw later */
int face_refresh(void);                    /* ms to let changes wait (a bar's pace), 0 or less: none */
void face_message(const char *text);       /* a line for the person, between windows */
void face_finish(void);                    /* the process ends: close the line, restore the terminal */
void face_give_back_terminal(void);        /* any thread, at exit: the terminal as it was found */
int face_answer(char *line);               /* 1 when the line answered the face's question */

/* The command line's answers (answers.cpp), read by main before any window. */
void answers_set_program(const char *name);
int answers_take_option(int argc, char **argv, int *i); /* 1 taken, 0 not ours, -1 refused (said) */
int answers_check(int has_recovery);       /* 1 to run, 0 refused (said) */
void answers_feed(HWND dlg);               /* lock not held: a modal window opens; its answers posted */
int answers_missing(HWND dlg);             /* input ended, no script: status 3, or 1 close it, 0 leave it */

/* How the run ends (outcome.cpp): what the windows showed, and the status. */
void outcome_note_box(const char *caption, const char *text);
void outcome_note_shown(int is_msgbox, int template_id); /* UiLock may be held */
void outcome_note_screen_end(INT_PTR result);
void outcome_note_user_stop(void);         /* Cancel, Escape or the close box came from input */
int outcome_status(void);                  /* 0 success, 1 failure, 2 stopped by the user */
void outcome_catch_stop_signals(void);     /* main, before any thread: SIGINT, SIGTERM close windows */

#endif
