/* Types, constants and macros of the Win32 subset that the wizards use,
 * with the values Windows gives them, so that code and resource scripts
 * read the same on both platforms. */
#ifndef VEK_WIN32_TYPES_H
#define VEK_WIN32_TYPES_H

#include <stdint.h>
#include <stddef.h>
/* The C library of Linux declares some Winsock names itself (fd_set,
 * timeval, u_long ...), with other layouts. Include those headers first,
 * then give our own types private names under the Windows spelling. */
#include <stdlib.h>
#include <sys/types.h>
#include <sys/select.h>
#include <sys/time.h>
/* The renames act only on text that follows them, which is why the C library's headers are
   included first: these typedefs, struct timeval and fd_set below become vek_ names, so they do
   not clash with the glibc declarations already seen. */
#define u_long vek_u_long
#define u_short vek_u_short
#define u_int vek_u_int
#define u_char vek_u_char
/* Turns struct fd_set and its typedef into vek_fd_set_t, a name apart from the vek_fd_set function
   that FD_SET calls. */
#define fd_set vek_fd_set_t
#define timeval vek_timeval
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_ISSET
#undef FD_CLR

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
/* DWORD and LONG are fixed at 32 bits even though long is 64 bits on 64-bit Linux, so they keep
   their Windows sizes. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
/* Only the whole 64-bit view is offered; Windows' halves are not used. */
typedef union {
    LONGLONG QuadPart;
} LARGE_INTEGER;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef unsigned short USHORT;
/* Must stay 32 bits: S_addr in struct in_addr overlays four u_char bytes, and sockaddr_in must
   come to 16 bytes. */
typedef uint32_t u_long;  /* 32 bits, as on Windows */
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned char u_char;
/* Pointer-sized, so LPARAM can carry a pointer such as the text that CB_ADDSTRING receives on a
   64-bit build. */
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef BOOL *LPBOOL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Handles are opaque pointers to records of the platform layer. */
struct VekWindow;
/* HWND and HINSTANCE point to distinct incomplete structs, so passing one where the other is
   expected fails to compile, while the void * handles convert freely. */
typedef struct VekWindow *HWND;
typedef void *HANDLE;
typedef struct VekModule *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct VekResource *HRSRC;
typedef void *HGLOBAL;
typedef void *HMENU;
typedef void *HICON;
typedef void *HCURSOR;
typedef void *HBRUSH;
typedef void *LPSECURITY_ATTRIBUTES;

