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

extern DeviceRecord DeviceInfo;
extern CredentialRecord Credentials;
extern char ResponseBuffer[RESPONSE_BUFFER_SIZE];

/* Socket addresses, host byte order on our side. */
void fill_sockaddr(DWORD address, WORD port, struct sockaddr_in *sa);
void read_sockaddr(const struct sockaddr_in *sa, DWORD *address, WORD *port);

/* One GET: -1 challenge taken, 0 nothing received, n bytes received. */
int http_exchange(DWORD localAddress, WORD localPort, DWORD deviceAddress, WORD devicePort,
                  const char *path, char *buf, int cap);

/* The exchange on a worker behind the connecting window; 0 or more. */
int run_device_request(HINSTANCE inst, DWORD localAddress, WORD localPort, DWORD deviceAddress,
                       WORD devicePort, const char *path, char *buf, int cap);

INT_PTR CALLBACK connecting_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK password_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
void CALLBACK progress_tick(HWND wnd, UINT msg, UINT_PTR id, DWORD time);

#endif
