/* vekdevice: plays one VEK device on real sockets, for tests and demos.
 *
 *   vekdevice --address 127.0.0.1 --http-port 8080 --log /tmp/dev.log [options]
 *
 * Web server (one GET per connection, then close): "/admin/advanced" is the
 * status page; "/admin/upgrade?tftp://A.B.C.D:PORT/NAME" makes the device
 * fetch NAME by TFTP from A.B.C.D:PORT when idle, then restart and come back
 * with the version found at byte 92 of the image. Digest authentication when
 * --password is given; every Authorization line is checked in full.
 * Faults on demand for both sides; `vekdevice --help` lists every option.
 *
 * Log: one line per event, flushed at once, e.g.
 *   ready http-port=8080
 *   http request "GET /admin/advanced HTTP/1.1"     http header "Host: ..."
 *   http raw-bytes 53      http auth ok | http auth bad <reason> | http auth stale
 *   http challenge nonce=N stale=false              http response 200 bytes=B
 *   upgrade accepted to=A:P name=/N  (--no-fetch: upgrade not-fetching ...)   tftp rrq name=/N to=A:P
 *   tftp oack tsize=S timeout=T raw=HEX             tftp data block=K len=L
 *   tftp ack block=K       tftp done bytes=S sha256=HEX     tftp error <reason>
 *   tftp fault early-data block=K    (the server sent on without our ACK)
 *   device restarting ms=M     device up version="V"     exit <why>
 * Runs until SIGTERM or SIGINT (exit 0), or --exit-after-upgrade. It sends
 * only to its peers: the web client, and the TFTP server named by a command
 * from that same client's address (unless --tftp-to-any). */
#include "device.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>

// Globals shared with the other threads. Cfg is filled by parse_args and main before any thread
// starts, and Device's fields are read under Device.lock.
Settings Cfg;
DeviceState Device;
std::atomic<bool> StopRequested{false};

// ExitCode is what _exit returns. ExitAsked records that an exit reason has already been logged.
static std::atomic<int> ExitCode{0};
static std::atomic<bool> ExitAsked{false};

// exchange lets only the first caller log and set the code. Later calls are ignored even with a
// different code. StopRequested is not set here: main's loop sees ExitAsked and stops everything.
void request_exit(const char *why, int code)
{
    if (ExitAsked.exchange(true))
        return;
    log_line("exit %s", why);
    ExitCode = code;
}

namespace {

// set gets the following argument, or "" for a switch, and returns false for a bad value. The
// table order is the order usage prints.
struct Option {
    const char *name;
    const char *arg;            /* nullptr: a switch */
    const char *help;
    std::function<bool(const char *)> set;
};

// The whole text must be a decimal number inside [lo, hi]: "" and "12x" fail, and so does "-1"
// when lo is 0. An out-of-range value that strtol clamps still fails the hi test. *v is written
// only on success.
bool to_int(const char *s, int *v, int lo, int hi)
{
    char *end;
    long n = strtol(s, &end, 10);
    if (*s == 0 || *end != 0 || n < lo || n > hi)
        return false;
    *v = (int)n;
    return true;
}

/* "MS" or "MIN-MAX": each ACK is held a time drawn from the range. */
static bool parse_ack_delay(const char *s)
{
    std::string text = s;
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!to_int(s, &Cfg.ack_delay_ms, 0, 60000))
            return false;
        Cfg.ack_delay_max_ms = Cfg.ack_delay_ms;
        return true;
    }
    return to_int(text.substr(0, dash).c_str(), &Cfg.ack_delay_ms, 0, 60000) &&
           to_int(text.substr(dash + 1).c_str(), &Cfg.ack_delay_max_ms, Cfg.ack_delay_ms, 60000);
}

// Always succeeds; it lets text options share the bool interface of set.
bool set_text(std::string *dst, const char *s)
{
    *dst = s;
    return true;
}

