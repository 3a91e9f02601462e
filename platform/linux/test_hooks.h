/* Hooks of the Linux layer's test build (VEK_TEST_CLOCK), for tests only:
 * the program code never includes this. */
#ifndef VEK_TEST_HOOKS_H
#define VEK_TEST_HOOKS_H

#include <stdint.h>

/* ---- The test clock (clock.cpp) ----
 * timeGetTime runs at scale times real time from the value it has when a hook
 * is called; Sleep stays real. At start the scale comes from the environment
 * variable VEK_CLOCK_SCALE (a factor, default 1) and the first value from
 * VEK_CLOCK_START (decimal or 0x hex; default: milliseconds since boot). */
void vek_test_set_clock_scale(double scale);
/* timeGetTime goes on from value (wrapping past 0xFFFFFFFF as on Windows). */
void vek_test_set_clock(uint32_t value);

/* With VEK_TEST_TIMER_REPORT set, the process writes "[timer periods held N]"
 * to stderr as it exits: the timeBeginPeriod calls not matched by
 * timeEndPeriod. */

/* ---- Sockets (winsock.cpp) ----
 * VEK_TEST_GROUP_JOINS=N: only the first N IP_ADD_MEMBERSHIP calls of the
 * process succeed, later ones fail with WSAENOBUFS. */

/* ---- Windows and the terminal presenter (ui_*.cpp, presenter.cpp) ---- */
#include <stdio.h>
/* Forgets what InitCommonControlsEx registered, so a test can see a dialog
 * fail on a missing control class. */
void vek_ui_forget_common_controls(void);
/* Runs the presenter in this process: commands read from in_fd, events
 * written to out. Stop waits for the input to end, then detaches. */
void vek_presenter_start(int in_fd, FILE *out);
void vek_presenter_stop(void);
/* The person face instead: boxes drawn on out, questions read from in_fd (a
 * terminal, for a password's echo to be turned off). */
void vek_face_start(int in_fd, FILE *out);

#endif
