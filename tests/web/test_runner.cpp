/* The request runner and its two windows, on the Linux layer's dialogs: the
 * password and connecting windows driven by the calls input causes, and the
 * runner against the scripted server. */
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include "http_peer.h"
#include "platform/linux/test_hooks.h"
#include "locate/locate.h"
#include "shell/shell.h"
#include "web/web.h"

static const DWORD kLoopback = 0x7F000001;
static const char kPage[] = "HTTP/1.1 200 OK\r\n\r\n<td>Product Name:</td><td>VEK9400</td>";

class Runner : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(0x0202, &data));
        INITCOMMONCONTROLSEX icc = { sizeof icc, ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES };
        InitCommonControlsEx(&icc);
    }
    void SetUp() override
    {
        Credentials = CredentialRecord();
        DeviceInfo = DeviceRecord();
        snprintf(DeviceLabel, sizeof DeviceLabel, "198.18.0.2");
    }
    void TearDown() override { http_peer_stop(peer); }
    static HWND open(int templ, DLGPROC proc)
    {
        return CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(templ), NULL, proc, 0);
    }
    HttpPeer peer;
};

/* A runner that never returns must fail the test, not hang the suite. */
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; })) {
                  fprintf(stderr, "the runner did not return\n");
                  _Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

/* Scripted input for the windows, as a user would give it; the presenter
 * reports what is shown to out. Input ends when the script is closed. */
struct Script {
    int fds[2] = { -1, -1 };
    FILE *out = nullptr;
    void start(const char *commands, FILE *events)
    {
        ASSERT_EQ(0, pipe(fds));
        ASSERT_EQ((ssize_t)strlen(commands), write(fds[1], commands, strlen(commands)));
        out = events;
        vek_presenter_start(fds[0], out);
    }
    void end()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    void stop()
    {
        end();
        vek_presenter_stop();
        close(fds[0]);
    }
};

static int status_query(int port)
{
    return run_device_request(GetModuleHandleA(NULL), kLoopback, HTTP_LOCAL_PORT, kLoopback, (WORD)port,
                              "/admin/advanced", ResponseBuffer, RESPONSE_CAPACITY);
}

static std::string item_text(HWND dlg, int id)
{
    char text[2048] = "";
    GetDlgItemTextA(dlg, id, text, sizeof text);
    return text;
}

TEST_F(Runner, PasswordDialogOpens)
{
    snprintf(Credentials.user_name, sizeof Credentials.user_name, "someone");
    HWND dlg = open(IDD_PASSWORD, password_proc);
    ASSERT_TRUE(dlg != NULL);
    EXPECT_EQ("admin", item_text(dlg, IDC_USER_NAME)); /* whatever was typed before */
    EXPECT_EQ("", item_text(dlg, IDC_PASSWORD));
    EXPECT_EQ(GetDlgItem(dlg, IDC_PASSWORD), GetFocus());
    std::string explanation = item_text(dlg, IDC_EXPLANATION);
    EXPECT_EQ(0u, explanation.find("This VEK requires a password in order to be\r\nupgraded."));
    EXPECT_NE(std::string::npos, explanation.find("before proceeding.\r\n\r\nYou must provide"));
    EXPECT_NE(std::string::npos,
              explanation.find("\r\n* * * * * * * * * * *  Warning  * * * * * * * * * * *\r\n"));
    EXPECT_NE(std::string::npos, explanation.find("after factory reset!  You may not be able to\r\n"));
    EXPECT_EQ(explanation.size() - strlen("information."), explanation.rfind("information."));
    DestroyWindow(dlg);
}

/* OK takes both fields as typed, cut to 126 characters; Cancel takes nothing. */
TEST_F(Runner, PasswordDialogTakesOrLeavesCredentials)
{
    static const struct { const char *why; int button; std::string user, password, wantUser, wantPassword; } cases[] = {
        { "OK", IDOK, "root", "secret", "root", "secret" },
        { "OK with an empty password", IDOK, "admin", "", "admin", "" },
        { "OK with over-long texts", IDOK, std::string(200, 'u'), std::string(130, 'p'), std::string(126, 'u'),
          std::string(126, 'p') },
        { "Cancel", IDCANCEL, "root", "secret", "before", "old" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        snprintf(Credentials.user_name, sizeof Credentials.user_name, "before");
        snprintf(Credentials.password, sizeof Credentials.password, "old");
        HWND dlg = open(IDD_PASSWORD, password_proc);
        ASSERT_TRUE(dlg != NULL);
        SetDlgItemTextA(dlg, IDC_USER_NAME, c.user.c_str());
        SetDlgItemTextA(dlg, IDC_PASSWORD, c.password.c_str());
        SendMessageA(dlg, WM_COMMAND, c.button, 0);
        EXPECT_EQ(c.wantUser, std::string(Credentials.user_name));
        EXPECT_EQ(c.wantPassword, std::string(Credentials.password));
        DestroyWindow(dlg);
    }
}

TEST_F(Runner, ConnectingWindowTitleAndBar)
{
    HWND dlg = open(IDD_CONNECTING, connecting_proc);
    ASSERT_TRUE(dlg != NULL);
    char title[64];
    GetWindowTextA(dlg, title, sizeof title);
    EXPECT_STREQ("Connecting with VEK@198.18.0.2", title);

    /* the tick's position is the program's own: 1 .. 100, then 0 */
    for (int i = 0; i < 100; i++)
        progress_tick(dlg, WM_TIMER, 1000, 0);
    EXPECT_EQ(100, SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_GETPOS, 0, 0));
    progress_tick(dlg, WM_TIMER, 1000, 0);
    EXPECT_EQ(0, SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_GETPOS, 0, 0));
    progress_tick(dlg, WM_TIMER, 1000, 0);
    EXPECT_EQ(1, SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_GETPOS, 0, 0));
    DestroyWindow(dlg);
}

