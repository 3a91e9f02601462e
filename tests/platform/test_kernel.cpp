/* Conformance of the kernel calls: threads, exit codes, waits, Sleep, the
 * timer period. Win32 names only, so it holds on Windows and on our layer. */
#include "platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

static long long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

static std::atomic<int> Release;
static std::atomic<int> Finished;

/* Runs until Release is set, then returns its argument. */
static DWORD WINAPI wait_for_release(LPVOID arg)
{
    while (!Release.load())
        Sleep(1);
    Finished++;
    return (DWORD)(UINT_PTR)arg;
}

static DWORD WINAPI return_argument(LPVOID arg) { return (DWORD)(UINT_PTR)arg; }

TEST(Kernel, ExitCodeOfAnEndedThread)
{
    HANDLE h = CreateThread(NULL, 0, return_argument, (LPVOID)(UINT_PTR)7, 0, NULL);
    ASSERT_TRUE(h != NULL);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, INFINITE));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(7u, code);
    EXPECT_TRUE(CloseHandle(h));
}

/* GetExitCodeThread says STILL_ACTIVE both for a running thread and for one
 * that returned 259; only a wait with time-out 0 tells them apart. */
TEST(Kernel, ThreadReturning259IsToldFromARunningOne)
{
    Release = 0;
    HANDLE running = CreateThread(NULL, 0, wait_for_release, (LPVOID)(UINT_PTR)1, 0, NULL);
    HANDLE ended = CreateThread(NULL, 0, return_argument, (LPVOID)(UINT_PTR)STILL_ACTIVE, 0, NULL);
    ASSERT_TRUE(running != NULL);
    ASSERT_TRUE(ended != NULL);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended, INFINITE));

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(running, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(running, 0));

    code = 0;
    EXPECT_TRUE(GetExitCodeThread(ended, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended, 0));

    Release = 1;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(running, INFINITE));
    EXPECT_TRUE(GetExitCodeThread(running, &code));
    EXPECT_EQ(1u, code);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(running, 0));
    CloseHandle(running);
    CloseHandle(ended);
}

TEST(Kernel, WaitWithTimeOutOnARunningThread)
{
    Release = 0;
    HANDLE h = CreateThread(NULL, 0, wait_for_release, NULL, 0, NULL);
    ASSERT_TRUE(h != NULL);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 100));
    long long took = elapsed_ms(start);
    EXPECT_GE(took, 85); /* Windows may end a wait up to a timer tick early */
    EXPECT_LT(took, 2000);
    Release = 1;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 5000));
    CloseHandle(h);
}

/* The handle may go before the thread ends; the thread runs on. */
TEST(Kernel, HandleClosedWhileThreadRuns)
{
    Release = 0;
    Finished = 0;
    HANDLE h = CreateThread(NULL, 0, wait_for_release, NULL, 0, NULL);
    ASSERT_TRUE(h != NULL);
    EXPECT_TRUE(CloseHandle(h));
    Release = 1;
    for (int i = 0; i < 5000 && Finished.load() == 0; i++)
        Sleep(1);
    EXPECT_EQ(1, Finished.load());
}

static std::atomic<DWORD> SeenThreadId;

static DWORD WINAPI record_thread_id(LPVOID)
{
    SeenThreadId = GetCurrentThreadId();
    return 0;
}

TEST(Kernel, ThreadIdIsTheOneCreateThreadGave)
{
    DWORD id = 0;
    HANDLE h = CreateThread(NULL, 0, record_thread_id, NULL, 0, &id);
    ASSERT_TRUE(h != NULL);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    EXPECT_NE(0u, id);
    EXPECT_EQ(id, SeenThreadId.load());
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

TEST(Kernel, SleepWaitsRealTime)
{
    auto start = std::chrono::steady_clock::now();
    Sleep(30);
    EXPECT_GE(elapsed_ms(start), 29);
}

TEST(Kernel, PerformanceCounterMeasuresRealTime)
{
    LARGE_INTEGER frequency, before, after;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_GT(frequency.QuadPart, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    Sleep(30);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    LONGLONG ms = (after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart;
    EXPECT_GE(ms, 29);
    EXPECT_LT(ms, 5000);
}

TEST(Kernel, TimerPeriodIsGranted)
{
    EXPECT_EQ((UINT)TIMERR_NOERROR, timeBeginPeriod(1));
    EXPECT_EQ((UINT)TIMERR_NOERROR, timeEndPeriod(1));
}

TEST(Kernel, TimeGetTimeFollowsRealTimeByDefault)
{
    DWORD t0 = timeGetTime();
    Sleep(50);
    DWORD moved = timeGetTime() - t0; /* unsigned: right across the wrap too */
    EXPECT_GE(moved, 45u);
    EXPECT_LT(moved, 5000u);
}

TEST(Kernel, InterlockedCallsGiveTheOldValue)
{
    volatile LONG flag = 0;
    EXPECT_EQ(0, InterlockedExchange(&flag, 1));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1, InterlockedCompareExchange(&flag, 5, 0));   /* no match: left alone */
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1, InterlockedCompareExchange(&flag, 5, 1));   /* match: swapped */
    EXPECT_EQ(5, flag);
    EXPECT_EQ(5, InterlockedCompareExchange(&flag, 0, 0));   /* the ordered read */
    EXPECT_EQ(5, flag);
}
