/* Kernel calls of the Linux layer: threads over pthreads, Sleep, the
 * per-thread error slot, the thread id, the tick count and the end of the
 * process. Called by program code on any thread. No global here has a
 * destructor, so that exit() from one thread while others run is safe. */
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "last_error.h"

static thread_local DWORD LastError;
static thread_local DWORD ThreadId;   /* 0 until the thread first needs one */
static DWORD LastThreadId;            /* ids are handed out in steps of 4, as Windows does */

void vek_set_last_error(DWORD code) { LastError = code; }

DWORD GetLastError(void) { return LastError; }

static DWORD new_thread_id(void) { return __atomic_add_fetch(&LastThreadId, 4u, __ATOMIC_RELAXED); }

DWORD GetCurrentThreadId(void)
{
    if (ThreadId == 0)
        ThreadId = new_thread_id();
    return ThreadId;
}

/* ---- Threads ----
 * A thread handle points at this record. The thread and the handle each hold
 * a reference; the record goes when both are gone (thread ended, handle
 * closed). */
static const DWORD kThreadMagic = 0x54684431u;
struct VekThread {
    DWORD magic;
    DWORD id;
    LPTHREAD_START_ROUTINE start;
    LPVOID param;
    pthread_mutex_t lock;
    pthread_cond_t ended;   /* signalled once, when done becomes 1 */
    int done;
    DWORD exit_code;
    int refs;
    int handle_open;
};

static void release_thread(VekThread *t)
{
    pthread_mutex_lock(&t->lock);
    int left = --t->refs;
    pthread_mutex_unlock(&t->lock);
    if (left == 0) {
        t->magic = 0;
        pthread_cond_destroy(&t->ended);
        pthread_mutex_destroy(&t->lock);
        free(t);
    }
}

static void *thread_main(void *arg)
{
    VekThread *t = (VekThread *)arg;
    ThreadId = t->id;
    DWORD code = t->start(t->param);
    pthread_mutex_lock(&t->lock);
    t->exit_code = code;
    t->done = 1;
    pthread_cond_broadcast(&t->ended);
    pthread_mutex_unlock(&t->lock);
    release_thread(t);
    return NULL;
}

/* The thread record of an open handle, or null (error slot set). */
static VekThread *as_thread(HANDLE h)
{
    VekThread *t = (VekThread *)h;
    if (!t || t->magic != kThreadMagic || !t->handle_open) {
        vek_set_last_error(ERROR_INVALID_HANDLE);
        return NULL;
    }
    return t;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attr, size_t stack, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD threadId)
{
    (void)attr;
    if (!start || stack != 0 || flags != 0) {
        /* the programs start every thread at once, on the default stack;
         * a stack size or CREATE_SUSPENDED is not part of our subset */
        vek_set_last_error(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    VekThread *t = (VekThread *)calloc(1, sizeof *t);
    if (!t) {
        vek_set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    t->magic = kThreadMagic;
    t->id = new_thread_id();
    t->start = start;
    t->param = param;
    t->refs = 2;
    t->handle_open = 1;
    pthread_mutex_init(&t->lock, NULL);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&t->ended, &ca);
    pthread_condattr_destroy(&ca);

    pthread_attr_t pa;
    pthread_attr_init(&pa);
    pthread_attr_setdetachstate(&pa, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &pa, thread_main, t);
    pthread_attr_destroy(&pa);
    if (err != 0) {
        t->magic = 0;
        pthread_cond_destroy(&t->ended);
        pthread_mutex_destroy(&t->lock);
        free(t);
        vek_set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (threadId)
        *threadId = t->id;
    return (HANDLE)t;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    VekThread *t = as_thread(thread);
    if (!t)
        return FALSE;
    if (!exitCode) {
        vek_set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pthread_mutex_lock(&t->lock);
    *exitCode = t->done ? t->exit_code : STILL_ACTIVE;
    pthread_mutex_unlock(&t->lock);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms)
{
    VekThread *t = as_thread(handle);
    if (!t)
        return WAIT_FAILED;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (ms != INFINITE) {
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    DWORD result = WAIT_OBJECT_0;
    pthread_mutex_lock(&t->lock);
    while (!t->done) {
        if (ms == INFINITE) {
            pthread_cond_wait(&t->ended, &t->lock);
        } else if (ms == 0 || pthread_cond_timedwait(&t->ended, &t->lock, &deadline) == ETIMEDOUT) {
            result = t->done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            break;
        }
    }
    pthread_mutex_unlock(&t->lock);
    return result;
}

LONG InterlockedExchange(LONG volatile *target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

/* Stores exchange only when the value equals comparand; with both equal it
 * is an ordered read. As such it is done as a read: a store of the same
 * value would still be a write, racing with the plain reads of the thread
 * that owns the variable (the listener reads UpgradeStage, which only it
 * changes, while the main thread polls it this way). */
LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand)
{
    if (exchange == comparand)
        return __atomic_load_n(target, __ATOMIC_SEQ_CST);
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

BOOL CloseHandle(HANDLE handle)
{
    VekThread *t = as_thread(handle);
    if (!t)
        return FALSE;
    pthread_mutex_lock(&t->lock);
    int was_open = t->handle_open;
    t->handle_open = 0;
    pthread_mutex_unlock(&t->lock);
    if (!was_open) {
        vek_set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    release_thread(t);
    return TRUE;
}

/* ---- Time ---- */

void Sleep(DWORD ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec left;
    left.tv_sec = ms / 1000;
    left.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}


/* Monotonic nanoseconds: the counter runs at 10^9 a second. */
BOOL QueryPerformanceCounter(LARGE_INTEGER *count)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    count->QuadPart = (LONGLONG)now.tv_sec * 1000000000LL + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency)
{
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

