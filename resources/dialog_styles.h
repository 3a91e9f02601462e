/* Window and control style bits used by the dialog templates. windres reads
 * this instead of the system headers, so the scripts compile the same on any
 * host; the values are those the dialog manager and the controls expect. */
#ifndef VEK_DIALOG_STYLES_H
#define VEK_DIALOG_STYLES_H

#define WS_POPUP 0x80000000
#define WS_CHILD 0x40000000
#define WS_VISIBLE 0x10000000
#define WS_CAPTION 0x00C00000
#define WS_BORDER 0x00800000
#define WS_VSCROLL 0x00200000
#define WS_SYSMENU 0x00080000
#define WS_TABSTOP 0x00010000

#define DS_SETFONT 0x40
#define DS_MODALFRAME 0x80

#define ES_LEFT 0x0000
#define ES_CENTER 0x0001
#define ES_MULTILINE 0x0004
#define ES_UPPERCASE 0x0008
#define ES_PASSWORD 0x0020
#define ES_AUTOHSCROLL 0x0080
#define ES_READONLY 0x0800

#define BS_PUSHBUTTON 0x0000
#define BS_DEFPUSHBUTTON 0x0001

#define SS_LEFT 0x0000
#define SS_CENTER 0x0001
#define SS_RIGHT 0x0002
#define SS_ICON 0x0003

#define CBS_DROPDOWNLIST 0x0003

/* Our building blocks. Every screen is a modal-framed popup with a caption. */
#define VEK_DIALOG_STYLE (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)
#define VEK_BUTTON (BS_PUSHBUTTON | WS_TABSTOP)
#define VEK_DEFBUTTON (BS_DEFPUSHBUTTON | WS_TABSTOP)
/* Text the program writes: multi-line, read-only, no border. */
#define VEK_TEXT_BOX (ES_MULTILINE | ES_READONLY | WS_TABSTOP)
/* One value the program writes, framed. */
#define VEK_FRAMED_FIELD (ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP)
#define VEK_INPUT_FIELD (ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP)
#define VEK_ADDRESS_LIST (CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP)
#define VEK_PROGRESS_BAR WS_BORDER

#endif
