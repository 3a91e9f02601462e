/* Dialog templates built in memory for the dialog tests, laid out as the
 * resource compiler writes DIALOGEX resources (the programs have no other). */
#ifndef VEK_TEST_DIALOG_FIXTURE_H
#define VEK_TEST_DIALOG_FIXTURE_H

#include "platform.h"

#include <stdint.h>
#include <string.h>
#include <initializer_list>
#include <vector>

struct TemplateItem {
    const char *cls; /* BUTTON, EDIT, STATIC, COMBOBOX go in as ordinals, others as names */
    int id;
    const char *text;
    DWORD style; /* WS_CHILD | WS_VISIBLE are added */
};

class TemplateBytes {
public:
    std::vector<uint8_t> bytes;

    const DLGTEMPLATE *get() const { return (const DLGTEMPLATE *)bytes.data(); }

    TemplateBytes(const char *title, std::initializer_list<TemplateItem> items,
                  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
    {
        style |= DS_SETFONT;
        word(1);
        word(0xFFFF);
        dword(0); /* help id */
        dword(0); /* extended style */
        dword(style);
        word((uint16_t)items.size());
        word(10), word(10), word(180), word(90);
        word(0); /* no menu */
        word(0); /* the dialog class */
        text(title);
        word(8);
        word(400);
        word(0);
        text("MS Sans Serif");
        int y = 4;
        for (const TemplateItem &it : items) {
            while (bytes.size() % 4)
                bytes.push_back(0);
            dword(0); /* help id */
            dword(0); /* extended style */
            dword(it.style | WS_CHILD | WS_VISIBLE);
            word(4), word((uint16_t)y), word(60), word(12);
            y += 14;
            dword((uint32_t)it.id);
            name_or_ordinal(it.cls);
            text(it.text);
            word(0); /* no creation data */
        }
    }

private:
    void word(uint16_t v)
    {
        bytes.push_back((uint8_t)(v & 0xff));
        bytes.push_back((uint8_t)(v >> 8));
    }
    void dword(uint32_t v)
    {
        word((uint16_t)(v & 0xffff));
        word((uint16_t)(v >> 16));
    }
    void text(const char *s)
    {
        for (; *s; s++)
            word((uint8_t)*s);
        word(0);
    }
    void name_or_ordinal(const char *cls)
    {
        static const struct { const char *name; uint16_t ordinal; } ordinals[] = {
            { "BUTTON", 0x80 }, { "EDIT", 0x81 }, { "STATIC", 0x82 }, { "COMBOBOX", 0x85 },
        };
        for (const auto &o : ordinals)
            if (strcmp(cls, o.name) == 0) {
                word(0xFFFF);
                word(o.ordinal);
                return;
            }
        text(cls);
    }
};

#endif
