/* Windows, per-thread message queues, sent and posted messages, timers,
 * focus, texts and placement: the window half of our Win32 user layer.
 * Dialog templates and modal loops are in ui_dialog.cpp, controls in
 * ui_controls.cpp. */
#include "ui_internal.h"
#include <time.h>
#include <errno.h>

/* Everything here is plain data with static initialisers, so that exit()
 * from any thread finds nothing to destruct while others still run. */
pthread_mutex_t UiLock = PTHREAD_MUTEX_INITIALIZER;
// Broadcast in ShowWindow with UiLock held, each time a top-level window goes from hidden to
// shown.
pthread_cond_t UiShownCond = PTHREAD_COND_INITIALIZER;
UiWindow UiWindows[UI_MAX_WINDOWS];
UiQueue UiQueues[UI_MAX_QUEUES];
static UiTimer Timers[UI_MAX_TIMERS];
// Grows by one for each record handed out, so a larger order means a later creation; ui_next_child
// walks a dialog's controls by it.
static unsigned CreationOrder;
// Holds the calling thread's queue index plus one, so the empty value reads as -1 (no queue); its
// destructor release_queue runs when the thread ends.
static pthread_key_t QueueKey;
static pthread_once_t QueueKeyOnce = PTHREAD_ONCE_INIT;
// Each show or bring-to-front stamps the next value into shown_seq, so the highest shown_seq marks
// the most recently shown window.
static unsigned ShowSequence;

/* Lock held. As a click on a window that another one covers: it is now the
 * most recently shown, so commands act on it. */
void ui_bring_to_front(int index)
{
    UiWindows[index].shown_seq = ++ShowSequence;
}

void ui_lock(void) { pthread_mutex_lock(&UiLock); }
void ui_unlock(void) { pthread_mutex_unlock(&UiLock); }

DWORD ui_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds kept in 32 bits, so the value wraps; the timer code compares with a signed
    // difference, never with a plain less-than.
    return (DWORD)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void ui_deadline(struct timespec *ts, DWORD ms)
{
    clock_gettime(CLOCK_MONOTONIC, ts);
    // ms % 1000 adds under 1e9 nanoseconds to a field already under 1e9, so one carry is enough.
    // Example: tv_nsec 700000000 and ms 1500 give one second, then 1200000000 ns, which carries to
    // one more second and 200000000 ns.
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec++;
        ts->tv_nsec -= 1000000000L;
    }
}

void ui_copy_text(char *dst, int cap, const char *src)
{
    if (cap <= 0)
        return;
    // snprintf cuts the text to cap-1 bytes and always ends it with a zero; a NULL source gives an
    // empty string.
    snprintf(dst, (size_t)cap, "%s", src ? src : "");
}

/* ---- handles ----
 * A handle is the record's index plus one in the low 16 bits and the
 * record's generation above, so a destroyed window's handle never names
 * the next window that reuses the record. */
HWND ui_handle(int index)
{
    if (index < 0 || index >= UI_MAX_WINDOWS || !UiWindows[index].in_use)
        return NULL;
    // Example: record 4 with generation 3 gives 0x30005. The plus one keeps every valid handle
    // nonzero, so NULL never names record 0.
    return (HWND)(uintptr_t)(((uintptr_t)UiWindows[index].gen << 16) | (uintptr_t)(index + 1));
}

int ui_index(HWND wnd)
{
    uintptr_t v = (uintptr_t)wnd;
    // NULL and any handle with zero low bits give -1 here.
    int index = (int)(v & 0xffff) - 1;
    if (index < 0 || index >= UI_MAX_WINDOWS)
        return -1;
    const UiWindow *w = &UiWindows[index];
    // A record that was freed and reused has a larger gen, so an old handle to it fails this test.
    if (!w->in_use || w->gen != (unsigned)(v >> 16))
        return -1;
    return index;
}

UiWindow *ui_window(HWND wnd)
{
    int index = ui_index(wnd);
    return index < 0 ? NULL : &UiWindows[index];
}

