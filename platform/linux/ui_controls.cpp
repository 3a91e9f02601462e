/* The controls dialogs are made of: push buttons, edits, statics, the
 * drop-down list, the progress bar and the IP-address field. Each keeps its
 * state in its window record; the procedures run on the owning thread. */
#include "ui_internal.h"
#include <ctype.h>

void ui_control_init(UiWindow *w)
{
    w->cur_sel = -1;
    w->lo = 0;
    w->hi = 100;
    w->pos = 0;
    w->shown_bucket = -1;
    w->shown_pos = -1;
    for (int i = 0; i < 4; i++)
        w->octets[i] = -1;
}

int ui_is_push_button(const UiWindow *w)
{
    return w->kind == UI_BUTTON && (w->style & 0xF) <= BS_DEFPUSHBUTTON;
}

const char *ui_kind_name(const UiWindow *w)
{
    switch (w->kind) {
    case UI_DIALOG: return "DIALOG";
    case UI_BUTTON: return "BUTTON";
    case UI_EDIT: return "EDIT";
    case UI_STATIC: return w->icon_id ? "ICON" : "STATIC";
    case UI_COMBOBOX: return "COMBOBOX";
    case UI_PROGRESS: return "PROGRESS";
    case UI_IPADDRESS: return WC_IPADDRESSA;
    }
    return "?";
}

/* Blank fields read as 0, as the field shows them. */
static void ip_text(const UiWindow *w, char *out, int cap)
{
    int v[4];
    for (int i = 0; i < 4; i++)
        v[i] = w->octets[i] < 0 ? 0 : w->octets[i];
    snprintf(out, (size_t)cap, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}

/* WM_GETTEXT: at most cap-1 characters and a NUL; the count copied. */
int ui_control_text(const UiWindow *w, char *buf, int cap)
{
    char ip[16];
    const char *src = w->text;
    if (w->kind == UI_IPADDRESS) {
        ip_text(w, ip, sizeof ip);
        src = ip;
    } else if (w->kind == UI_COMBOBOX) {
        src = w->cur_sel >= 0 ? w->items[w->cur_sel] : "";
    }
    if (!buf || cap <= 0)
        return (int)strlen(src);
    int n = (int)strlen(src);
    if (n > cap - 1)
        n = cap - 1;
    memcpy(buf, src, (size_t)n);
    buf[n] = '\0';
    return n;
}

/* Dotted text into the four fields: a field without digits is blank, a
 * larger number is cut to 255; anything after the fourth dot is ignored. */
static void ip_set_text(UiWindow *w, const char *text)
{
    for (int i = 0; i < 4; i++) {
        int value = -1;
        while (*text && *text != '.') {
            if (isdigit((unsigned char)*text)) {
                value = (value < 0 ? 0 : value) * 10 + (*text - '0');
                if (value > 255)
                    value = 255;
            }
            text++;
        }
        w->octets[i] = value;
        if (*text == '.')
            text++;
    }
}

static LRESULT combo_message(UiWindow *w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case CB_ADDSTRING:
        if (w->item_count >= UI_COMBO_ITEMS)
            return -2; /* CB_ERRSPACE */
        ui_copy_text(w->items[w->item_count], UI_COMBO_TEXT, (const char *)lParam);
        return w->item_count++;
    case CB_SETCURSEL:
        /* -1 and an index out of range both leave nothing selected */
        if ((int)wParam < 0 || (int)wParam >= w->item_count) {
            w->cur_sel = -1;
            return CB_ERR;
        }
        w->cur_sel = (int)wParam;
        return w->cur_sel;
    case CB_GETCURSEL:
        return w->cur_sel >= 0 ? w->cur_sel : CB_ERR;
    case CB_GETCOUNT:
        return w->item_count;
    }
    return 0;
}

