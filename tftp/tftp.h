/* The TFTP firmware server: the listener that admits the device's read
 * request, the transfer of the image, and the restart wait and confirmation
 * after the upload. Wire fields are big-endian; everything else host order. */
#ifndef VEK_TFTP_H
#define VEK_TFTP_H

#include "platform.h"
#include "shell/shell.h"

#define TFTP_PACKET_SIZE 1024
#define TFTP_BLOCK_SIZE 512
#define TFTP_FIRST_PORT 69
#define TFTP_PORT_TRIES 100        /* ports 69 to 168 */
#define TFTP_POLLS_PER_TIMEOUT 100 /* empty polls of 1 ms make one time-out */
#define TFTP_FILE_NAME_SIZE 128

enum { TFTP_RRQ = 1, TFTP_WRQ = 2, TFTP_DATA = 3, TFTP_ACK = 4, TFTP_ERROR = 5, TFTP_OACK = 6 };

/* What one datagram did to a transfer (take_tftp_datagram). */
enum { TFTP_DATAGRAM_IGNORED, TFTP_DATAGRAM_DUPLICATE, TFTP_DATAGRAM_NEXT_SENT, TFTP_DATAGRAM_LAST_ACK };

/* How a transfer ended. */
enum { TRANSFER_UPLOADED = 1, TRANSFER_TIMED_OUT = 0 };

/* The listener of a run: one socket, bound to the selected local address. */
struct TftpListener {
    DWORD local_address;
    WORD port;
    SOCKET sock;
    unsigned char receive_buffer[TFTP_PACKET_SIZE];
    DWORD group_address; /* multicast group joined (recovery), else 0 */
    DWORD device_address; /* the only host whose read request is admitted; 0: any */
};

/* The transfer of one admitted read request, on the listener's socket. */
struct TftpSession {
    char file_name[TFTP_FILE_NAME_SIZE];
    unsigned char packet[TFTP_PACKET_SIZE]; /* every datagram received and sent */
    DWORD local_address;
    DWORD peer_address;  /* the device: source of the read request */
    DWORD group_address; /* non-zero: packets to the device go to this group */
    WORD local_port;
    WORD peer_port;
    SOCKET sock;
    DWORD block;                /* last DATA block sent; 0 while the OACK is outstanding */
    DWORD image_size;
    DWORD block_count;          /* image size / 512 + 1: the last block may be empty */
    DWORD bytes_acknowledged;
    DWORD last_block_length;    /* image size % 512 */
    DWORD current_block_length; /* of the DATA block last sent */
    const unsigned char *image; /* served from its first byte, in place */
    int sends_oack;             /* the request carried options */
    DWORD resends;              /* for the trace log's summary */
    LONGLONG window_served_us;  /* when the uploading window's messages were last served */
};

/* A read request as it lies in a datagram; the texts point into it. */
struct TftpRequest {
    const char *name;
    const char *mode; /* "" when the request ends after the name */
    int has_options;
};

/* Wire formats and block arithmetic (packets.cpp); no sockets, no windows. */
void put_be16(unsigned char *p, WORD value);
WORD get_be16(const unsigned char *p);
int build_tftp_oack(unsigned char *pkt, int cap, DWORD imageSize);
int build_tftp_data(unsigned char *pkt, int cap, const unsigned char *data, DWORD length, WORD block);
int parse_tftp_request(const unsigned char *pkt, int len, TftpRequest *req);
int read_tftp_ack(const unsigned char *pkt, int len, DWORD *block);
void size_tftp_session(TftpSession *s, const unsigned char *image, DWORD imageSize);
int advance_tftp_block(TftpSession *s);
DWORD tftp_block_offset(DWORD block);

/* The after-upload rules (restart_rules.cpp). */
DWORD restart_elapsed_units(DWORD startUnits, DWORD nowUnits);
DWORD restart_wait_units(const RestartWait *table, const char *modelName);
int success_template(const char *const *wideModels, const char *modelName);

/* What the stage decides (stages.cpp). */
const char *stage_word(int stage);
const ImageRecord *stage_image(int stage);
int version_differs(int isPhone, const char *imageVersion, const char *deviceVersion);
void format_upload_title(char *out, int cap, int stage, DWORD acknowledged, DWORD imageSize);
void format_restart_title(char *out, int cap, int stage);

/* Polling helpers shared by the listener and the session (polling.cpp). */
LONGLONG tftp_now_us(void);
int tftp_wait_readable(SOCKET sock, LONGLONG us);

/* The waiting and uploading windows (progress_window.cpp). */
HWND open_progress_window(int templateId, int range);
void set_progress_range(HWND wnd, int range);
void set_progress_position(HWND wnd, DWORD position);
INT_PTR CALLBACK tftp_progress_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

/* Listener (listener.cpp). */
extern HWND WaitingWindow;
WORD start_tftp_listener(DWORD localAddress, const char *group, DWORD device);
/* 1 when the datagram (len bytes, from source) is the read request for
 * TftpFileName and comes from device (0: any host), req then pointing into
 * it; 0 for anything else. */
int tftp_admits_request(const unsigned char *pkt, int len, DWORD source, DWORD device, TftpRequest *req);
WORD bind_tftp_port(SOCKET sock, DWORD localAddress);
DWORD WINAPI tftp_listener_thread(LPVOID param);
int await_tftp_request(TftpListener *l, DWORD *peerAddress, WORD *peerPort, char *name, int nameCap,
                       int *hasOptions);

/* Session and transfer (session.cpp). */
extern HWND UploadingWindow;
int create_tftp_session(SOCKET sock, DWORD groupAddress, DWORD localAddress, WORD localPort,
                        DWORD peerAddress, WORD peerPort, const char *fileName, int hasOptions);
void run_tftp_session(TftpSession *s);
int serve_tftp_image(TftpSession *s, int timeoutLimit);
int take_tftp_datagram(TftpSession *s, int length, const struct sockaddr_in *from,
                       const struct sockaddr_in *dest);
int send_tftp_oack(SOCKET sock, unsigned char *pkt, const struct sockaddr_in *dest, DWORD imageSize);
int send_tftp_data(SOCKET sock, unsigned char *pkt, const unsigned char *data, DWORD length, WORD block,
                   const struct sockaddr_in *dest);

/* After the upload (after_upload.cpp, success.cpp). */
/* The serial number the status page must report after the restart for the
 * re-query to count (recovery: the one searched for), compared without
 * regard to case; NULL (the upgrade path): any page with a version counts.
 * Set by the main thread before the listener starts; read on its thread. */
extern const char *RequerySerial;
void wait_for_restart(void);
int confirm_upgrade(const TftpSession *s);
INT_PTR CALLBACK success_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

#endif