// Values are separated by commas and each must be 0 to 2^30. An empty item as in "3,,4" fails,
// while a trailing comma as in "3," is accepted. Duplicates merge in the set, and a repeated
// option adds to the earlier values instead of replacing them.
bool parse_block_list_into(const char *s, std::set<unsigned> *blocks)
{
    std::string list = s;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        std::string one = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
        int v;
        if (!to_int(one.c_str(), &v, 0, 1 << 30))
            return false;
        blocks->insert((unsigned)v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// "stale:3" selects stale nonces used 3 times each. "stale:0" and "stale:" fail, and nonce_uses is
// unchanged on failure.
bool parse_nonce(const char *s)
{
    if (!strcmp(s, "fixed"))
        Cfg.nonce_mode = NonceMode::fixed;
    else if (!strcmp(s, "fresh"))
        Cfg.nonce_mode = NonceMode::fresh;
    else if (!strncmp(s, "stale:", 6) && to_int(s + 6, &Cfg.nonce_uses, 1, 1 << 30))
        Cfg.nonce_mode = NonceMode::stale;
    else
        return false;
    return true;
}

bool parse_web(const char *s)
{
    static const std::pair<const char *, WebMode> modes[] = {
        {"normal", WebMode::normal}, {"silent", WebMode::silent}, {"close", WebMode::close},
        {"hang", WebMode::hang},     {"off", WebMode::off}};
    for (auto &m : modes)
        if (!strcmp(s, m.first)) {
            Cfg.web_mode = m.second;
            return true;
        }
    return false;
}

// The match is exact and case-sensitive. The value is copied only when it is in the list.
bool one_of(const char *s, std::initializer_list<const char *> allowed, std::string *dst)
{
    for (const char *a : allowed)
        if (!strcmp(s, a)) {
            *dst = s;
            return true;
        }
    return false;
}

// The table is built once, on first use, as a function-local static. Setters write straight into
// Cfg, so a repeated value option keeps its last value. In the comma expressions the flag is set
// first, then the result of set_text is returned.
const std::vector<Option> &options()
{
    static const std::vector<Option> table = {
        {"--address", "A.B.C.D", "local address for every socket (127.0.0.1)",
         [](const char *s) { return set_text(&Cfg.address, s); }},
        {"--http-port", "N", "web server port, 0 picks a free one (80)",
         [](const char *s) { return to_int(s, &Cfg.http_port, 0, 65535); }},
        {"--log", "FILE", "event log, appended (stderr)",
         [](const char *s) { return set_text(&Cfg.log_path, s); }},
        {"--raw-log", "FILE", "every request's bytes, one escaped line each",
         [](const char *s) { return set_text(&Cfg.raw_log_path, s); }},
        {"--product", "TEXT", "Product Name: (VEK9400)",
         [](const char *s) { return set_text(&Cfg.product, s); }},
        {"--serial", "TEXT", "Serial Number: (with --recovery: its SERIAL)",
         [](const char *s) { return Cfg.serial_given = true, set_text(&Cfg.serial, s); }},
        {"--mac", "TEXT", "MAC Address:", [](const char *s) { return set_text(&Cfg.mac, s); }},
        {"--software-version", "TEXT", "Software Version: before an upgrade",
         [](const char *s) { return set_text(&Cfg.software_version, s); }},
        {"--hardware-version", "TEXT", "Hardware Version:",
         [](const char *s) { return set_text(&Cfg.hardware_version, s); }},
        {"--user", "NAME", "user name for Digest (admin)",
         [](const char *s) { return set_text(&Cfg.user, s); }},
        {"--password", "TEXT", "password; none means no authentication",
         [](const char *s) { return set_text(&Cfg.password, s); }},
        {"--realm", "TEXT", "Digest realm (VEK Admin)",
         [](const char *s) { return set_text(&Cfg.realm, s); }},
        {"--qop", "none|auth|auth,auth-int|auth-int", "qop offered (auth)",
         [](const char *s) { return one_of(s, {"none", "auth", "auth,auth-int", "auth-int"}, &Cfg.qop); }},
        {"--strict-qop", nullptr, "refuse a qop that echoes the whole offered list",
         [](const char *) { return Cfg.strict_qop = true; }},
        {"--algorithm", "none|MD5|MD5-sess", "algorithm offered (MD5)",
         [](const char *s) { return one_of(s, {"none", "MD5", "MD5-sess"}, &Cfg.algorithm); }},
        {"--algorithm-unquoted", nullptr, "write algorithm=VALUE without quotes",
         [](const char *) { return Cfg.algorithm_unquoted = true; }},
        {"--sess-form", "raw|hex|either", "MD5-sess HA1 over the raw first MD5 or its hex (raw)",
         [](const char *s) {
             // These enum-valued options are matched by hand, since one_of only fills strings.
             if (!strcmp(s, "raw")) Cfg.sess_form = SessForm::raw;
             else if (!strcmp(s, "hex")) Cfg.sess_form = SessForm::hex;
             else if (!strcmp(s, "either")) Cfg.sess_form = SessForm::either;
             else return false;
             return true;
         }},
        {"--opaque", "TEXT", "opaque value in the challenge",
         [](const char *s) { return set_text(&Cfg.opaque, s); }},
        {"--nonce", "fixed|fresh|stale:N", "one nonce; a new one per challenge; N uses each (fixed)",
         parse_nonce},
        {"--web", "normal|silent|close|hang|off",
         "web behaviour: hang answers as a server that keeps connections alive, and holds them (normal)", parse_web},
        {"--upgrade-hold-ms", "MS", "hold the upgrade command's connection this long unanswered, then close it (0)",
         [](const char *s) { return to_int(s, &Cfg.upgrade_hold_ms, 0, 600000); }},
        {"--upgrade-hold-answer", nullptr, "after --upgrade-hold-ms, answer the command with the status table",
         [](const char *) { Cfg.upgrade_hold_answer = true; return true; }},
        {"--upgrade-delay", "MS", "wait before the read request (200)",
         [](const char *s) { return to_int(s, &Cfg.upgrade_delay_ms, 0, 600000); }},
        {"--rrq-options", "none|tsize|tsize,timeout", "options of the read request (tsize)",
         [](const char *s) { return one_of(s, {"none", "tsize", "tsize,timeout"}, &Cfg.rrq_options); }},
        {"--rrq-name", "NAME", "ask for this name instead of the command's",
         [](const char *s) { return set_text(&Cfg.rrq_name, s); }},
        {"--rrq-name-like", "upper|shorter|longer", "ask for the command's name in capitals, less its last character, or with x added",
         [](const char *s) { return one_of(s, {"upper", "shorter", "longer"}, &Cfg.rrq_name_like); }},
        {"--tftp-port", "N", "local UDP port of the TFTP client (any)",
         [](const char *s) { return to_int(s, &Cfg.tftp_local_port, 0, 65535); }},
        {"--tftp-timeout-ms", "MS", "silence before a resend (5000)",
         [](const char *s) { return to_int(s, &Cfg.tftp_timeout_ms, 10, 600000); }},
        {"--tftp-retries", "N", "resends before giving up (5)",
         [](const char *s) { return to_int(s, &Cfg.tftp_retries, 0, 1000); }},
        {"--dally-ms", "MS", "answer resends of the last block this long (1000)",
         [](const char *s) { return to_int(s, &Cfg.dally_ms, 0, 60000); }},
        {"--ack-delay-ms", "MS|MIN-MAX", "hold every ACK this long, or a random time in the range (0)",
         parse_ack_delay},
        {"--tftp-to-any", nullptr, "fetch from any address, not only the requester's",
         [](const char *) { return Cfg.tftp_to_any = true; }},
        {"--save", "FILE", "write the received image here",
         [](const char *s) { return set_text(&Cfg.save_path, s); }},
        {"--drop-acks", "K,K,...", "withhold the first ACK of these blocks",
         [](const char *s) { return parse_block_list_into(s, &Cfg.drop_acks); }},
        {"--error-acks", "K,K,...", "send a TFTP ERROR in place of the first ACK of these blocks",
         [](const char *s) { return parse_block_list_into(s, &Cfg.error_acks); }},
        {"--drop-ack-rate", "P", "withhold this share of ACKs at random (0)",
         [](const char *s) {
             // The whole text must be a number, with 0 allowed and 1 excluded, e.g. "0.25"
             // withholds about a quarter of ACKs.
             char *end;
             Cfg.drop_ack_rate = strtod(s, &end);
             return *end == 0 && Cfg.drop_ack_rate >= 0 && Cfg.drop_ack_rate < 1;
         }},
        {"--seed", "N", "seed for nonces, drops and junk (1)",
         [](const char *s) {
             int v;
             // The comma expression stores the seed only after to_int has accepted it.
             return to_int(s, &v, 0, 1 << 30) && ((Cfg.seed = (unsigned)v), true);
         }},
        {"--dup-acks", nullptr, "send every ACK twice",
         [](const char *) { return Cfg.dup_acks = true; }},
        {"--no-oack-ack", nullptr, "never acknowledge the option acknowledgement",
         [](const char *) { return Cfg.no_oack_ack = true; }},
        {"--stray", nullptr, "junk and ACKs to the server from another port",
         [](const char *) { return Cfg.stray = true; }},
        {"--no-fetch", nullptr, "accept the upgrade command but fetch nothing",
         [](const char *) { return Cfg.no_fetch = true; }},
        {"--pre-rrq-junk", nullptr, "WRQ, DATA, ACK, ERROR to the server before the RRQ",
         [](const char *) { return Cfg.pre_rrq_junk = true; }},
        {"--restart-mode", "refuse|silent|close", "web while restarting: refuse, hold, or read and close (refuse)",
         [](const char *s) {
             if (!strcmp(s, "refuse")) Cfg.restart_mode = RestartMode::refuse;
             else if (!strcmp(s, "silent")) Cfg.restart_mode = RestartMode::silent;
             else if (!strcmp(s, "close")) Cfg.restart_mode = RestartMode::close;
             else return false;
             return true;
         }},
        {"--restart-ms", "MS", "how long the restart takes (3000)",
         [](const char *s) { return to_int(s, &Cfg.restart_ms, 0, 3600000); }},
        {"--version-after", "TEXT", "version after the restart instead of the image's",
         [](const char *s) { return Cfg.has_version_after = true, set_text(&Cfg.version_after, s); }},
        {"--never-return", nullptr, "stay down after the restart",
         [](const char *) { return Cfg.never_return = true; }},
        {"--exit-after-upgrade", nullptr, "exit 0 after the first status page once back",
         [](const char *) { return Cfg.exit_after_upgrade = true; }},
        {"--busy-after-restart", nullptr, "answer the status page 503 busy, without facts, once back",
         [](const char *) { return Cfg.busy_after_restart = true; }},
        {"--challenge-fault", "open-quote|crlf", "a challenge that ends inside its nonce, or has CR LF in it",
         [](const char *s) { return one_of(s, {"open-quote", "crlf"}, &Cfg.challenge_fault); }},
        {"--recovery", "SERIAL", "answer recovery locate requests for SERIAL",
         [](const char *s) { return Cfg.recovery = true, set_text(&Cfg.recovery_serial, s); }},
        {"--recovery-address", "A.B.C.D", "address the recovery reply carries (--address)",
         [](const char *s) { return set_text(&Cfg.recovery_address, s); }},
        {"--recovery-skip", "N", "leave the first N locate requests unanswered",
         [](const char *s) { return to_int(s, &Cfg.recovery_skip, 0, 1000); }},
        {"--recovery-junk", nullptr, "send 99 and 101 bytes to the wizard before each reply",
         [](const char *) { return Cfg.recovery_junk = true; }},
        {"--recovery-late-reply", "MS", "send each locate reply again this much later",
         [](const char *s) { return to_int(s, &Cfg.recovery_late_reply_ms, 0, 60000); }},
        {"--recovery-skip-announces", "N", "lose the first N announces (no answer, no fetch)",
         [](const char *s) { return to_int(s, &Cfg.recovery_skip_announces, 0, 1000); }},
        {"--recovery-reply-to", "sender|group", "where replies go (sender)",
         [](const char *s) {
             // Any value other than these two is rejected and leaves the current choice unchanged.
             if (!strcmp(s, "sender")) Cfg.recovery_reply_to_group = false;
             else if (!strcmp(s, "group")) Cfg.recovery_reply_to_group = true;
             else return false;
             return true;
         }},
    };
    return table;
}

// The name and argument are padded to 44 columns so the help texts line up.
void usage(FILE *to)
{
    fprintf(to, "usage: vekdevice [options]\n");
    for (const Option &o : options()) {
        std::string left = std::string(o.name) + (o.arg ? std::string(" ") + o.arg : "");
        fprintf(to, "  %-44s %s\n", left.c_str(), o.help);
    }
}

// Options match by exact name only; there is no "--name=value" form. A value is always the next
// argument, even if it begins with "--". --help or -h anywhere prints usage and exits 0 at once.
bool parse_args(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            usage(stdout);
            exit(0);
        }
        const Option *found = nullptr;
        for (const Option &o : options())
            if (!strcmp(argv[i], o.name))
                found = &o;
        if (!found) {
            fprintf(stderr, "vekdevice: unknown option %s\n", argv[i]);
            return false;
        }
        const char *arg = "";
        if (found->arg) {
            if (i + 1 >= argc) {
                fprintf(stderr, "vekdevice: %s needs %s\n", found->name, found->arg);
                return false;
            }
            arg = argv[++i];
        }
        if (!found->set(arg)) {
            fprintf(stderr, "vekdevice: bad value for %s: %s\n", found->name, arg);
            return false;
        }
    }
    return true;
}

