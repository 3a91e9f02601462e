/* The wizard shell: start-up, the model table, the screens, the common
 * routines and the program-wide records that every other folder reads. */
#ifndef VEK_SHELL_H
#define VEK_SHELL_H

#include "platform.h"
#include "resource_ids.h"
#include "image_header.h"

#define MAX_LOCAL_ADDRESSES 8

/* The PC's own IPv4 addresses, host byte order; the list ends at the first 0. */
struct LocalAddressTable {
    char host_name[128];
    DWORD addresses[MAX_LOCAL_ADDRESSES];
    DWORD selected;
};

/* One embedded firmware image, in place in the program's resources. */
struct ImageRecord {
    const unsigned char *data;
    DWORD size;
    unsigned char header[IMAGE_HEADER_SIZE];
    char version[IMAGE_VERSION_MAX + 1];
};

struct ModelRecord {
    char name[32];
    int is_phone;
};

/* A row of a model table: the image's first `length` bytes against `magic`. */
struct ModelRow {
    const char *magic;
    int length;
    int exact; /* 1: byte for byte; 0: ASCII letters in any case */
    const char *name;
    int is_phone;
};

/* A row of a restart-wait table: a model-name prefix and how long the device
 * takes to flash and restart, in units of 32 ms. The last row has no prefix
 * and serves every other model. */
struct RestartWait {
    const char *prefix;
    DWORD units;
};

enum { MODE_RECOVERY = 0, MODE_UPGRADE = 1 };
enum { STAGE_TRANSITION = 0, STAGE_TARGET = 1 };

/* What tells the two wizards apart, as data: each program's WinMain points
 * Variant at its own before start-up. */
struct WizardVariant {
    WORD winsock_version;           /* asked of WSAStartup */
    DWORD common_control_classes;   /* InitCommonControlsEx flags */
    int image_id;                   /* the (target) image's resource id */
    const ModelRow *models;
    int model_count;
    int ip_entry_phone_template;    /* IP entry for phones; adapters use IDD_IP_ENTRY */
    int titles_ip_entry_with_model; /* 1: "%s Firmware Upgrade"; 0: fixed title */
    int connect_attempts;           /* HTTP connects per exchange; 1 (or 0): a failed connect is fatal */
    int waiting_text_id;            /* the waiting window's explanatory text control */
    int tftp_timeout_limit;         /* consecutive TFTP time-outs that fail a transfer */
    const RestartWait *restart_waits;
    const char *const *wide_success_models; /* name prefixes shown IDD_SUCCESS_WIDE; NULL ends */
    /* The TFTP server's ways. Both titles take the stage word first, then DeviceLabel. */
    const char *upload_title_format;  /* ... bytes acknowledged, image size */
    const char *restart_title_format;
    int session_returns;              /* 1: every session, a timed-out one too, returns to the listener,
                                         which keeps its socket for the next stage; 0: it ends the run */
    int requery_attempts;             /* status queries after the restart wait */
    const char *requery_failed_text;  /* shown when none is answered; NULL: nothing */
    int checks_version;               /* an adapter must come back with the stage image's version */
};

extern const WizardVariant RescuewizVariant;
extern const WizardVariant *Variant;

extern HINSTANCE ProgramInstance;
extern LocalAddressTable LocalAddressList;
extern ImageRecord ImageInfo;           /* the image served (flashwiz: the target) */
extern ImageRecord TransitionImageInfo; /* flashwiz's two-stage builds only */
extern ModelRecord ModelInfo;
extern int WizardMode;
/* rescuewiz always STAGE_TARGET, so its names end in .bi1. Only the TFTP
 * thread changes it once the threads run, and the main thread reads it then
 * only through InterlockedCompareExchange. */
extern LONG UpgradeStage;
/* 0 while the main thread rewrites TftpFileName for the second stage: the
 * TFTP thread admits nothing meanwhile. */
extern LONG TftpFileNameReady;
extern char DeviceLabel[32];
extern char TftpFileName[128];

/* Start-up: Winsock, local addresses, random seed, control classes, image, model. */
void start_up(void);
void list_local_addresses(LocalAddressTable *list);
int load_image(int id, ImageRecord *image);
int identify_model(const ModelRow *table, int rows, const unsigned char *header, ModelRecord *model);

/* Common routines. */
void show_error(const char *text);
[[noreturn]] void fail_run(const char *text);
/* 1 once a failure has begun to end the run: nothing more goes to the device. */
int run_is_ending(void);
[[noreturn]] void wait_for_end_of_run(void);
[[noreturn]] void end_run(void);
void hold_fine_timer(void);
void centre_window(HWND wnd);
INT_PTR end_on_ok_or_cancel(HWND dlg, WPARAM wParam);
void trace(const char *format, ...);
void trace_data(const char *text, int length);
void open_trace_log(const char *cmdLine);  /* /trace <file>, or VEK_TRACE */
void close_trace_log(void);                /* also run at exit */
/* What one run may add to its trace log; tests set a smaller cap. */
#define TRACE_CAP_BYTES (16ul * 1024 * 1024)
void set_trace_log_cap(unsigned long bytes);
int trace_file_from_command_line(const char *cmdLine, char *file, int cap);
void bytes_to_hex(const unsigned char *bytes, char *out, int count);
void format_ipv4(DWORD address, char *out, int cap);
void make_tftp_file_name(const char *extension);
int pump_messages(HWND wnd, int most);
#define ALL_WAITING_MESSAGES 0x7fffffff

/* Screens. */
/* parse_ipv4's results. */
enum {
    IPV4_OK = 0,
    IPV4_OCTET_TOO_BIG = 1,
    IPV4_TOO_MANY_OCTETS = 2,
    IPV4_TOO_FEW_OCTETS = 3,
    IPV4_BAD_LENGTH = 4,    /* under 7 or over 15 characters */
    IPV4_BAD_CHARACTER = 5, /* other than a digit, '.' or '*' */
};
int parse_ipv4(const char *text, DWORD *address);
void fill_local_address_choice(HWND combo);
void take_local_address_choice(HWND dlg);
int show_screen(int templateId, DLGPROC proc);
int prepare_upgrade(void);
[[noreturn]] void sleep_for_ever(DWORD stepMs);
INT_PTR CALLBACK welcome_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK notice_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK address_entry_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK confirm_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

#endif