int ui_top_level(int index)
{
    // Follows parent links up to a window with no parent; -1 stays -1.
    while (index >= 0 && UiWindows[index].parent >= 0)
        index = UiWindows[index].parent;
    return index;
}

int ui_is_within(int index, int ancestor)
{
    // The window counts as within itself, so filtering by a dialog admits the dialog and all its
    // controls.
    for (; index >= 0; index = UiWindows[index].parent)
        if (index == ancestor)
            return 1;
    return 0;
}

int ui_child_by_id(int dlg, int id)
{
    // Scans in table order, so with duplicate ids the lowest record wins, not the first created;
    // controls being destroyed are skipped.
    for (int i = 0; i < UI_MAX_WINDOWS; i++)
        if (UiWindows[i].in_use && !UiWindows[i].destroying && UiWindows[i].parent == dlg &&
            UiWindows[i].id == id)
            return i;
    return -1;
}

int ui_alloc_window_locked(int queue, int parent, UiKind kind)
{
    for (int i = 0; i < UI_MAX_WINDOWS; i++) {
        UiWindow *w = &UiWindows[i];
        if (w->in_use)
            continue;
        // gen is saved across the memset so handles given out before the record was freed stay
        // stale; a record never used starts at generation 1.
        unsigned gen = w->gen ? w->gen : 1;
        memset(w, 0, sizeof *w);
        w->gen = gen;
        w->in_use = 1;
        w->order = ++CreationOrder;
        w->queue = queue;
        w->parent = parent;
        w->kind = kind;
        // Set to -1 because the memset left 0, which would name record 0 and item 0.
        w->focus = -1;
        w->cur_sel = -1;
        return i;
    }
    return -1;
}

int ui_next_child(int dlg, int after)
{
    // Finds the smallest order greater than that of after. Example: controls with orders 5, 7 and
    // 9; after the one with 7 it returns the one with 9, and after the last it returns -1.
    unsigned from = after >= 0 ? UiWindows[after].order : 0;
    int best = -1;
    for (int i = 0; i < UI_MAX_WINDOWS; i++) {
        const UiWindow *w = &UiWindows[i];
        if (!w->in_use || w->destroying || w->parent != dlg || w->order <= from)
            continue;
        if (best < 0 || w->order < UiWindows[best].order)
            best = i;
    }
    return best;
}

int ui_queue_of(HWND wnd)
{
    UiWindow *w = ui_window(wnd);
    return w ? w->queue : -1;
}

/* ---- queues: one per thread that owns windows, sends or waits ---- */

static void complete_sent_locked(UiSent *s, LRESULT result)
{
    // The record lives on the sender's stack; done is set under the lock, and the sender leaves
    // its wait loop only after it sees done.
    s->result = result;
    s->done = 1;
    ui_wake_queue(s->sender);
}

static void destroy_window_silently_locked(int index);

/* A thread that ends takes its windows with it; whoever waits on one of its
 * sent messages gets 0 back instead of waiting for ever. */
static void release_queue(void *value)
{
    // The stored value is the index plus one; a thread that never made a queue has no value, and
    // then this destructor is not called.
    int q = (int)(intptr_t)value - 1;
    if (q < 0 || q >= UI_MAX_QUEUES)
        return;
    ui_lock();
    // Only top-level windows are listed here; destroy_window_silently_locked takes their controls
    // along.
    for (int i = 0; i < UI_MAX_WINDOWS; i++)
        if (UiWindows[i].in_use && UiWindows[i].queue == q && UiWindows[i].parent < 0)
            destroy_window_silently_locked(i);
    UiQueue *queue = &UiQueues[q];
    while (queue->sent_head) {
        UiSent *s = queue->sent_head;
        queue->sent_head = s->next;
        complete_sent_locked(s, 0);
    }
    queue->sent_tail = NULL;
    // Dropping posted messages frees the text of any UI_MSG_TYPE still waiting.
    for (int i = 0; i < queue->posted_count; i++)
        ui_drop_message(&queue->posted[i]);
    queue->posted_count = 0;
    for (int i = 0; i < UI_MAX_TIMERS; i++)
        if (Timers[i].in_use && Timers[i].queue == q)
            Timers[i].in_use = 0;
    // cond_ready stays set, so the next thread that takes this slot reuses the condition without
    // initialising it again.
    queue->in_use = 0;
    ui_unlock();
}