/* A device without a password: one attempt, the page's byte count back. A
 * response of 259 bytes is the exit code of a thread still running, so it
 * must not keep the runner waiting. */
TEST_F(Runner, DeviceWithoutPassword)
{
    std::string page259 = kPage;
    page259.resize(259, ' ');
    ASSERT_TRUE(http_peer_start(peer, { kPage, page259 }));
    Watchdog watchdog(20);
    EXPECT_EQ((int)strlen(kPage), status_query(peer.port));
    EXPECT_STREQ("VEK9400", DeviceInfo.product_name);
    EXPECT_EQ(259, status_query(peer.port));
    http_peer_stop(peer);
    EXPECT_EQ(2u, peer.requests.size());
    EXPECT_EQ(NULL, FindWindowA(NULL, "Connecting with VEK@198.18.0.2")); /* destroyed after each attempt */
}

/* After a challenge: one silent repeat when a password is known and the
 * nonce is new, and not twice in a row. */
TEST_F(Runner, SilentRepeatRule)
{
    static const struct { const char *why; const char *password; DWORD count; int repeats; int want; } cases[] = {
        { "no password yet: ask", "", 0, 0, 0 },
        { "new nonce with a password: repeat", "secret", 0, 0, 1 },
        { "same nonce refused the password: ask", "secret", 1, 0, 0 },
        { "already repeated once: ask", "secret", 0, 1, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        CredentialRecord cred = {};
        snprintf(cred.password, sizeof cred.password, "%s", c.password);
        cred.nonce_count = c.count;
        EXPECT_EQ(c.want, may_repeat_silently(&cred, c.repeats));
    }
}

/* The first challenge opens the dialog with "admin"; the typed password goes
 * into the repeated request, and a later runner call reuses it silently,
 * renewing a stale nonce without the dialog. */
TEST_F(Runner, PasswordAskedOnceThenReused)
{
    const std::string challengeA = "HTTP/1.1 401 Unauthorized\r\n"
                                   "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"A\", qop=\"auth\"\r\n\r\n";
    const std::string challengeB = "HTTP/1.1 401 Unauthorized\r\n"
                                   "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"B\", qop=\"auth\"\r\n\r\n";
    ASSERT_TRUE(http_peer_start(peer, { challengeA, kPage, challengeB, kPage }));
    FILE *events = tmpfile();
    ASSERT_TRUE(events != NULL);
    Script script;
    script.start("wait 104 10\ntype 1005 secret\npress OK\n", events);
    {
        Watchdog watchdog(30);
        EXPECT_EQ((int)strlen(kPage), status_query(peer.port));
        EXPECT_STREQ("admin", Credentials.user_name);
        EXPECT_STREQ("secret", Credentials.password);
        EXPECT_EQ((int)strlen(kPage), status_query(peer.port));
    }
    script.stop();
    http_peer_stop(peer);

    ASSERT_EQ(4u, peer.requests.size());
    EXPECT_EQ(std::string::npos, peer.requests[0].find("Authorization:"));
    EXPECT_NE(std::string::npos, peer.requests[1].find("username=\"admin\",realm=\"VEK\",nonce=\"A\""));
    EXPECT_NE(std::string::npos, peer.requests[1].find(",nc=00000001,"));
    EXPECT_NE(std::string::npos, peer.requests[2].find(",nc=00000002,"));
    EXPECT_NE(std::string::npos, peer.requests[3].find("nonce=\"B\""));
    EXPECT_NE(std::string::npos, peer.requests[3].find(",nc=00000001,"));

    rewind(events);
    std::string shown;
    char line[4096];
    while (fgets(line, sizeof line, events))
        shown += line;
    fclose(events);
    size_t first = shown.find("[show 104 ");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, shown.find("[show 104 ", first + 1)); /* asked once only */
}

