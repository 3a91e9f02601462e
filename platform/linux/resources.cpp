/* The program's own resources on Linux: the windres-compiled .res file that
 * the build links between vek_resource_data and vek_resource_end, read in
 * place. Called by start-up (the firmware image) and the dialog code
 * (templates, icons). */
#include "platform.h"
#include "last_error.h"

/* Weak, so that a program linked without resources finds none instead of
 * failing to link. */
extern "C" const unsigned char vek_resource_data[] __attribute__((weak));
extern "C" const unsigned char vek_resource_end[] __attribute__((weak));

/* The programs' instance: any non-null value does, nothing reads it. */
static const char ModuleToken = 0;
#define OWN_MODULE ((HMODULE)(ULONG_PTR)&ModuleToken)

HMODULE GetModuleHandleA(LPCSTR name)
{
    if (name == NULL)
        return OWN_MODULE;
    vek_set_last_error(ERROR_MOD_NOT_FOUND);
    return NULL;
}

/* .res layout: a sequence of entries, each DWORD-aligned from the start:
 *   DWORD DataSize, DWORD HeaderSize, TYPE, NAME (each either 0xFFFF and a
 *   WORD ordinal, or a NUL-terminated UTF-16 string), padding to a DWORD,
 *   DWORD DataVersion, WORD MemoryFlags, WORD LanguageId, DWORD Version,
 *   DWORD Characteristics; then DataSize bytes of data, padded to a DWORD.
 * HeaderSize counts everything before the data. The first entry is an empty
 * one (DataSize 0, type and name ordinal 0), which marks a 32-bit .res. */
static DWORD get_le32(const unsigned char *p)
{
    return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}

static WORD get_le16(const unsigned char *p) { return (WORD)(p[0] | p[1] << 8); }

static size_t align4(size_t n) { return (n + 3) & ~(size_t)3; }

/* One TYPE or NAME field of an entry header, as a query: an ordinal, or a
 * text compared without regard to ASCII case (Windows keeps string names
 * upper-cased and upper-cases the query). The programs name their ids by
 * ordinal, never as "#123" text. */
static bool field_matches(const unsigned char *field, const unsigned char *end, LPCSTR query)
{
    if (end - field < 2)
        return false;
    bool is_ordinal = get_le16(field) == 0xFFFF;
    if (IS_INTRESOURCE(query)) {
        if (!is_ordinal || end - field < 4)
            return false;
        return get_le16(field + 2) == (ULONG_PTR)query;
    }
    if (is_ordinal)
        return false;
    const unsigned char *q = (const unsigned char *)query;
    for (;; field += 2, q++) {
        if (end - field < 2)
            return false;
        WORD c = get_le16(field);
        WORD d = *q;
        if (c >= 'a' && c <= 'z')
            c = (WORD)(c - 'a' + 'A');
        if (d >= 'a' && d <= 'z')
            d = (WORD)(d - 'a' + 'A');
        if (c != d)
            return false;
        if (c == 0)
            return true;
    }
}

/* The length of a TYPE or NAME field, or 0 when it runs past end. */
static size_t field_length(const unsigned char *field, const unsigned char *end)
{
    if (end - field < 2)
        return 0;
    if (get_le16(field) == 0xFFFF)
        return end - field >= 4 ? 4 : 0;
    for (const unsigned char *p = field; end - p >= 2; p += 2)
        if (get_le16(p) == 0)
            return (size_t)(p + 2 - field);
    return 0;
}

/* An HRSRC is the address of its entry in the embedded .res. */
static bool is_entry(HRSRC res)
{
    const unsigned char *p = (const unsigned char *)res;
    return p && vek_resource_data && p >= vek_resource_data && p + 8 <= vek_resource_end;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    if ((module != NULL && module != OWN_MODULE) || name == NULL || type == NULL) {
        vek_set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return NULL;
    }
    const unsigned char *p = vek_resource_data, *end = vek_resource_end;
    bool type_seen = false;
    while (p && end - p >= 16) {
        DWORD data_size = get_le32(p), header_size = get_le32(p + 4);
        if (header_size < 16 || header_size > (size_t)(end - p) || data_size > (size_t)(end - p) - header_size)
            break; /* a damaged .res: nothing further can be trusted */
        const unsigned char *header_end = p + header_size;
        const unsigned char *type_field = p + 8;
        size_t type_len = field_length(type_field, header_end);
        const unsigned char *name_field = type_field + type_len;
        if (type_len && field_matches(type_field, header_end, type)) {
            type_seen = true;
            if (field_length(name_field, header_end) && field_matches(name_field, header_end, name))
                return (HRSRC)(ULONG_PTR)p;
        }
        p += align4(header_size) + align4(data_size);
    }
    vek_set_last_error(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return NULL;
}

DWORD SizeofResource(HMODULE module, HRSRC res)
{
    (void)module;
    if (!is_entry(res)) {
        vek_set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    return get_le32((const unsigned char *)res);
}

HGLOBAL LoadResource(HMODULE module, HRSRC res)
{
    (void)module;
    if (!is_entry(res)) {
        vek_set_last_error(ERROR_INVALID_HANDLE);
        return NULL;
    }
    const unsigned char *p = (const unsigned char *)res;
    return (HGLOBAL)(p + get_le32(p + 4));
}

/* The bytes stay in place, read-only, for the life of the process. */
LPVOID LockResource(HGLOBAL data) { return data; }