static void make_queue_key(void) { pthread_key_create(&QueueKey, release_queue); }

int ui_current_queue(int create)
{
    // pthread_once creates the key exactly once, whichever thread first asks.
    pthread_once(&QueueKeyOnce, make_queue_key);
    int q = (int)(intptr_t)pthread_getspecific(QueueKey) - 1;
    if (q >= 0 || !create)
        return q;
    for (int i = 0; i < UI_MAX_QUEUES; i++) {
        UiQueue *queue = &UiQueues[i];
        if (queue->in_use)
            continue;
        // The condition waits against CLOCK_MONOTONIC, the clock ui_deadline reads, so timed waits
        // end at the intended time.
        if (!queue->cond_ready) {
            pthread_condattr_t attr;
            pthread_condattr_init(&attr);
            pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            pthread_cond_init(&queue->cond, &attr);
            pthread_condattr_destroy(&attr);
            queue->cond_ready = 1;
        }
        queue->in_use = 1;
        queue->posted_count = 0;
        queue->sent_head = queue->sent_tail = NULL;
        queue->focus = -1;
        pthread_setspecific(QueueKey, (void *)(intptr_t)(i + 1));
        return i;
    }
    // With all queues taken the thread gets none: sends from it return 0 and ui_take_message
    // returns 0.
    return -1;
}

void ui_wake_queue(int queue)
{
    // Broadcast, as the owner waiting for messages and senders waiting for replies may all sleep
    // on the same condition.
    if (queue >= 0 && queue < UI_MAX_QUEUES && UiQueues[queue].in_use)
        pthread_cond_broadcast(&UiQueues[queue].cond);
}

static int post_locked(int q, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (q < 0)
        return 0;
    UiQueue *queue = &UiQueues[q];
    // On a full queue nothing is stored and nothing is freed, so text in a UI_MSG_TYPE message
    // stays with the caller, who sees FALSE.
    if (queue->posted_count >= UI_QUEUE_LEN)
        return 0;
    MSG *m = &queue->posted[queue->posted_count++];
    m->hwnd = wnd;
    m->message = msg;
    m->wParam = wParam;
    m->lParam = lParam;
    m->time = ui_now();
    m->pt.x = m->pt.y = 0;
    ui_wake_queue(q);
    return 1;
}

void ui_drop_message(const MSG *msg)
{
    // UI_MSG_TYPE is the one message kind that owns memory.
    if (msg->message == UI_MSG_TYPE)
        free((void *)msg->lParam);
}

/* Takes every message that was sent to this thread's windows from other
 * threads and runs it here, as Windows does inside its message calls. */
static void serve_sent_messages(int q)
{
    // The head is unlinked before the lock is dropped, so no other thread runs the same send; the
    // lock is free during the call so the procedure can send, post or take the lock itself.
    ui_lock();
    for (;;) {
        UiQueue *queue = &UiQueues[q];
        UiSent *s = queue->sent_head;
        if (!s)
            break;
        queue->sent_head = s->next;
        if (!queue->sent_head)
            queue->sent_tail = NULL;
        ui_unlock();
        LRESULT result = ui_call_proc(s->wnd, s->msg, s->wParam, s->lParam);
        ui_lock();
        complete_sent_locked(s, result);
    }
    ui_unlock();
}

static int filter_matches(const MSG *m, HWND filter, UINT first, UINT last)
{
    // first and last both 0 admit every message, as PeekMessage defines.
    if (first || last) {
        if (m->message < first || m->message > last)
            return 0;
    }
    if (!filter)
        return 1;
    int want = ui_index(filter);
    int got = ui_index(m->hwnd);
    // A stale handle on either side fails the match rather than admitting the message.
    return want >= 0 && got >= 0 && ui_is_within(got, want);
}

