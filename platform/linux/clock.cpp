/* The multimedia timer of the Linux layer: timeGetTime as monotonic
 * milliseconds in a wrapping DWORD. In the test build (VEK_TEST_CLOCK) it
 * can run faster than real time and start anywhere (test_hooks.h). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform.h"
#include "test_hooks.h"

static unsigned long long real_us(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long long)now.tv_sec * 1000000u + (unsigned long long)now.tv_nsec / 1000u;
}

#ifndef VEK_TEST_CLOCK

DWORD timeGetTime(void) { return (DWORD)(real_us() / 1000u); }

#else

/* timeGetTime() = Base + (real time since RealBase) * Scale, wrapping. */
static pthread_mutex_t ClockLock = PTHREAD_MUTEX_INITIALIZER;
static int ClockReady;
static double Scale = 1.0;
static unsigned long long RealBase;
static DWORD Base;

/* Under ClockLock: the clock set up from the environment on first use. */
static void clock_ready(void)
{
    if (ClockReady)
        return;
    ClockReady = 1;
    RealBase = real_us();
    Base = (DWORD)(RealBase / 1000u);
    const char *scale = getenv("VEK_CLOCK_SCALE");
    if (scale && *scale) {
        double s = strtod(scale, NULL);
        if (s > 0)
            Scale = s;
    }
    const char *start = getenv("VEK_CLOCK_START");
    if (start && *start) {
        int hex = start[0] == '0' && (start[1] == 'x' || start[1] == 'X');
        Base = (DWORD)strtoull(start, NULL, hex ? 16 : 10);
    }
}

/* Under ClockLock: the clock's value now. */
static DWORD clock_now(void)
{
    unsigned long long elapsed = real_us() - RealBase;
    return Base + (DWORD)(unsigned long long)((double)elapsed * Scale / 1000.0);
}

DWORD timeGetTime(void)
{
    pthread_mutex_lock(&ClockLock);
    clock_ready();
    DWORD now = clock_now();
    pthread_mutex_unlock(&ClockLock);
    return now;
}

void vek_test_set_clock_scale(double scale)
{
    pthread_mutex_lock(&ClockLock);
    clock_ready();
    Base = clock_now();
    RealBase = real_us();
    if (scale > 0)
        Scale = scale;
    pthread_mutex_unlock(&ClockLock);
}

void vek_test_set_clock(uint32_t value)
{
    pthread_mutex_lock(&ClockLock);
    clock_ready();
    Base = value;
    RealBase = real_us();
    pthread_mutex_unlock(&ClockLock);
}

#endif

/* Windows' timer resolution is a machine-wide setting; here the clock always
 * has millisecond steps, so any period from 1 ms up is granted. */
#ifndef VEK_TEST_CLOCK

UINT timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

UINT timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

#else

/* Test build: the periods asked for and not given back, which Windows would
 * keep in force after a careless exit. With VEK_TEST_TIMER_REPORT set, the
 * count left at the end of the process goes to stderr. */
static int PeriodsHeld;

static void report_periods_held(void)
{
    fprintf(stderr, "[timer periods held %d]\n", __atomic_load_n(&PeriodsHeld, __ATOMIC_SEQ_CST));
}

UINT timeBeginPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    static int reporting;
    if (getenv("VEK_TEST_TIMER_REPORT") && !__atomic_exchange_n(&reporting, 1, __ATOMIC_SEQ_CST))
        atexit(report_periods_held);
    __atomic_add_fetch(&PeriodsHeld, 1, __ATOMIC_SEQ_CST);
    return TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    __atomic_sub_fetch(&PeriodsHeld, 1, __ATOMIC_SEQ_CST);
    return TIMERR_NOERROR;
}

#endif
