/* The device web client: HTTP exchange, Digest authentication with our own
 * MD5, and the request runner behind the connecting window. */
#ifndef VEK_WEB_H
#define VEK_WEB_H

#include "platform.h"

#define FACT_SIZE 128
#define RESPONSE_BUFFER_SIZE 131072
#define RESPONSE_CAPACITY (RESPONSE_BUFFER_SIZE - 1)
#define HTTP_LOCAL_PORT 23456
#define HTTP_DEVICE_PORT 80
#define STATUS_PAGE_PATH "/admin/advanced" /* the only page whose facts are read */
#define DIGEST_HEX_SIZE 33 /* 32 lower-case hex digits and a NUL */

/* What the wizard knows of the device; address in host byte order. */
struct DeviceRecord {
    DWORD address;
    char product_name[FACT_SIZE];
    char serial_number[FACT_SIZE];
    char mac_address[FACT_SIZE];
    char software_version[FACT_SIZE];
    char hardware_version[FACT_SIZE];
};

/* The one Digest authentication record. */
struct CredentialRecord {
    DWORD nonce_count;
    char last_nonce[128];
    char nonce[128];
    char cnonce[128];
    char user_name[128];
    char password[128];
    char realm[128];
    char qop[16];
    char algorithm[16];
    char uri[128];
    char opaque[128];
};

/* One MD5 computation in progress (RFC 1321): the four state words, the
 * message length in bits so far, and the bytes of an unfinished block. */
struct Md5Context {
    DWORD state[4];
    DWORD bits_low;
    DWORD bits_high;
    unsigned char block[64];
};

/* What the runner hands its worker; refilled before every attempt. */
struct DeviceRequest {
    HINSTANCE instance;
    DWORD local_address;
    WORD local_port;
    DWORD device_address;
    WORD device_port;
    const char *path;
    char *buffer;
    int capacity;
};

extern DeviceRecord DeviceInfo;
extern CredentialRecord Credentials;
extern char ResponseBuffer[RESPONSE_BUFFER_SIZE];

/* MD5 of RFC 1321. */
void md5_start(Md5Context *ctx);
void md5_add(Md5Context *ctx, const void *data, size_t length);
void md5_finish(Md5Context *ctx, unsigned char digest[16]);

/* Digest authentication (RFC 2617). Hex outputs hold DIGEST_HEX_SIZE bytes. */
void digest_to_hex(const unsigned char digest[16], char *hex);
void digest_ha1(const char *algorithm, const char *userName, const char *realm, const char *password,
                const char *nonce, const char *cnonce, char *ha1);
void digest_response(const char *ha1, const char *nonce, const char *nonceCount, const char *cnonce,
                     const char *qop, const char *method, const char *uri, const char *body, char *response);
/* What parse_challenge made of a challenge. */
enum { CHALLENGE_TAKEN = 0, CHALLENGE_UNUSABLE = 1 };
int parse_challenge(const char *text, CredentialRecord *cred);
/* The whole Authorization line with its CR LF, cut to cap - 1; returns its length. */
int build_authorization(const CredentialRecord *cred, char *out, int cap);

/* Where a response ends while the connection stays open (response_end.cpp). */
int http_response_complete(const char *buf, int count);
const char *find_any_case(const char *text, const char *name);

/* Verdicts on a response's status line. */
enum {
    STATUS_NOT_HTTP11 = -1,     /* does not begin "HTTP/1.1" */
    STATUS_MISSING = -2,        /* nothing after the version */
    STATUS_OK = 0,              /* 200 */
    STATUS_CHALLENGE_TAKEN = 1, /* 401 with a usable challenge, now in Credentials */
    STATUS_OTHER = 2,           /* any other status, or a 401 without a usable challenge */
};
int judge_status(const char *text);
/* Copies the value after marker's tags (at most limit characters); NULL: dest untouched. */
char *extract_fact(const char *page, const char *marker, char *dest, int limit);
void extract_device_facts(const char *page);

/* Socket addresses, host byte order on our side. */
void fill_sockaddr(DWORD address, WORD port, struct sockaddr_in *sa);
void read_sockaddr(const struct sockaddr_in *sa, DWORD *address, WORD *port);
int join_multicast_group(SOCKET sock, DWORD localAddress, const char *group);

/* A connected TCP socket from the first bindable port at or above localPort.
 * Failures end the process, except a failed connect where the program
 * allows several attempts: then INVALID_SOCKET. */
SOCKET open_http_connection(DWORD localAddress, WORD localPort, DWORD deviceAddress, WORD devicePort);

/* One GET: -1 challenge taken, 0 nothing received, n bytes received. */
int http_exchange(DWORD localAddress, WORD localPort, DWORD deviceAddress, WORD devicePort,
                  const char *path, char *buf, int cap);

/* The exchange on a worker behind the connecting window; 0 or more. */
DWORD WINAPI request_worker(LPVOID param);
int run_device_request(HINSTANCE inst, DWORD localAddress, WORD localPort, DWORD deviceAddress,
                       WORD devicePort, const char *path, char *buf, int cap);
/* After a challenge: 1 repeat silently, 0 ask the user. */
int may_repeat_silently(const CredentialRecord *cred, int silentRepeats);

/* The main thread's requests to the device the user named (upgrade_command.cpp). */
int query_device(const char *path);
int format_upgrade_command(char *out, int cap, DWORD localAddress, WORD port, const char *fileName);
void send_upgrade_command(WORD port);

/* The connecting window (connecting_window.cpp). */
void open_connecting_window(HWND dlg);
[[noreturn]] void cancel_connecting_window(HWND dlg);
INT_PTR CALLBACK connecting_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK password_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

#endif