/* The ways out that end the process: each shows its message and exits with 0. */
class RunnerEnds : public Runner {};

TEST_F(RunnerEnds, RefusedConnectionIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int port = closed_port();
    ASSERT_GT(port, 0);
    EXPECT_EXIT(
        {
            Watchdog watchdog(20);
            Script script;
            script.start("", stderr); /* no input: the message box is answered with OK */
            script.end();
            status_query(port);
        },
        ::testing::ExitedWithCode(0), "Upgrade Failed: Can't connect to VEK");
}

/* The button, and Escape, which a modeless window only gets through the
 * runner's dialog message handling. */
TEST_F(RunnerEnds, CancelWhileTheDeviceIsSilent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int port = 0;
    int silent = hold_port_with_free_neighbour(&port); /* listens, never answers */
    ASSERT_GE(silent, 0);
    for (const char *commands : { "wait 105 10\npress Cancel\n", "wait 105 10\nescape\n" }) {
        SCOPED_TRACE(commands);
        EXPECT_EXIT(
            {
                Watchdog watchdog(20);
            Script script;
                script.start(commands, stderr);
                script.end();
                status_query(port);
            },
            ::testing::ExitedWithCode(0), "Upgrade Failed: User Abort");
    }
    release_port(silent);
}

TEST_F(RunnerEnds, CancelInThePasswordDialog)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            /* the peer lives in the child, which alone makes the request */
            http_peer_start(peer, { "HTTP/1.1 401 Unauthorized\r\n"
                                    "WWW-Authenticate: Digest realm=\"VEK\", nonce=\"A\"\r\n\r\n" });
            peer.thread.detach(); /* the child ends in exit(), never stopping the peer */
            Watchdog watchdog(20);
            Script script;
            script.start("wait 104 10\npress Cancel\n", stderr);
            script.end();
            status_query(peer.port);
        },
        ::testing::ExitedWithCode(0), "Upgrade Failed: User Abort");
}