/* A due timer of this thread that the filter admits, as a WM_TIMER. */
static int take_timer_locked(int q, MSG *msg, HWND filter, UINT first, UINT last, UINT remove, DWORD now)
{
    // Returns the first due timer in table order, not the most overdue one.
    for (int i = 0; i < UI_MAX_TIMERS; i++) {
        UiTimer *t = &Timers[i];
        // The signed difference survives ui_now wrapping. Example: due 0xFFFFFFF0 and now 0x10
        // give 0x20, positive, so the timer is due.
        if (!t->in_use || t->queue != q || (int32_t)(now - t->due) < 0)
            continue;
        MSG m;
        m.hwnd = t->wnd;
        m.message = WM_TIMER;
        m.wParam = t->id;
        // lParam carries the callback, so DispatchMessageA calls it instead of the window
        // procedure.
        m.lParam = (LPARAM)t->proc;
        m.time = now;
        m.pt.x = m.pt.y = 0;
        if (!filter_matches(&m, filter, first, last))
            continue;
        // The next due time counts from now, so a late timer fires once, not in a burst; without
        // PM_REMOVE it stays due and the next peek returns it again.
        if (remove & PM_REMOVE)
            t->due = now + t->period;
        *msg = m;
        return 1;
    }
    return 0;
}

static DWORD next_timer_wait_locked(int q, DWORD now, DWORD limit)
{
    // limit caps the wait, and an overdue timer makes it 0. Example: timers due in 250 and 900 ms
    // with limit 1000 give 250.
    DWORD wait = limit;
    for (int i = 0; i < UI_MAX_TIMERS; i++) {
        const UiTimer *t = &Timers[i];
        if (!t->in_use || t->queue != q)
            continue;
        int32_t left = (int32_t)(t->due - now);
        DWORD d = left <= 0 ? 0 : (DWORD)left;
        if (d < wait)
            wait = d;
    }
    return wait;
}

/* The heart of PeekMessageA and the modal loops: sent messages
 * first, then posted ones in order, then due timers. With wait set, blocks
 * until something arrives; `dialog` (a window index, or -1) also ends the
 * wait when that dialog has been ended or destroyed. Returns 1 with a
 * message, 0 without. */
int ui_take_message(MSG *msg, HWND filter, UINT first, UINT last, UINT remove, int wait, int dialog)
{
    ui_lock();
    // The calling thread gets its queue on first use here, so any thread that peeks or runs a
    // modal loop has one.
    int q = ui_current_queue(1);
    ui_unlock();
    if (q < 0)
        return 0;
    for (;;) {
        // Sent messages run before any posted one, with the lock not held.
        serve_sent_messages(q);
        ui_lock();
        UiQueue *queue = &UiQueues[q];
        // The first posted message that passes the filter, in posting order; messages that fail it
        // stay where they are.
        for (int i = 0; i < queue->posted_count; i++) {
            if (!filter_matches(&queue->posted[i], filter, first, last))
                continue;
            *msg = queue->posted[i];
            if (remove & PM_REMOVE) {
                // memmove closes the gap and keeps the remaining messages in order.
                memmove(&queue->posted[i], &queue->posted[i + 1],
                        sizeof queue->posted[0] * (size_t)(queue->posted_count - i - 1));
                queue->posted_count--;
            }
            ui_unlock();
            return 1;
        }
        DWORD now = ui_now();
        if (take_timer_locked(q, msg, filter, first, last, remove, now)) {
            ui_unlock();
            return 1;
        }
        // Checked only after queued messages and timers, so those are still handed out before the
        // loop ends.
        if (dialog >= 0 && (!UiWindows[dialog].in_use || UiWindows[dialog].ended)) {
            ui_unlock();
            return 0;
        }
        // A send that arrived after serve_sent_messages must not wait out a sleep, so the loop
        // goes round again at once.
        if (!wait || queue->sent_head) {
            ui_unlock();
            if (!wait)
                return 0;
            continue;
        }
        struct timespec until;
        // Sleeps until the next timer or at most one second; a timeout or spurious wakeup just
        // goes round the loop.
        ui_deadline(&until, next_timer_wait_locked(q, now, 1000));
        // The wait releases UiLock while asleep and holds it again on return.
        pthread_cond_timedwait(&queue->cond, &UiLock, &until);
        ui_unlock();
    }
}