// It only stores to an atomic flag; the loops notice it within their poll slices.
void on_signal(int)
{
    StopRequested = true;
}

} // namespace

// The order matters: options, then logs (which log_line needs), then the serial default, then
// signals, before any thread starts. After that it waits for the port, logs ready, waits for a
// stop, stops the web thread, and leaves.
int main(int argc, char **argv)
{
    if (!parse_args(argc, argv)) {
        usage(stderr);
        return 2;
    }
    open_logs();
    /* one device, one serial number: on its label, in its replies and on its page */
    if (Cfg.recovery && !Cfg.serial_given)
        Cfg.serial = Cfg.recovery_serial;
    // Device starts from the configured version while Cfg keeps the original.
    Device.software_version = Cfg.software_version;
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    // With SIGPIPE ignored, a write to a closed socket returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    if (Cfg.recovery)
        start_recovery_responder();
    std::thread web(run_web_server);
    /* Tell a test when connections are taken; with --web off there are none. */
    for (int i = 0; i < 500 && Cfg.web_mode != WebMode::off && WebPort == 0 && !ExitAsked; i++)
        usleep(10000);
    log_line("ready http-port=%d", WebPort.load());
    // Checked every 20 ms. A signal sets StopRequested, and request_exit sets ExitAsked.
    while (!StopRequested && !ExitAsked)
        usleep(20000);
    // "exit signal" is logged only when no other exit reason was logged first.
    if (StopRequested && !ExitAsked)
        log_line("exit signal");
    /* Connection and transfer threads may be mid-call: leave without
     * running destructors under them. */
    StopRequested = true;
    web.join();
    // _exit skips stdio cleanup, so every open stream is flushed by hand first.
    fflush(nullptr);
    // The exit code is 0 unless request_exit set another.
    _exit(ExitCode);
}
