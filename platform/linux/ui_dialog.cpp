/* The dialog manager: window classes, dialog templates as the resource
 * compiler writes them, modal and modeless dialogs, the dialog keyboard
 * (IsDialogMessageA) and message boxes. */
#include "ui_internal.h"

/* Registered class names. No template of the programs names one of them
 * (flashwiz registers its class and makes no window of it), so a template
 * can name only the built-in classes and the common controls. */
static char Classes[UI_MAX_CLASSES][UI_CLASS_MAX];
static int ClassCount;
static DWORD CommonControls; /* ICC_ flags given to InitCommonControlsEx */

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *icc)
{
    if (!icc || icc->dwSize != sizeof *icc)
        return FALSE;
    ui_lock();
    CommonControls |= icc->dwICC;
    ui_unlock();
    return TRUE;
}

/* Lets tests start again from a process in which no common control class
 * has been registered yet. */
void vek_ui_forget_common_controls(void)
{
    ui_lock();
    CommonControls = 0;
    ui_unlock();
}

WORD RegisterClassA(const WNDCLASSA *cls)
{
    if (!cls || !cls->lpszClassName || IS_INTRESOURCE(cls->lpszClassName))
        return 0;
    ui_lock();
    WORD atom = 0;
    int known = 0;
    for (int i = 0; i < ClassCount; i++)
        if (_stricmp(Classes[i], cls->lpszClassName) == 0)
            known = 1;
    if (!known && ClassCount < UI_MAX_CLASSES) {
        ui_copy_text(Classes[ClassCount], UI_CLASS_MAX, cls->lpszClassName);
        atom = (WORD)(0xC000 + ClassCount);
        ClassCount++;
    }
    ui_unlock();
    return atom;
}

/* The control kind a template's class names; 0 when we have no such class
 * (yet): the common controls only after InitCommonControlsEx. */
static int resolve_class(int ordinal, const char *name, UiKind *kind)
{
    static const struct { int ordinal; const char *name; UiKind kind; DWORD needs; } builtin[] = {
        { 0x80, "BUTTON", UI_BUTTON, 0 },
        { 0x81, "EDIT", UI_EDIT, 0 },
        { 0x82, "STATIC", UI_STATIC, 0 },
        { 0x85, "COMBOBOX", UI_COMBOBOX, 0 },
        { -1, PROGRESS_CLASSA, UI_PROGRESS, ICC_PROGRESS_CLASS },
        { -1, WC_IPADDRESSA, UI_IPADDRESS, ICC_INTERNET_CLASSES },
    };
    for (const auto &b : builtin) {
        if (ordinal >= 0 ? ordinal != b.ordinal : _stricmp(name, b.name) != 0)
            continue;
        if (b.needs && !(CommonControls & b.needs))
            return 0;
        *kind = b.kind;
        return 1;
    }
    return 0;
}

/* ---- templates ----
 * The layout the resource compiler writes for DIALOGEX (DLGTEMPLATEEX), the
 * only one in the programs' resources; the older DIALOG layout is refused.
 * Offsets are checked against the size; texts are UTF-16 and come out as
 * Latin-1. */
struct TemplateReader {
    const unsigned char *base;
    size_t size;
    size_t pos;
    int ok;
};

static unsigned read_word(TemplateReader *r)
{
    if (r->pos + 2 > r->size) {
        r->ok = 0;
        return 0;
    }
    unsigned v = r->base[r->pos] | (unsigned)r->base[r->pos + 1] << 8;
    r->pos += 2;
    return v;
}

static DWORD read_dword(TemplateReader *r)
{
    DWORD lo = read_word(r);
    return lo | (DWORD)read_word(r) << 16;
}

static void align_dword(TemplateReader *r) { r->pos = (r->pos + 3) & ~(size_t)3; }

