/* The request runner: one device request on a worker thread behind the
 * connecting window, repeated after a Digest challenge. Called by the main
 * thread and the TFTP thread, which own the window while they wait. */
#include "shell/shell.h"
#include "web.h"

#define WAIT_CYCLES_PER_STEP 10
#define PROGRESS_TOP 100

/* What one runner call keeps across its attempts. */
struct RunnerState {
    int position;       /* of the bar, 0 to 100; kept from one attempt to the next */
    int cycles;         /* waiting cycles since the bar last moved */
    int silent_repeats; /* since the call began or the dialog was last confirmed */
    int holds_runner;   /* this call has RunnerBusy, from its first window to its return */
};

/* Worker thread: reads the DeviceRequest (written before it started), runs
 * one exchange, which writes ResponseBuffer, DeviceInfo and Credentials, and
 * ends with its result as the exit status. */
DWORD WINAPI request_worker(LPVOID param)
{
    const DeviceRequest *req = (const DeviceRequest *)param;
    trace("HTTP %x:%u to %x:%u", (unsigned)req->local_address, (unsigned)req->local_port,
          (unsigned)req->device_address, (unsigned)req->device_port);
    int result = http_exchange(req->local_address, req->local_port, req->device_address, req->device_port,
                               req->path, req->buffer, req->capacity);
    return (DWORD)result;
}

/* Whether the worker has ended, and with what. The exit code alone cannot
 * tell: 259 (STILL_ACTIVE) is also a possible byte count. */
static int worker_ended(HANDLE worker, int *result)
{
    if (WaitForSingleObject(worker, 0) != WAIT_OBJECT_0)
        return 0;
    DWORD code = 0;
    if (!GetExitCodeThread(worker, &code)) {
        trace("GetExitCodeThread failed: %u", (unsigned)GetLastError());
        code = 0; /* it has ended all the same: count it as no answer */
    }
    *result = (int)code;
    return 1;
}

/* The bar moves one step every ten cycles and wraps from 100 to 0. */
static void count_cycle(HWND window, RunnerState *state)
{
    if (++state->cycles < WAIT_CYCLES_PER_STEP)
        return;
    SendDlgItemMessageA(window, IDC_PROGRESS, PBM_SETPOS, (WPARAM)state->position, 0);
    if (++state->position > PROGRESS_TOP)
        state->position = 0;
    state->cycles = 0;
}

/* One waiting cycle of the window: a message, a millisecond, the bar. */
static void wait_one_cycle(HWND window, RunnerState *state)
{
    pump_messages(window, 1); /* at most one message a cycle */
    Sleep(1);
    count_cycle(window, state);
}

/* Set while a runner call of either thread is under way, its password
 * dialogs and repeats included. Its workers and the dialog share
 * ResponseBuffer, DeviceInfo and Credentials: the main thread's upgrade
 * command may still be in flight (a device that keeps its connection) when
 * the listener thread asks for the status page after the restart. */
static LONG RunnerBusy;

/* The runner for this call: the other thread's call ends first, while this
 * one's window already shows, with Cancel live. */
static void take_runner(HWND window, RunnerState *state)
{
    if (state->holds_runner)
        return;
    while (InterlockedCompareExchange(&RunnerBusy, 1, 0) != 0)
        wait_one_cycle(window, state);
    state->holds_runner = 1;
}


/* One attempt: a new window, then, once the runner is this call's, a new
 * worker; the worker's result. Cancel stays live throughout. */
static int run_attempt(DeviceRequest *req, RunnerState *state)
{
    HWND window = CreateDialogParamA(req->instance, MAKEINTRESOURCEA(IDD_CONNECTING), NULL, connecting_proc, 0);
    if (window == NULL)
        trace("CreateDialogParamA failed: %u", (unsigned)GetLastError());
    ShowWindow(window, SW_SHOWNORMAL);

    take_runner(window, state);
    HANDLE worker = CreateThread(NULL, 0, request_worker, req, 0, NULL);
    if (worker == NULL) {
        trace("CreateThread failed: %u", (unsigned)GetLastError());
        DestroyWindow(window);
        return 0; /* no exchange ran: the caller reports no answer */
    }
    int result;
    while (!worker_ended(worker, &result))
        wait_one_cycle(window, state);
    CloseHandle(worker);
    DestroyWindow(window);
    return result;
}

/* After a challenge with a password already known and a fresh nonce, one
 * silent repeat renews a stale nonce without troubling the user. */
int may_repeat_silently(const CredentialRecord *cred, int silentRepeats)
{
    return cred->password[0] != '\0' && cred->nonce_count == 0 && silentRepeats == 0;
}

static void ask_for_password(HINSTANCE inst, RunnerState *state)
{
    INT_PTR answer = DialogBoxParamA(inst, MAKEINTRESOURCEA(IDD_PASSWORD), NULL, password_proc, 0);
    if (answer != 1)
        fail_run("Upgrade Failed: User Abort");
    state->silent_repeats = 0;
}

/* Runs one GET behind the connecting window; returns the byte count (0 or
 * more) of the last attempt. Cancel in a window ends the process. */
int run_device_request(HINSTANCE inst, DWORD localAddress, WORD localPort, DWORD deviceAddress,
                       WORD devicePort, const char *path, char *buf, int cap)
{
    RunnerState state = { 0, 0, 0, 0 };
    for (;;) {
        DeviceRequest req = { inst, localAddress, localPort, deviceAddress, devicePort, path, buf, cap };
        int result = run_attempt(&req, &state);
        if (result >= 0) {
            InterlockedExchange(&RunnerBusy, 0);
            return result;
        }
        if (may_repeat_silently(&Credentials, state.silent_repeats))
            state.silent_repeats++;
        else
            ask_for_password(inst, &state);
    }
}
