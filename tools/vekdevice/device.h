/* The simulated VEK device: settings, shared state and the parts' entry points.
 * Test and demo tool only; normal C++ with threads. */
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

enum class WebMode { normal, silent, close, hang, off };
enum class RestartMode { refuse, silent, close };
enum class NonceMode { fixed, fresh, stale };
enum class SessForm { raw, hex, either };

struct Settings {
    std::string address = "127.0.0.1";
    int http_port = 80;
    std::string log_path, raw_log_path, save_path;
    /* the status page */
    std::string product = "VEK9400", serial = "VK0123456789", mac = "0012AB34CD56";
    bool serial_given = false;          /* --serial; else a device in recovery shows its recovery serial */
    std::string software_version = "1.0.0(a)", hardware_version = "1.0.0";
    /* authentication: no password means none */
    std::string user = "admin", password, realm = "VEK Admin", qop = "auth";
    std::string algorithm = "MD5", opaque;
    bool algorithm_unquoted = false, strict_qop = false;
    NonceMode nonce_mode = NonceMode::fixed;
    int nonce_uses = 0;                 /* stale:N */
    SessForm sess_form = SessForm::raw;
    WebMode web_mode = WebMode::normal;
    /* upgrade and TFTP fetch */
    int upgrade_delay_ms = 200;
    std::string rrq_options = "tsize";
    int tftp_timeout_ms = 5000, tftp_retries = 5, dally_ms = 1000, ack_delay_ms = 0, ack_delay_max_ms = 0;
    int upgrade_hold_ms = 0; /* the upgrade command's connection held this long unanswered */
    bool upgrade_hold_answer = false; /* after the hold, the command answered with the status table */
    int tftp_local_port = 0;
    bool tftp_to_any = false;
    std::set<unsigned> drop_acks;
    std::set<unsigned> error_acks;      /* an ERROR in place of the first ACK of these blocks */
    double drop_ack_rate = 0;
    unsigned seed = 1;
    bool dup_acks = false, no_oack_ack = false, stray = false, pre_rrq_junk = false;
    bool no_fetch = false;              /* take the command, leave the fetch to someone else */
    std::string rrq_name;
    std::string rrq_name_like;          /* upper, shorter, longer: the command's name altered */
    /* restart */
    RestartMode restart_mode = RestartMode::refuse;
    int restart_ms = 3000;
    std::string version_after;
    bool has_version_after = false, never_return = false, exit_after_upgrade = false;
    bool busy_after_restart = false;    /* 503 without facts for the status page once back */
    std::string challenge_fault;        /* open-quote: the response ends inside the nonce; crlf: a line break in it */
    /* recovery responder */
    std::string recovery_serial;
    bool recovery = false;
    std::string recovery_address;       /* the address a reply carries; empty: --address */
    int recovery_skip = 0;              /* locate requests left unanswered first */
    bool recovery_junk = false;         /* 99- and 101-byte datagrams before each reply */
    int recovery_late_reply_ms = -1;    /* a second copy of each locate reply this much later */
    int recovery_skip_announces = 0;    /* announces lost first: neither answered nor acted on */
    bool recovery_reply_to_group = false; /* replies go to the group, not to the sender */
};

extern Settings Cfg;

/* What the device is doing now; the web side answers by it. */
enum class Phase { idle, fetching, restarting, gone };

struct DeviceState {
    std::mutex lock;
    Phase phase = Phase::idle;
    bool restarted = false;             /* came back at least once after an upgrade */
    std::string software_version;       /* what the status page shows */
};
extern DeviceState Device;

extern std::atomic<bool> StopRequested;
void request_exit(const char *why, int code = 0);

/* log.cpp: one line per event, flushed at once; stderr when no file */
void open_logs();
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_raw_request(const std::string &bytes);
std::string escape_text(const std::string &s);
std::string to_hex(const unsigned char *p, size_t n);

/* digest.cpp */
struct AuthVerdict {
    bool ok = false;
    bool stale = false;         /* right answer to a nonce that is used up or old */
    std::string reason;         /* why it was refused */
};
AuthVerdict check_authorization(const std::string &header_value, const std::string &method,
                                const std::string &target);
std::string make_challenge(bool stale, std::string *nonce_out);
std::string md5_hex(const std::string &s);

/* http.cpp */
void run_web_server();
extern std::atomic<int> WebPort;   /* the port listened on first; 0 until then */

/* upgrade.cpp */
struct UpgradeOrder {
    uint32_t address = 0;       /* host order */
    uint16_t port = 0;
    std::string name;           /* with its leading slash */
    bool via_group = false;     /* recovery: the server sends to the group */
};
bool parse_upgrade_target(const std::string &target, UpgradeOrder *order, std::string *why);
bool start_upgrade(const UpgradeOrder &order, uint32_t requester, std::string *why);
std::string dotted(uint32_t a);

/* tftp_client.cpp: fetches the image; false when the transfer failed.
 * on_received runs as soon as the whole image is in and its size agrees,
 * before the client lingers for resends of the last block. */
bool tftp_fetch(const UpgradeOrder &order, std::vector<unsigned char> *image,
                const std::function<void(const std::vector<unsigned char> &)> &on_received);

/* recovery.cpp */
void start_recovery_responder();
bool join_recovery_group(int sock);
std::string sha256_hex(const std::vector<unsigned char> &img);