/* A NUL-terminated UTF-16 text. */
static void read_text(TemplateReader *r, char *out, int cap)
{
    int n = 0;
    for (;;) {
        unsigned c = read_word(r);
        if (!r->ok || c == 0)
            break;
        if (n < cap - 1)
            out[n++] = (char)(c <= 0xff ? c : '?');
    }
    if (cap > 0)
        out[n] = '\0';
}

/* A name that is either empty, an ordinal (0xFFFF then the number) or a
 * text. *ordinal is -1 unless an ordinal was read. */
static void read_name(TemplateReader *r, char *out, int cap, int *ordinal)
{
    *ordinal = -1;
    out[0] = '\0';
    if (r->pos + 2 <= r->size && r->base[r->pos] == 0xff && r->base[r->pos + 1] == 0xff) {
        read_word(r);
        *ordinal = (int)read_word(r);
        return;
    }
    read_text(r, out, cap);
}

struct DialogHeader {
    DWORD style, exstyle;
    int count;
    int x, y, cx, cy;
    char cls[UI_CLASS_MAX];
    int cls_ordinal;
    char title[UI_TEXT_MAX];
};

struct ItemTemplate {
    DWORD style, exstyle;
    int x, y, cx, cy;
    int id;
    char cls[UI_CLASS_MAX];
    int cls_ordinal;
    char title[UI_TEXT_MAX];
    int title_ordinal;
};

static int read_header(TemplateReader *r, DialogHeader *h)
{
    char skip[UI_CLASS_MAX];
    int ordinal;
    if (r->size < 4 || r->base[0] != 1 || r->base[1] != 0 || r->base[2] != 0xff || r->base[3] != 0xff)
        return 0; /* not a DLGTEMPLATEEX */
    r->pos = 4;
    read_dword(r); /* help id */
    h->exstyle = read_dword(r);
    h->style = read_dword(r);
    h->count = (int)read_word(r);
    h->x = (short)read_word(r);
    h->y = (short)read_word(r);
    h->cx = (short)read_word(r);
    h->cy = (short)read_word(r);
    read_name(r, skip, sizeof skip, &ordinal); /* menu */
    read_name(r, h->cls, sizeof h->cls, &h->cls_ordinal);
    read_text(r, h->title, sizeof h->title);
    if (h->style & DS_SETFONT) {
        read_word(r); /* point size */
        read_word(r); /* weight */
        read_word(r); /* italic, charset */
        read_text(r, skip, sizeof skip);
    }
    return r->ok;
}

static int read_item(TemplateReader *r, ItemTemplate *it)
{
    align_dword(r);
    read_dword(r); /* help id */
    it->exstyle = read_dword(r);
    it->style = read_dword(r);
    it->x = (short)read_word(r);
    it->y = (short)read_word(r);
    it->cx = (short)read_word(r);
    it->cy = (short)read_word(r);
    it->id = (int)read_dword(r);
    read_name(r, it->cls, sizeof it->cls, &it->cls_ordinal);
    read_name(r, it->title, sizeof it->title, &it->title_ordinal);
    unsigned extra = read_word(r);
    r->pos += extra;
    return r->ok && r->pos <= r->size;
}

/* Dialog units of the 8-point dialog font, in pixels. */
static RECT dialog_units_rect(int x, int y, int cx, int cy)
{
    RECT r;
    r.left = x * 6 / 4;
    r.top = y * 13 / 8;
    r.right = r.left + cx * 6 / 4;
    r.bottom = r.top + cy * 13 / 8;
    return r;
}

static void add_frame(RECT *r)
{
    r->right += 2 * UI_FRAME_X;
    r->bottom += UI_FRAME_Y + UI_FRAME_X;
}

/* Checks every control's class before anything is made, as a dialog that
 * names a missing class fails as a whole. */
static int template_classes_exist(const unsigned char *data, size_t size)
{
    static DialogHeader h;
    static ItemTemplate it;
    TemplateReader r = { data, size, 0, 1 };
    if (!read_header(&r, &h))
        return 0;
    UiKind kind;
    if ((h.cls_ordinal >= 0 || h.cls[0]) && !resolve_class(h.cls_ordinal, h.cls, &kind))
        return 0;
    for (int i = 0; i < h.count; i++)
        if (!read_item(&r, &it) || !resolve_class(it.cls_ordinal, it.cls, &kind))
            return 0;
    return 1;
}