typedef INT_PTR (CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef LRESULT (CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef DWORD (WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);

typedef struct tagPOINT { LONG x, y; } POINT;
typedef struct tagRECT { LONG left, top, right, bottom; } RECT, *LPRECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

/* A dialog template in memory, as the resource compiler lays it out. */
typedef struct DLGTEMPLATE DLGTEMPLATE;
typedef const DLGTEMPLATE *LPCDLGTEMPLATEA;

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX;

/* Truncates to 16 bits, so 0x10005 gives the same id as 5. IS_INTRESOURCE is true only when the
   upper bits are zero, which lets resource lookups tell an id such as RT_DIALOG from a name
   pointer. */
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
/* With wParam 0x00000001, LOWORD gives 1 (IDOK) and HIWORD gives 0 (BN_CLICKED).
   address_entry_proc switches on the low word. */
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
/* MAKELONG(0x1234, 0xABCD) is 0xABCD1234. MAKEWPARAM and MAKELPARAM pass through DWORD, so on
   64-bit builds the result is not sign-extended. */
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

/* Kernel */
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

/* Error codes of GetLastError */
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u

/* Resource types */
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

/* Multimedia timer */
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

/* Windows and messages */
#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_SETFOCUS 0x0007
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define SC_CLOSE 0xF060

#define BN_CLICKED 0
#define BM_CLICK 0x00F5
#define EN_CHANGE 0x0300
#define CBN_SELCHANGE 1

#define DM_GETDEFID (WM_USER + 0)
#define DC_HASDEFID 0x534B

#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_ADDSTRING 0x0143
#define CB_SETCURSEL 0x014E
#define CB_ERR (-1)

#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_GETPOS (WM_USER + 8)

#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B

#define IDOK 1
#define IDCANCEL 2

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_TASKMODAL 0x00002000u

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define ICC_TAB_CLASSES 0x00000008
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_INTERNET_CLASSES 0x00000800

#define PROGRESS_CLASSA "msctls_progress32"
#define WC_IPADDRESSA "SysIPAddress32"

/* Window and control styles, as resource scripts and templates carry them. */
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
/* Extended styles live in a separate field, so their bits may repeat ordinary style bits:
   WS_EX_STATICEDGE has the same value as WS_GROUP. */
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_DLGMODALFRAME 0x00000001L

/* resources/dialog_styles.h repeats a subset of these style values for the resource scripts, and
   the two headers must change together. */
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L

#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L

#define CBS_DROPDOWNLIST 0x0003L

#define PBS_SMOOTH 0x01

/* Winsock */
typedef UINT_PTR SOCKET;
/* All ones at pointer width. winsock.cpp's to_fd maps any value above INT_MAX, this one included,
   to descriptor -1. */
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define INADDR_ANY ((u_long)0x00000000)
/* inet_addr returns this both on failure and for the text 255.255.255.255. */
#define INADDR_NONE 0xffffffffu
/* These are Windows' level and option numbers, not Linux's. setsockopt in winsock.cpp checks
   against them and accepts only IPPROTO_IP with IP_ADD_MEMBERSHIP. */
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_RCVBUF 0x1002
#define IP_MULTICAST_IF 9
#define IP_MULTICAST_TTL 10
#define IP_MULTICAST_LOOP 11
#define IP_ADD_MEMBERSHIP 12
#define IP_DROP_MEMBERSHIP 13
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
/* ioctlsocket handles only this command and answers any other with WSAEINVAL. */
#define FIONBIO ((long)0x8004667E)
#define FIONREAD ((long)0x4004667F)
#define MSG_OOB 0x1
#define MSG_PEEK 0x2

/* A static_assert in winsock.cpp ties most of these codes to posix_net.h. Codes that winsock.cpp
   sets directly, such as WSAESOCKTNOSUPPORT and WSANOTINITIALISED, are not part of that check. */
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002

/* The arrays have one more byte for the terminator. WSAStartup writes them with snprintf bounded
   by sizeof. */
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

struct in_addr {
    union {
        struct { u_char s_b1, s_b2, s_b3, s_b4; } S_un_b;
        struct { u_short s_w1, s_w2; } S_un_w;
        /* Holds the address in network byte order. read_address and write_address copy it without
           swapping. */
        u_long S_addr;
    } S_un;
};
/* Rewrites every later s_addr, including mreq.imr_multiaddr.s_addr in setsockopt. */
#define s_addr S_un.S_addr

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

/* 16 bytes in all, the size read_address demands before copying a caller's sockaddr. */
struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;

/* setsockopt refuses a length shorter than this 8-byte struct with WSAEFAULT. */
struct ip_mreq {
    struct in_addr imr_multiaddr;
    struct in_addr imr_interface;
};

struct hostent {
    char *h_name;
    char **h_aliases;
    short h_addrtype;
    short h_length;
    char **h_addr_list;
};
/* The first address, which gethostbyname makes point into its per-thread array. */
#define h_addr h_addr_list[0]

/* Negative fields make select fail with WSAEINVAL. Microseconds round up, so 1 s and 1500 us give
   a 1002 ms poll. */
struct timeval {
    long tv_sec;
    long tv_usec;
};

/* Sets a limit of entries, not a limit of descriptor values. vek_fd_set drops additions past 64,
   and select sizes its poll array at three times this. */
#define FD_SETSIZE 64
/* Keeps a count and a list of sockets, not a bitmask. vek_fd_set adds a socket only once, and
   select compacts the list to the ready entries. */
typedef struct fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
} fd_set;

/* Emptying a set only resets the count, and the array keeps its old entries. */
#define FD_ZERO(set) (((fd_set *)(set))->fd_count = 0)
#define FD_SET(fd, set) vek_fd_set((fd), (fd_set *)(set))
#define FD_ISSET(fd, set) vek_fd_isset((fd), (fd_set *)(set))

#endif
