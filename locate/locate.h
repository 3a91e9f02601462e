/* The recovery locate protocol: the recovery screen, the multicast locate and
 * announce exchange on 234.4.8.10, and the locate thread behind the
 * connecting window. Wire fields are big-endian; everything else host order. */
#ifndef VEK_LOCATE_H
#define VEK_LOCATE_H

#include "platform.h"
#include "web/web.h"

#define RECOVERY_GROUP "234.4.8.10"
#define RECOVERY_DEVICE_PORT 4810 /* the device listens here on the group */
#define RECOVERY_WIZARD_PORT 4811 /* and answers here */
#define RECOVERY_REQUEST_SIZE 160
#define RECOVERY_REPLY_SIZE 100
#define RECOVERY_TEXT_FIELD 20
#define RECOVERY_NAME_FIELD 128
#define RECOVERY_SERIAL_MAX 19 /* characters the recovery screen takes */
#define RECOVERY_MAGIC 0x5245434Du /* "RECM" */

enum { RECOVERY_LOCATE = 0, RECOVERY_ANNOUNCE = 2 };

/* Request offsets: type 0, magic 4, serial 8, port 28, file name 32. */
struct RecoveryRequest {
    unsigned char bytes[RECOVERY_REQUEST_SIZE];
};

/* Reply offsets: serial 8, product 28, MAC 48, software 54, hardware 74,
 * the device's address 94 (network order). */
struct RecoveryReply {
    unsigned char bytes[RECOVERY_REPLY_SIZE];
};

extern char RecoverySerial[RECOVERY_SERIAL_MAX + 1]; /* as typed on the recovery screen */
extern RecoveryReply LocateReply;                    /* the locate step's reply: the device searched for */

/* Wire layouts (recovery_messages.cpp); no sockets, no windows. */
void build_recovery_request(RecoveryRequest *req, int type, const char *serial, WORD port, const char *fileName);
void stamp_recovery_magic(RecoveryRequest *req);
void copy_recovery_reply(const RecoveryReply *reply, DeviceRecord *device);
/* 1 when reply names the serial number request asked for (case aside): only
 * such a reply answers it. */
int recovery_reply_answers(const RecoveryReply *reply, const RecoveryRequest *request);

/* The exchange (locate_exchange.cpp). destination 0 means the group; only a
 * reply that answers the request (recovery_reply_answers) is taken. */
int locate_exchange(DWORD destination, const RecoveryRequest *request, RecoveryReply *reply, DWORD localAddress);
void close_locate_socket(void);
DWORD WINAPI locate_thread(LPVOID param);

/* The locate step's window (locate_window.cpp): window 105 run modally by the
 * flow; only it starts a locate thread. */
INT_PTR CALLBACK locate_step_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
void report_locate_outcome(HWND window, int found);
void CALLBACK progress_tick(HWND wnd, UINT msg, UINT_PTR id, DWORD time);

/* The recovery screen (recovery_screen.cpp). */
INT_PTR CALLBACK recovery_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

#endif