static void make_control_locked(int dlg, const ItemTemplate *it)
{
    UiKind kind = UI_STATIC;
    resolve_class(it->cls_ordinal, it->cls, &kind);
    int index = ui_alloc_window_locked(UiWindows[dlg].queue, dlg, kind);
    if (index < 0)
        return;
    UiWindow *w = &UiWindows[index];
    w->style = it->style;
    w->exstyle = it->exstyle;
    w->id = it->id;
    w->visible = (it->style & WS_VISIBLE) != 0;
    w->rect = dialog_units_rect(it->x, it->y, it->cx, it->cy);
    if (it->title_ordinal >= 0)
        w->icon_id = it->title_ordinal;
    else if (kind != UI_COMBOBOX && kind != UI_PROGRESS && kind != UI_IPADDRESS)
        ui_copy_text(w->text, sizeof w->text, it->title);
    ui_control_init(w);
}

/* Builds the dialog and its controls (lock held). -1 when the template is
 * unreadable, a class is missing or the window table is full. */
static int build_dialog_locked(const unsigned char *data, size_t size, int template_id, DLGPROC proc)
{
    static DialogHeader h;
    static ItemTemplate it;
    if (!template_classes_exist(data, size))
        return -1;
    TemplateReader r = { data, size, 0, 1 };
    read_header(&r, &h);
    int q = ui_current_queue(1);
    int dlg = q < 0 ? -1 : ui_alloc_window_locked(q, -1, UI_DIALOG);
    if (dlg < 0)
        return -1;
    UiWindow *w = &UiWindows[dlg];
    w->dlgproc = proc;
    w->style = h.style;
    w->exstyle = h.exstyle;
    w->template_id = template_id;
    ui_copy_text(w->text, sizeof w->text, h.title);
    w->rect = dialog_units_rect(h.x, h.y, h.cx, h.cy);
    add_frame(&w->rect);
    for (int i = 0; i < h.count; i++) {
        read_item(&r, &it);
        make_control_locked(dlg, &it);
    }
    for (int c = ui_next_child(dlg, -1); c >= 0; c = ui_next_child(dlg, c))
        if (UiWindows[c].kind == UI_BUTTON && (UiWindows[c].style & 0xF) == BS_DEFPUSHBUTTON) {
            w->default_id = UiWindows[c].id;
            break;
        }
    return dlg;
}

/* Tab onto a push button makes it the default one, the one Enter presses;
 * Tab onto any other control gives the default back to the template's. */
static void move_default_button_locked(int dlg, int focus)
{
    int toButton = ui_is_push_button(&UiWindows[focus]);
    int defaultId = toButton ? UiWindows[focus].id : UiWindows[dlg].default_id;
    for (int c = ui_next_child(dlg, -1); c >= 0; c = ui_next_child(dlg, c)) {
        if (!ui_is_push_button(&UiWindows[c]))
            continue;
        UiWindows[c].style &= ~(DWORD)0xF;
        if (UiWindows[c].id == defaultId)
            UiWindows[c].style |= BS_DEFPUSHBUTTON;
    }
}

/* The first control, in tab order after `from` (wrapping), that takes the
 * keyboard: a tab stop, visible and enabled. -1 when there is none. */
static int next_tab_stop_locked(int dlg, int from)
{
    int start = from >= 0 && UiWindows[from].parent == dlg ? from : -1;
    int i = start;
    for (int step = 0; step < UI_MAX_WINDOWS; step++) {
        i = ui_next_child(dlg, i);
        if (i < 0) {
            if (start < 0)
                return -1;
            i = ui_next_child(dlg, -1);
        }
        const UiWindow *w = &UiWindows[i];
        if ((w->style & WS_TABSTOP) && w->visible && !(w->style & WS_DISABLED))
            return i;
        if (i == start)
            return -1;
    }
    return -1;
}