/* ---- calling procedures ---- */

LRESULT ui_call_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ui_lock();
    UiWindow *w = ui_window(wnd);
    if (!w) {
        ui_unlock();
        return 0;
    }
    // The kind is read under the lock, and the lock is released before the call because the
    // procedures take it themselves.
    UiKind kind = w->kind;
    ui_unlock();
    if (kind == UI_DIALOG)
        return ui_dialog_proc(wnd, msg, wParam, lParam);
    return ui_control_proc(wnd, msg, wParam, lParam);
}

LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ui_lock();
    int target = ui_queue_of(wnd);
    if (target < 0) {
        ui_unlock();
        return 0;
    }
    // Checked without creating a queue; on the owning thread the procedure runs at once, with no
    // queueing.
    int self = ui_current_queue(0);
    if (self == target) {
        ui_unlock();
        return ui_call_proc(wnd, msg, wParam, lParam);
    }
    // The sender needs a queue of its own to sleep on and to be woken through.
    self = ui_current_queue(1);
    if (self < 0) {
        ui_unlock();
        return 0;
    }
    // Safe on the stack only because this function does not return until complete_sent_locked has
    // set done under the lock.
    UiSent s;
    s.wnd = wnd;
    s.msg = msg;
    s.wParam = wParam;
    s.lParam = lParam;
    s.result = 0;
    s.done = 0;
    s.sender = self;
    s.next = NULL;
    UiQueue *queue = &UiQueues[target];
    if (queue->sent_tail)
        queue->sent_tail->next = &s;
    else
        queue->sent_head = &s;
    queue->sent_tail = &s;
    ui_wake_queue(target);
    /* While waiting, this thread still answers what others send it, so two
     * threads sending to each other do not lock up. */
    while (!s.done) {
        if (UiQueues[self].sent_head) {
            ui_unlock();
            serve_sent_messages(self);
            ui_lock();
            continue;
        }
        // Woken by complete_sent_locked through the sender's queue, or by a new send to this
        // thread, which the loop serves first.
        pthread_cond_wait(&UiQueues[self].cond, &UiLock);
    }
    ui_unlock();
    return s.result;
}

BOOL PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ui_lock();
    // A NULL window posts to the calling thread's own queue, creating it if needed; a stale window
    // gives -1 and FALSE.
    int q = wnd ? ui_queue_of(wnd) : ui_current_queue(1);
    int ok = post_locked(q, wnd, msg, wParam, lParam);
    ui_unlock();
    return ok;
}

LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(dlg, id);
    return item ? SendMessageA(item, msg, wParam, lParam) : 0;
}

BOOL PeekMessageA(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove)
{
    return ui_take_message(msg, wnd, first, last, remove, 0, -1);
}

/* Keys reach controls as WM_KEYDOWN alone; no control here wants WM_CHAR. */
BOOL TranslateMessage(const MSG *msg)
{
    // Nonzero for WM_KEYDOWN, as Windows reports, but nothing extra is queued.
    return msg && msg->message == WM_KEYDOWN;
}

