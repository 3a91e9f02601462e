/* The Win32 and Winsock calls the wizards make, implemented by
 * the files of platform/linux with the meanings they have on Windows. Declared
 * with C++ linkage so that names shared with the C library (socket, bind,
 * send, recv, select, gethostname ...) never clash with it. */
#ifndef VEK_WIN32_CALLS_H
#define VEK_WIN32_CALLS_H

#include "win32_types.h"

/* ---- Kernel ---- */
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attr, size_t stack, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD ms);
DWORD GetLastError(void);
DWORD GetCurrentThreadId(void);
/* The high-resolution real-time counter; the test build's fast clock never touches it. */
BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);
/* Whole-value exchanges between threads, each a full barrier; the old value. */
LONG InterlockedExchange(LONG volatile *target, LONG value);
LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand);

/* ---- Multimedia timer ---- */
DWORD timeGetTime(void);
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);

/* ---- Resources of the program's own file ---- */
HMODULE GetModuleHandleA(LPCSTR name);
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HMODULE module, HRSRC res);
HGLOBAL LoadResource(HMODULE module, HRSRC res);
LPVOID LockResource(HGLOBAL data);

/* ---- Common controls ---- */
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *icc);

/* ---- Windows, dialogs, messages ---- */
INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR templ, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogParamA(HINSTANCE inst, LPCSTR templ, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA templ, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA templ, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dlg, INT_PTR result);
BOOL DestroyWindow(HWND wnd);
BOOL ShowWindow(HWND wnd, int cmd);
BOOL IsWindow(HWND wnd);
BOOL SetWindowTextA(HWND wnd, LPCSTR text);
int GetWindowTextA(HWND wnd, LPSTR buf, int cap);
BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int cap);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND wnd);
HWND SetFocus(HWND wnd);
HWND GetFocus(void);
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageA(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
BOOL IsDialogMessageA(HWND dlg, LPMSG msg);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT ms, TIMERPROC proc);
BOOL KillTimer(HWND wnd, UINT_PTR id);
BOOL GetWindowRect(HWND wnd, LPRECT rect);
int GetSystemMetrics(int index);
BOOL SetWindowPos(HWND wnd, HWND after, int x, int y, int cx, int cy, UINT flags);
WORD RegisterClassA(const WNDCLASSA *cls);
HWND FindWindowA(LPCSTR className, LPCSTR title);

/* ---- Winsock ---- */
int WSAStartup(WORD version, LPWSADATA data);
int WSAGetLastError(void);
SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const struct sockaddr *addr, int len);
int connect(SOCKET s, const struct sockaddr *addr, int len);
int send(SOCKET s, const char *buf, int len, int flags);
int recv(SOCKET s, char *buf, int len, int flags);
int sendto(SOCKET s, const char *buf, int len, int flags, const struct sockaddr *to, int tolen);
int recvfrom(SOCKET s, char *buf, int len, int flags, struct sockaddr *from, int *fromlen);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int ioctlsocket(SOCKET s, long cmd, u_long *arg);
int setsockopt(SOCKET s, int level, int name, const char *val, int len);
int getsockname(SOCKET s, struct sockaddr *addr, int *len);
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const struct timeval *timeout);
int gethostname(char *name, int len);
struct hostent *gethostbyname(const char *name);
unsigned long inet_addr(const char *text);
void vek_fd_set(SOCKET s, fd_set *set);
int vek_fd_isset(SOCKET s, fd_set *set);

/* Byte order: the x86 host is little-endian, the wire big-endian. */
static inline u_long htonl(u_long v)
{
    uint32_t x = (uint32_t)v;
    return (u_long)(((x & 0xffu) << 24) | ((x & 0xff00u) << 8) | ((x >> 8) & 0xff00u) | (x >> 24));
}
static inline u_long ntohl(u_long v) { return htonl(v); }
static inline u_short htons(u_short v) { return (u_short)(((v & 0xffu) << 8) | (v >> 8)); }
static inline u_short ntohs(u_short v) { return htons(v); }

/* ---- C runtime names the Windows build has ---- */
int _strnicmp(const char *a, const char *b, size_t n);
int _stricmp(const char *a, const char *b);

/* The program's entry point, which platform/linux/entry.cpp calls from main. */
int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show);

#endif