/* WM_INITDIALOG, then the focus rule: TRUE gives the focus to the first
 * tab stop; FALSE leaves it where the procedure put it. */
static void init_dialog(HWND dlg, LPARAM param)
{
    LRESULT initFocus = SendMessageA(dlg, WM_INITDIALOG, 0, param);
    if (!initFocus)
        return;
    ui_lock();
    int index = ui_index(dlg);
    if (index >= 0) {
        int first = next_tab_stop_locked(index, -1);
        if (first >= 0)
            ui_set_focus_locked(first);
    }
    ui_unlock();
}

/* Creates, initialises and (when asked or styled so) shows a dialog.
 * -1: it could not be made; 0: its procedure destroyed it while starting. */
static int start_dialog(const void *data, size_t size, int template_id, DLGPROC proc, LPARAM param,
                        int modal, HWND *out)
{
    ui_lock();
    int index = build_dialog_locked((const unsigned char *)data, size, template_id, proc);
    HWND dlg = ui_handle(index);
    ui_unlock();
    if (!dlg)
        return -1;
    init_dialog(dlg, param);
    if (modal)
        answers_feed(dlg); /* taken by the modal loop, after the window is shown */
    ui_lock();
    UiWindow *w = ui_window(dlg);
    int show = w && !w->destroying && !w->ended && (modal || (w->style & WS_VISIBLE));
    ui_unlock();
    if (show)
        ShowWindow(dlg, SW_SHOW);
    *out = dlg;
    return IsWindow(dlg) ? 1 : 0;
}

/* Runs the calling thread's messages through the dialog until it is ended
 * (or destroyed), then destroys it and gives the result. */
static INT_PTR run_modal(HWND dlg)
{
    ui_lock();
    int index = ui_index(dlg);
    int closeNow = 0;
    if (index >= 0) {
        UiWindows[index].modal_running = 1;
        closeNow = !UiWindows[index].answered && presenter_modal_waiting(index);
    }
    ui_unlock();
    if (closeNow)
        presenter_auto_close(dlg);
    for (;;) {
        ui_lock();
        UiWindow *w = ui_window(dlg);
        int done = !w || w->destroying || w->ended;
        ui_unlock();
        if (done)
            break;
        MSG msg;
        if (!ui_take_message(&msg, NULL, 0, 0, PM_REMOVE, 1, index))
            continue;
        if (!IsDialogMessageA(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    ui_lock();
    UiWindow *w = ui_window(dlg);
    INT_PTR result = w ? w->result : 0;
    ui_unlock();
    if (w)
        DestroyWindow(dlg);
    return result;
}

static int find_template(HINSTANCE inst, LPCSTR templ, const void **data, size_t *size)
{
    HRSRC res = FindResourceA(inst, templ, RT_DIALOG);
    if (!res)
        return 0;
    HGLOBAL global = LoadResource(inst, res);
    *data = global ? LockResource(global) : NULL;
    *size = SizeofResource(inst, res);
    return *data != NULL;
}

static int template_number(LPCSTR templ) { return IS_INTRESOURCE(templ) ? (int)(uintptr_t)templ : 0; }

INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR templ, HWND owner, DLGPROC proc, LPARAM param)
{
    (void)owner;
    const void *data;
    size_t size;
    HWND dlg;
    if (!find_template(inst, templ, &data, &size))
        return -1;
    int made = start_dialog(data, size, template_number(templ), proc, param, 1, &dlg);
    if (made < 0)
        return -1;
    INT_PTR result = made ? run_modal(dlg) : 0;
    outcome_note_screen_end(result);
    return result;
}

HWND CreateDialogParamA(HINSTANCE inst, LPCSTR templ, HWND owner, DLGPROC proc, LPARAM param)
{
    (void)owner;
    const void *data;
    size_t size;
    HWND dlg;
    if (!find_template(inst, templ, &data, &size))
        return NULL;
    return start_dialog(data, size, template_number(templ), proc, param, 0, &dlg) > 0 ? dlg : NULL;
}

/* A template in memory has no stated size; its own counts bound the walk. */
#define UI_INDIRECT_LIMIT 65536

INT_PTR DialogBoxIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA templ, HWND owner, DLGPROC proc, LPARAM param)
{
    (void)inst;
    (void)owner;
    HWND dlg;
    int made = start_dialog(templ, UI_INDIRECT_LIMIT, 0, proc, param, 1, &dlg);
    if (made < 0)
        return -1;
    return made ? run_modal(dlg) : 0;
}

HWND CreateDialogIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA templ, HWND owner, DLGPROC proc, LPARAM param)
{
    (void)inst;
    (void)owner;
    HWND dlg;
    return start_dialog(templ, UI_INDIRECT_LIMIT, 0, proc, param, 0, &dlg) > 0 ? dlg : NULL;
}