LRESULT DispatchMessageA(const MSG *msg)
{
    if (!msg)
        return 0;
    // The callback gets the message time as its last argument, as a Windows TIMERPROC gets the
    // tick count.
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc = (TIMERPROC)msg->lParam;
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    // Messages with no window, or whose window is gone or being destroyed, are dropped so that
    // owned text is freed.
    if (!msg->hwnd) {
        ui_drop_message(msg);
        return 0;
    }
    if (!IsWindow(msg->hwnd)) {
        ui_drop_message(msg);
        return 0;
    }
    return ui_call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

/* ---- destruction ---- */

/* Removes a window and its controls from every table: its timers, its
 * queued messages, the sends waiting on it. No procedure is called. */
static void destroy_window_silently_locked(int index)
{
    // Controls go first, depth first, each purged of its own timers, messages and sends.
    for (int i = 0; i < UI_MAX_WINDOWS; i++)
        if (UiWindows[i].in_use && i != index && UiWindows[i].parent == index)
            destroy_window_silently_locked(i);
    UiWindow *w = &UiWindows[index];
    // The handle is computed while in_use is still set; after that ui_handle would return NULL.
    HWND wnd = ui_handle(index);
    for (int i = 0; i < UI_MAX_TIMERS; i++)
        if (Timers[i].in_use && Timers[i].wnd == wnd)
            Timers[i].in_use = 0;
    // Only the owning thread's queue is purged; a posted message for this window that sits
    // elsewhere is later dropped by DispatchMessageA's IsWindow check.
    UiQueue *queue = &UiQueues[w->queue];
    int kept = 0;
    for (int i = 0; i < queue->posted_count; i++) {
        if (queue->posted[i].hwnd == wnd)
            ui_drop_message(&queue->posted[i]);
        else
            queue->posted[kept++] = queue->posted[i];
    }
    queue->posted_count = kept;
    // Rebuilds the sent list, completing sends for this window with 0, and resets sent_tail to the
    // last kept record.
    UiSent **link = &queue->sent_head;
    queue->sent_tail = NULL;
    while (*link) {
        UiSent *s = *link;
        if (s->wnd == wnd) {
            *link = s->next;
            complete_sent_locked(s, 0);
        } else {
            queue->sent_tail = s;
            link = &s->next;
        }
    }
    for (int q = 0; q < UI_MAX_QUEUES; q++)
        if (UiQueues[q].in_use && UiQueues[q].focus == index)
            UiQueues[q].focus = -1;
    int top = ui_top_level(index);
    if (UiWindows[top].focus == index)
        UiWindows[top].focus = -1;
    // The presenter hears only of top-level windows it was shown.
    if (w->parent < 0 && w->ever_shown)
        presenter_closed(index);
    w->in_use = 0;
    // The new generation makes every handle to this record stale.
    w->gen++;
    // Wakes the owner so a modal loop waiting on this dialog sees it is gone.
    ui_wake_queue(w->queue);
}

BOOL DestroyWindow(HWND wnd)
{
    ui_lock();
    UiWindow *w = ui_window(wnd);
    // Only the owning thread may destroy; a second DestroyWindow, say from inside WM_DESTROY, sees
    // destroying and returns FALSE.
    if (!w || w->destroying || w->queue != ui_current_queue(0)) {
        ui_unlock();
        return FALSE;
    }
    int index = ui_index(wnd);
    w->destroying = 1;
    if (w->visible && w->parent < 0) {
        w->visible = 0;
        presenter_hidden(index);
    }
    ui_unlock();
    /* The procedure hears WM_DESTROY while its controls still exist. */
    ui_call_proc(wnd, WM_DESTROY, 0, 0);
    ui_lock();
    // The lock was free during WM_DESTROY, so the handle is checked again; if the record was
    // already freed nothing more is done.
    if (ui_index(wnd) == index)
        destroy_window_silently_locked(index);
    ui_unlock();
    return TRUE;
}

/* ---- state queries and simple setters ---- */

BOOL IsWindow(HWND wnd)
{
    ui_lock();
    UiWindow *w = ui_window(wnd);
    // A window being destroyed already counts as gone.
    BOOL ok = w && !w->destroying;
    ui_unlock();
    return ok;
}

BOOL ShowWindow(HWND wnd, int cmd)
{
    ui_lock();
    UiWindow *w = ui_window(wnd);
    if (!w) {
        ui_unlock();
        return FALSE;
    }
    int index = ui_index(wnd);
    // Returns the earlier visibility, as ShowWindow does on Windows.
    BOOL was = w->visible;
    int show = cmd != SW_HIDE;
    if (show && !was) {
        w->visible = 1;
        if (w->parent < 0) {
            w->ever_shown = 1;
            w->shown_seq = ++ShowSequence;
            // The thread's focus returns to the control the dialog remembered, -1 when none.
            UiQueues[w->queue].focus = w->focus;
            outcome_note_shown(w->is_msgbox, w->template_id);
            presenter_shown(index);
            // Wakes every thread waiting on UiShownCond for a window to appear.
            pthread_cond_broadcast(&UiShownCond);
        }
    } else if (!show && was) {
        w->visible = 0;
        if (w->parent < 0)
            presenter_hidden(index);
    }
    ui_unlock();
    return was;
}

HWND GetDlgItem(HWND dlg, int id)
{
    ui_lock();
    int index = ui_index(dlg);
    // An unknown id gives -1, which ui_handle turns into NULL.
    HWND item = index < 0 ? NULL : ui_handle(ui_child_by_id(index, id));
    ui_unlock();
    return item;
}

int GetDlgCtrlID(HWND wnd)
{
    ui_lock();
    UiWindow *w = ui_window(wnd);
    // Top-level windows report 0.
    int id = w && w->parent >= 0 ? w->id : 0;
    ui_unlock();
    return id;
}

/* Focus belongs to a thread; a dialog remembers which of its controls had
 * it, so showing the dialog again gives it back. */
int ui_set_focus_locked(int index)
{
    UiWindow *w = &UiWindows[index];
    int q = w->queue;
    int previous = UiQueues[q].focus;
    int top = ui_top_level(index);
    UiWindows[top].focus = index;
    UiQueues[q].focus = index;
    // The presenter hears only of real changes, and only for a visible dialog.
    if (previous != index && UiWindows[top].visible)
        presenter_focus(top, index);
    return previous;
}

HWND SetFocus(HWND wnd)
{
    ui_lock();
    int self = ui_current_queue(1);
    // The calling thread's focus; when the window belongs to another thread, the result is that
    // thread's earlier focus instead.
    HWND previous = self >= 0 ? ui_handle(UiQueues[self].focus) : NULL;
    int index = ui_index(wnd);
    if (index >= 0 && !UiWindows[index].destroying) {
        int prev = ui_set_focus_locked(index);
        if (UiWindows[index].queue != self)
            previous = ui_handle(prev);
    }
    ui_unlock();
    return previous;
}

HWND GetFocus(void)
{
    ui_lock();
    int self = ui_current_queue(0);
    HWND focus = self >= 0 ? ui_handle(UiQueues[self].focus) : NULL;
    ui_unlock();
    return focus;
}

BOOL SetWindowTextA(HWND wnd, LPCSTR text)
{
    if (!IsWindow(wnd))
        return FALSE;
    // A nonzero WM_SETTEXT result means success; IsWindow first makes a dying window return FALSE
    // without a send.
    return SendMessageA(wnd, WM_SETTEXT, 0, (LPARAM)(text ? text : "")) != 0;
}

int GetWindowTextA(HWND wnd, LPSTR buf, int cap)
{
    if (!buf || cap <= 0)
        return 0;
    // Cleared first because a stale handle makes SendMessageA return 0 without writing.
    buf[0] = '\0';
    return (int)SendMessageA(wnd, WM_GETTEXT, (WPARAM)cap, (LPARAM)buf);
}

BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text)
{
    HWND item = GetDlgItem(dlg, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int cap)
{
    HWND item = GetDlgItem(dlg, id);
    if (!item) {
        if (buf && cap > 0)
            buf[0] = '\0';
        return 0;
    }
    return (UINT)GetWindowTextA(item, buf, cap);
}

/* ---- placement ---- */

BOOL GetWindowRect(HWND wnd, LPRECT rect)
{
    ui_lock();
    int index = ui_index(wnd);
    if (index < 0 || !rect) {
        ui_unlock();
        return FALSE;
    }
    RECT r = UiWindows[index].rect;
    // Each parent adds its corner plus the frame offsets. Example: parent at (100,50) and child at
    // (10,10) give (113,82) on the screen.
    for (int p = UiWindows[index].parent; p >= 0; p = UiWindows[p].parent) {
        LONG dx = UiWindows[p].rect.left + UI_FRAME_X;
        LONG dy = UiWindows[p].rect.top + UI_FRAME_Y;
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
    *rect = r;
    ui_unlock();
    return TRUE;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN:
        // A fixed screen size, 1024 by 768.
        return 1024;
    case SM_CYSCREEN:
        return 768;
    }
    return 0;
}

BOOL SetWindowPos(HWND wnd, HWND after, int x, int y, int cx, int cy, UINT flags)
{
    (void)after;
    ui_lock();
    UiWindow *w = ui_window(wnd);
    if (!w) {
        ui_unlock();
        return FALSE;
    }
    // The size is kept with SWP_NOSIZE, and right and bottom are recomputed after any move; the
    // z-order argument is ignored.
    LONG width = w->rect.right - w->rect.left;
    LONG height = w->rect.bottom - w->rect.top;
    if (!(flags & SWP_NOSIZE)) {
        width = cx;
        height = cy;
    }
    if (!(flags & SWP_NOMOVE)) {
        w->rect.left = x;
        w->rect.top = y;
    }
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
    ui_unlock();
    return TRUE;
}

HWND FindWindowA(LPCSTR className, LPCSTR title)
{
    ui_lock();
    HWND found = NULL;
    for (int i = 0; i < UI_MAX_WINDOWS && !found; i++) {
        const UiWindow *w = &UiWindows[i];
        if (!w->in_use || w->destroying || w->parent >= 0)
            continue;
        // A class name other than "#32770" skips dialogs, and an atom matches any kind; the title
        // must match exactly, case included. The first match in table order wins.
        if (className && !IS_INTRESOURCE(className) && strcmp(className, "#32770") != 0 && w->kind == UI_DIALOG)
            continue;
        if (title && strcmp(title, w->text) != 0)
            continue;
        found = ui_handle(i);
    }
    ui_unlock();
    return found;
}

/* ---- timers ---- */

/* A window's timer; the programs make no thread timers (wnd NULL), which
 * fail here as a timer for a window that does not exist. */
UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT ms, TIMERPROC proc)
{
    if (ms < 10)
        ms = 10; /* the shortest period Windows keeps */
    ui_lock();
    int q = ui_queue_of(wnd);
    if (q < 0) {
        ui_unlock();
        return 0;
    }
    UiTimer *slot = NULL;
    // The same window and id reuse the existing slot, so setting a timer again reschedules it
    // rather than adding one.
    for (int i = 0; i < UI_MAX_TIMERS && !slot; i++)
        if (Timers[i].in_use && Timers[i].wnd == wnd && Timers[i].id == id)
            slot = &Timers[i];
    for (int i = 0; i < UI_MAX_TIMERS && !slot; i++)
        if (!Timers[i].in_use)
            slot = &Timers[i];
    if (!slot) {
        ui_unlock();
        return 0;
    }
    slot->in_use = 1;
    slot->wnd = wnd;
    slot->queue = q;
    slot->id = id;
    slot->period = ms;
    slot->due = ui_now() + ms;
    slot->proc = proc;
    /* The owner may be asleep in a long wait computed before this timer. */
    ui_wake_queue(q);
    ui_unlock();
    return id ? id : 1;
}

BOOL KillTimer(HWND wnd, UINT_PTR id)
{
    ui_lock();
    BOOL found = FALSE;
    // SetTimer reuses the slot for the same window and id, so at most one entry matches.
    for (int i = 0; i < UI_MAX_TIMERS; i++)
        if (Timers[i].in_use && Timers[i].wnd == wnd && Timers[i].id == id) {
            Timers[i].in_use = 0;
            found = TRUE;
        }
    ui_unlock();
    return found;
}
