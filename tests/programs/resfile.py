"""Reads compiled resource files (.res), extended dialog templates and
version resources.

A .res file is a run of records, each a header (data size, header size,
type, name, ...) followed by the data, both padded to 4 bytes. Types and
names are either 0xFFFF and a 16-bit number, or a NUL-ended UTF-16 text.
"""
import struct

RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24
# Class atoms the dialog manager knows by number.
CLASS_ATOMS = {0x80: "BUTTON", 0x81: "EDIT", 0x82: "STATIC", 0x83: "LISTBOX",
               0x84: "SCROLLBAR", 0x85: "COMBOBOX"}


def _align(n, to):
    return (n + to - 1) // to * to


def _sz_or_ord(data, pos):
    """An ordinal (int) or a text (str) at pos, and the position after it."""
    first = struct.unpack_from("<H", data, pos)[0]
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(data):
    """{(type, name): bytes} of every record, the empty first one left out."""
    out = {}
    pos = 0
    while pos + 8 <= len(data):
        size, header_size = struct.unpack_from("<II", data, pos)
        if header_size < 8 or pos + header_size + size > len(data):
            raise ValueError("damaged record at %d" % pos)
        rtype, p = _sz_or_ord(data, pos + 8)
        name, p = _sz_or_ord(data, p)
        body = data[pos + header_size:pos + header_size + size]
        if not (rtype == 0 and name == 0):
            out[(rtype, name)] = body
        pos = _align(pos + header_size + size, 4)
    return out


def read_dialogex(data):
    """The fields of an extended dialog template and its controls."""
    ver, sig, help_id, ex_style, style, count, x, y, cx, cy = \
        struct.unpack_from("<HHIIIHhhhh", data, 0)
    if ver != 1 or sig != 0xFFFF:
        raise ValueError("not an extended dialog template")
    menu, p = _sz_or_ord(data, 26)
    cls, p = _sz_or_ord(data, p)
    title, p = _sz_or_ord(data, p)
    dlg = dict(style=style, ex_style=ex_style, place=(x, y, cx, cy),
               menu=menu, cls=cls, title=title, font=None, controls=[])
    if style & 0x40:  # DS_SETFONT: point size, weight, italic, charset, face
        points, weight, italic, charset = struct.unpack_from("<HHBB", data, p)
        face, p = _sz_or_ord(data, p + 6)
        dlg["font"] = (points, face)
    for _ in range(count):
        p = _align(p, 4)
        help_id, ex_style, style, x, y, cx, cy, cid = \
            struct.unpack_from("<IIIhhhhI", data, p)
        cls, p = _sz_or_ord(data, p + 24)
        text, p = _sz_or_ord(data, p)
        extra = struct.unpack_from("<H", data, p)[0]
        p += 2 + extra
        dlg["controls"].append(dict(
            id=cid if cid < 0x80000000 else cid - 0x100000000,
            cls=CLASS_ATOMS.get(cls, cls), text=text, place=(x, y, cx, cy),
            style=style, ex_style=ex_style))
    return dlg


def _version_node(data, pos):
    """One block of a version resource: (key, value bytes, is_text, children,
    end). A block is its length, its value's length (characters for a text,
    else bytes), a text flag and its key, then the value and the child
    blocks, each on a 4-byte boundary."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, pos)
    key, p = _sz_or_ord(data, pos + 6)
    p = _align(p, 4)
    value_size = value_length * 2 if is_text else value_length
    value = data[p:p + value_size]
    end = pos + length
    children = []
    child = _align(p + value_size, 4)
    while child < end:
        node = _version_node(data, child)
        children.append(node)
        child = _align(node[4], 4)
    return key, value, is_text, children, end


def read_version_info(data):
    """The fixed part (version numbers, OS and file type), the texts of each
    language block and the translations of a version resource."""
    key, value, _, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO" or len(value) != 52:
        raise ValueError("not a version resource")
    fields = struct.unpack_from("<13I", value)
    if fields[0] != 0xFEEF04BD:
        raise ValueError("fixed file information without its signature")

    def numbers(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    info = dict(file_version=numbers(fields[2], fields[3]),
                product_version=numbers(fields[4], fields[5]),
                file_os=fields[8], file_type=fields[9], strings={}, translations=[])
    for name, _, _, blocks, _ in children:
        if name == "StringFileInfo":
            for language, _, _, values, _ in blocks:
                info["strings"][language] = {
                    k: v.decode("utf-16-le").split("\0")[0] for k, v, _, _, _ in values}
        elif name == "VarFileInfo":
            for _, v, _, _, _ in blocks:
                info["translations"] += [struct.unpack_from("<HH", v, i) for i in range(0, len(v), 4)]
    return info


def load(path):
    with open(path, "rb") as f:
        return read_res(f.read())