/* Marks the dialog ended and hides it; a modal loop then destroys it, a
 * modeless dialog stays until DestroyWindow. */
BOOL EndDialog(HWND dlg, INT_PTR result)
{
    ui_lock();
    UiWindow *w = ui_window(dlg);
    if (!w || w->kind != UI_DIALOG) {
        ui_unlock();
        return FALSE;
    }
    w->ended = 1;
    w->result = result;
    ui_wake_queue(w->queue);
    ui_unlock();
    ShowWindow(dlg, SW_HIDE);
    return TRUE;
}

static int default_button_id(HWND dlg)
{
    LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
    return HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
}

/* Sends the dialog the command of button `id` unless that button exists
 * and is disabled (Windows only beeps then). */
static void press_for_key(HWND dlg, int id)
{
    HWND button = GetDlgItem(dlg, id);
    ui_lock();
    UiWindow *b = ui_window(button);
    int disabled = b && (b->style & WS_DISABLED);
    ui_unlock();
    if (!disabled)
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

BOOL IsDialogMessageA(HWND dlg, LPMSG msg)
{
    if (!msg)
        return FALSE;
    ui_lock();
    int d = ui_index(dlg);
    int target = ui_index(msg->hwnd);
    if (d < 0 || target < 0 || !ui_is_within(target, d)) {
        ui_unlock();
        return FALSE;
    }
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_TAB)) {
        if (msg->wParam == VK_TAB) {
            int next = next_tab_stop_locked(d, UiWindows[d].focus);
            if (next >= 0) {
                ui_set_focus_locked(next);
                move_default_button_locked(d, next);
            }
            ui_unlock();
            return TRUE;
        }
        ui_unlock();
        if (msg->wParam == VK_ESCAPE)
            outcome_note_user_stop();
        /* Enter presses the default push button, IDOK when there is none,
         * wherever the focus is (a button focused by SetFocus included). */
        press_for_key(dlg, msg->wParam == VK_ESCAPE ? IDCANCEL : default_button_id(dlg));
        return TRUE;
    }
    ui_unlock();
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

/* What the dialog class does with the window's own text and the close box,
 * for a message its DLGPROC left. */
static LRESULT dialog_default(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ui_lock();
    UiWindow *w = ui_window(wnd);
    LRESULT result = 0;
    if (!w) {
        ui_unlock();
        return 0;
    }
    switch (msg) {
    case WM_SETTEXT:
        ui_copy_text(w->text, sizeof w->text, (const char *)lParam);
        presenter_text(ui_index(wnd));
        result = TRUE;
        break;
    case WM_GETTEXT:
        result = ui_control_text(w, (char *)lParam, (int)wParam);
        break;
    case WM_GETTEXTLENGTH:
        result = ui_control_text(w, NULL, 0);
        break;
    }
    ui_unlock();
    if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        outcome_note_user_stop();
        SendMessageA(wnd, WM_CLOSE, 0, 0);
    }
    return result;
}

/* The dialog class's own window procedure: the DLGPROC first, then what the
 * dialog manager does for a message the DLGPROC left (returned FALSE). */
