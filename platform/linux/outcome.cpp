/* How a Linux run ends: the exit status tells the outcome, read from what
 * the windows showed, and SIGINT and SIGTERM cancel the active window as
 * its close box does. The Windows programs end with 0 on every path and
 * their code says nothing of this: the window layer notes here what it
 * shows, and entry.cpp turns the programs' exit(0) into outcome_status().
 *
 * Statuses: 0 the success dialog was reached; 1 a failure was shown (or the
 * run ended without a word, as flashwiz does after its re-queries); 2 the
 * user stopped it: "User Abort", or a screen left by Cancel or the close
 * box; 3 (entry.cpp, answers.cpp) a command line or a missing answer. */
#include "ui_internal.h"
#include "resource_ids.h"
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#define STOP_LOOK_MS 50  /* after a stop: how often the active window is looked at */

static const char kErrorCaption[] = "VEK Firwmare Upgrade Error";
static const char kUserAbort[] = "Upgrade Failed: User Abort";

/* What the run showed so far; any thread, under OutcomeLock. */
static pthread_mutex_t OutcomeLock = PTHREAD_MUTEX_INITIALIZER;
static struct {
    int success;         /* the success dialog (111 or 113) was shown */
    int failure;         /* an error box other than a user's stop */
    int abort;           /* an error box that follows a user's stop */
    int screen_cancelled; /* the last modal screen ended with 0 */
    int stop_pending;    /* a Cancel, Escape or close box came, and no window was shown since */
} Outcome;

void outcome_note_box(const char *caption, const char *text)
{
    if (strcmp(caption, kErrorCaption) != 0)
        return; /* "Invalid IP Address" and the like leave the screen open */
    pthread_mutex_lock(&OutcomeLock);
    /* A Cancel in the recovery search shows the failed search's own words:
     * only the stop just before tells the two apart. */
    if (strcmp(text, kUserAbort) == 0 || Outcome.stop_pending)
        Outcome.abort = 1;
    else
        Outcome.failure = 1;
    pthread_mutex_unlock(&OutcomeLock);
}

/* A top-level window became visible: a stop noted before it no longer
 * explains the next message. */
void outcome_note_shown(int is_msgbox, int template_id)
{
    pthread_mutex_lock(&OutcomeLock);
    if (!is_msgbox)
        Outcome.stop_pending = 0;
    if (template_id == IDD_SUCCESS || template_id == IDD_SUCCESS_WIDE)
        Outcome.success = 1;
    pthread_mutex_unlock(&OutcomeLock);
}

/* A modal screen ended: every screen ends with 0 only when it was left by
 * Cancel or its close box. */
void outcome_note_screen_end(INT_PTR result)
{
    pthread_mutex_lock(&OutcomeLock);
    Outcome.screen_cancelled = result == 0;
    pthread_mutex_unlock(&OutcomeLock);
}

/* Input asked a window to stop: a Cancel button, Escape or the close box.
 * Program code never sends these; the locate thread's own IDCANCEL (nothing
 * answered) does not come through here. */
void outcome_note_user_stop(void)
{
    pthread_mutex_lock(&OutcomeLock);
    Outcome.stop_pending = 1;
    pthread_mutex_unlock(&OutcomeLock);
}

/* The status of a run that ends now. A failure shown counts even when a
 * later stage succeeded (flashwiz's two stages): the person saw it. */
int outcome_status(void)
{
    pthread_mutex_lock(&OutcomeLock);
    int status = 1; /* a failure shown, or an end without a word */
    if (!Outcome.failure && Outcome.success)
        status = 0;
    else if (!Outcome.failure && (Outcome.abort || Outcome.screen_cancelled))
        status = 2;
    pthread_mutex_unlock(&OutcomeLock);
    return status;
}

/* ---- SIGINT and SIGTERM: the close box of the active window ---- */

static int StopPipe[2] = {-1, -1};
static volatile sig_atomic_t StopCount;

/* Async-signal-safe: the stop thread is woken; a second signal ends the
 * run at once, for a person who will not wait for the windows to close. */
static void stop_on_signal(int sig)
{
    (void)sig;
    int saved = errno;
    StopCount = StopCount + 1;
    if (StopCount >= 2) {
        face_give_back_terminal();
        _exit(2); /* the exit handlers may be what hangs: none of them runs */
    }
    char byte = 1;
    ssize_t done = write(StopPipe[1], &byte, 1);
    (void)done;
    errno = saved;
}

/* The active window gets the close box once; 1 when there was one. */
static int close_active_window(HWND *closed, unsigned *closedSeq)
{
    ui_lock();
    int top = presenter_active_window();
    HWND wnd = ui_handle(top);
    unsigned seq = top >= 0 ? UiWindows[top].shown_seq : 0;
    ui_unlock();
    if (!wnd || (wnd == *closed && seq == *closedSeq))
        return wnd != NULL;
    *closed = wnd;
    *closedSeq = seq;
    PostMessageA(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 1;
}

/* The stop thread: asleep until the first signal; from then on every window
 * that becomes active is closed, the "User Abort" box included, until the
 * process ends. */
static void *stop_thread(void *unused)
{
    (void)unused;
    char byte;
    while (read(StopPipe[0], &byte, 1) < 0 && errno == EINTR)
        continue;
    HWND closed = NULL;
    unsigned closedSeq = 0;
    struct timespec pause = {0, STOP_LOOK_MS * 1000000L};
    for (;;) {
        close_active_window(&closed, &closedSeq);
        nanosleep(&pause, NULL);
    }
    return NULL;
}

static void catch_stop_signal(int sig)
{
    struct sigaction former, ours;
    if (sigaction(sig, NULL, &former) != 0 || former.sa_handler == SIG_IGN)
        return; /* ignored as the program started (a background job): it stays so */
    memset(&ours, 0, sizeof ours);
    ours.sa_handler = stop_on_signal;
    ours.sa_flags = SA_RESTART;
    sigfillset(&ours.sa_mask);
    sigaction(sig, &ours, NULL);
}

/* Main thread, before any window: SIGINT and SIGTERM from now on stop the
 * run as a Cancel does. */
void outcome_catch_stop_signals(void)
{
    if (pipe(StopPipe) != 0)
        return; /* the signals keep their default: the run still ends */
    if (!ui_start_detached(stop_thread))
        return;
    catch_stop_signal(SIGINT);
    catch_stop_signal(SIGTERM);
}