static LRESULT progress_message(UiWindow *w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT previous;
    switch (msg) {
    case PBM_SETRANGE:
        previous = MAKELONG(w->lo, w->hi);
        w->lo = LOWORD(lParam);
        w->hi = HIWORD(lParam);
        if (w->pos < w->lo)
            w->pos = w->lo;
        if (w->pos > w->hi)
            w->pos = w->hi;
        return previous;
    case PBM_SETPOS: {
        previous = w->pos;
        int pos = (int)wParam;
        w->pos = pos < w->lo ? w->lo : (pos > w->hi ? w->hi : pos);
        return previous;
    }
    case PBM_GETPOS:
        return w->pos;
    }
    return 0;
}

static void typed_into(UiWindow *w, const char *text)
{
    if (w->kind == UI_IPADDRESS) {
        ip_set_text(w, text);
        return;
    }
    ui_copy_text(w->text, sizeof w->text, text);
    if (w->style & ES_UPPERCASE)
        for (char *c = w->text; *c; c++)
            *c = (char)toupper((unsigned char)*c);
}

/* What the control should tell its dialog after the message, as a
 * WM_COMMAND notification; -1 for nothing. */
static int handle_locked(UiWindow *w, int index, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    *result = 0;
    switch (msg) {
    case WM_SETTEXT:
        if (w->kind == UI_COMBOBOX) {
            *result = CB_ERR; /* a drop-down list shows only its items */
            return -1;
        }
        if (w->kind == UI_IPADDRESS)
            ip_set_text(w, lParam ? (const char *)lParam : "");
        else
            ui_copy_text(w->text, sizeof w->text, (const char *)lParam);
        presenter_text(index);
        *result = TRUE;
        return -1;
    case WM_GETTEXT:
        *result = ui_control_text(w, (char *)lParam, (int)wParam);
        return -1;
    case WM_GETTEXTLENGTH:
        *result = ui_control_text(w, NULL, 0);
        return -1;
    case BM_CLICK:
        if (w->kind != UI_BUTTON || (w->style & WS_DISABLED))
            return -1;
        if (w->id == IDCANCEL)
            outcome_note_user_stop();
        return BN_CLICKED;
    case UI_MSG_TYPE:
        if ((w->kind != UI_EDIT && w->kind != UI_IPADDRESS) || (w->style & (ES_READONLY | WS_DISABLED)))
            return -1;
        typed_into(w, (const char *)lParam);
        presenter_text(index);
        return EN_CHANGE;
    case UI_MSG_SELECT:
        if (w->kind != UI_COMBOBOX || combo_message(w, CB_SETCURSEL, wParam, 0) == CB_ERR)
            return -1;
        presenter_combo(index);
        return CBN_SELCHANGE;
    }
    if (w->kind == UI_COMBOBOX && msg >= CB_ADDSTRING && msg <= CB_SETCURSEL) {
        *result = combo_message(w, msg, wParam, lParam);
        if (msg == CB_ADDSTRING || msg == CB_SETCURSEL)
            presenter_combo(index);
    } else if (w->kind == UI_PROGRESS) {
        *result = progress_message(w, msg, wParam, lParam);
        if (msg == PBM_SETPOS)
            presenter_progress(index, 0);
        else if (msg == PBM_SETRANGE)
            presenter_progress(index, 1);
    }
    return -1;
}

/* Keys that reach a control directly (no IsDialogMessageA on the way) are
 * ignored: Enter, Escape and Tab mean nothing to a single control. */
LRESULT ui_control_proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    ui_lock();
    int index = ui_index(wnd);
    int notify = -1;
    HWND parent = NULL;
    int id = 0;
    if (index >= 0) {
        UiWindow *w = &UiWindows[index];
        notify = handle_locked(w, index, msg, wParam, lParam, &result);
        parent = ui_handle(w->parent);
        id = w->id;
    }
    ui_unlock();
    if (msg == UI_MSG_TYPE)
        free((void *)lParam);
    if (notify >= 0 && parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, notify), (LPARAM)wnd);
    return result;
}