LRESULT ui_dialog_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ui_lock();
    UiWindow *w = ui_window(wnd);
    DLGPROC proc = w ? w->dlgproc : NULL;
    ui_unlock();
    INT_PTR handled = proc ? proc(wnd, msg, wParam, lParam) : FALSE;
    if (msg == WM_INITDIALOG)
        return handled;
    if (handled)
        return 0;
    switch (msg) {
    case WM_CLOSE:
        SendMessageA(wnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case DM_GETDEFID: {
        ui_lock();
        int index = ui_index(wnd);
        LRESULT def = 0;
        for (int c = index < 0 ? -1 : ui_next_child(index, -1); c >= 0; c = ui_next_child(index, c))
            if (UiWindows[c].kind == UI_BUTTON && (UiWindows[c].style & 0xF) == BS_DEFPUSHBUTTON) {
                def = MAKELONG(UiWindows[c].id, DC_HASDEFID);
                break;
            }
        ui_unlock();
        return def;
    }
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_SYSCOMMAND:
        return dialog_default(wnd, msg, wParam, lParam);
    }
    return 0;
}

/* ---- message boxes ---- */

static INT_PTR CALLBACK message_box_proc(HWND box, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(box, IDOK); /* an OK-only box answers OK to Escape and the close box too */
        return TRUE;
    }
    return FALSE;
}

#define MSGBOX_TEXT_ID 65535

static int add_box_control_locked(int box, UiKind kind, int id, DWORD style, const char *text, RECT rect)
{
    int index = ui_alloc_window_locked(UiWindows[box].queue, box, kind);
    if (index < 0)
        return -1;
    UiWindow *c = &UiWindows[index];
    c->id = id;
    c->style = style | WS_CHILD | WS_VISIBLE;
    c->visible = 1;
    c->rect = rect;
    ui_copy_text(c->text, sizeof c->text, text);
    ui_control_init(c);
    return index;
}

/* A captioned box sized to its text, the text in static 65535, button 1 OK. */
static HWND build_message_box(const char *text, const char *caption)
{
    ui_lock();
    int q = ui_current_queue(1);
    int box = q < 0 ? -1 : ui_alloc_window_locked(q, -1, UI_DIALOG);
    if (box < 0) {
        ui_unlock();
        return NULL;
    }
    UiWindow *w = &UiWindows[box];
    w->is_msgbox = 1;
    w->dlgproc = message_box_proc;
    w->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    ui_copy_text(w->text, sizeof w->text, caption);
    int len = (int)strlen(text);
    int width = len * 6 < 180 ? 180 : (len * 6 > 480 ? 480 : len * 6);
    int lines = 1 + len * 6 / 480;
    RECT textRect = { 12, 16, 12 + width, 16 + 13 * lines };
    RECT buttonRect = { 12 + width / 2 - 37, textRect.bottom + 16, 12 + width / 2 + 38, textRect.bottom + 39 };
    RECT frame = { 0, 0, width + 24, buttonRect.bottom + 12 };
    add_frame(&frame);
    int x = (GetSystemMetrics(SM_CXSCREEN) - frame.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - frame.bottom) / 2;
    w->rect.left = x;
    w->rect.top = y;
    w->rect.right = x + frame.right;
    w->rect.bottom = y + frame.bottom;
    add_box_control_locked(box, UI_STATIC, MSGBOX_TEXT_ID, SS_LEFT, text, textRect);
    add_box_control_locked(box, UI_BUTTON, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", buttonRect);
    HWND wnd = ui_handle(box);
    ui_unlock();
    return wnd;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    (void)owner;
    (void)type;
    HWND box = build_message_box(text ? text : "", caption ? caption : "Error");
    if (!box)
        return 0;
    outcome_note_box(caption ? caption : "Error", text ? text : "");
    init_dialog(box, 0);
    answers_feed(box);
    ShowWindow(box, SW_SHOW);
    run_modal(box);
    return IDOK;
}
