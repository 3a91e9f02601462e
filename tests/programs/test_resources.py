"""The compiled resources of both wizards: every dialog template, control by
control, against the screens as the programs are meant to show them, and the
icons and firmware images each program carries.

Reads build/gen/rescuewiz.res and flashwiz.res, the files that both the
Linux and the Windows programs embed.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import resfile  # noqa: E402

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
SOURCE = os.environ.get("VEK_SOURCE", "/work/main")
GEN = os.path.join(BUILD, "gen")

WS_CHILD, WS_VISIBLE = 0x40000000, 0x10000000
DIALOG_STYLE = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80 | 0x40  # popup caption sysmenu modalframe setfont
FONT = (8, "MS Sans Serif")
SITE = "vantrel.example"
PROGRESS = "msctls_progress32"
IPFIELD = "SysIPAddress32"

# Style tokens used in the tables below.
#   push/default: push button kinds; tab: tab stop; border: WS_BORDER;
#   vscroll: WS_VSCROLL; ro/ml/upper/password/autoh/center/right: edit styles;
#   left/center/right/icon: static kinds; droplist: drop-down list combo.
GENERIC_BITS = {0x00800000: "border", 0x00200000: "vscroll", 0x00010000: "tab",
                0x08000000: "disabled", 0x00020000: "group", 0x00100000: "hscroll"}
EDIT_BITS = {0x0800: "ro", 0x0004: "ml", 0x0008: "upper", 0x0020: "password",
             0x0080: "autoh", 0x0001: "center", 0x0002: "right", 0x0010: "lower",
             0x0040: "autov"}


def style_tokens(cls, style):
    """The style of a control as a set of tokens; unknown bits show as hex."""
    tokens = set()
    rest = style & ~(WS_CHILD | WS_VISIBLE)
    for bit, name in GENERIC_BITS.items():
        if rest & bit:
            tokens.add(name)
            rest &= ~bit
    low = rest & 0xFFFF
    rest &= ~0xFFFF
    kind = cls.upper()
    if kind == "BUTTON":
        tokens.add({0: "push", 1: "default"}.get(low & 0xF, "button%x" % (low & 0xF)))
        low &= ~0xF
    elif kind == "EDIT":
        for bit, name in EDIT_BITS.items():
            if low & bit:
                tokens.add(name)
                low &= ~bit
    elif kind == "STATIC":
        tokens.add({0: "left", 1: "center", 2: "right", 3: "icon"}.get(low & 0x1F, "static%x" % (low & 0x1F)))
        low &= ~0x1F
    elif kind == "COMBOBOX" and low & 3 == 3:
        tokens.add("droplist")
        low &= ~3
    if low or rest:
        tokens.add("0x%x" % (low | rest))
    return tokens


def dialog(title, place, controls):
    return dict(title=title, place=place, controls=controls)


# ---- the screens both programs share ----
NOTICE = dialog("VEK-5200 Firmware Upgrade", (0, 0, 204, 143), [
    (1, "BUTTON", "Continue", (41, 116, 50, 14), "push tab"),
    (2, "BUTTON", "Cancel", (109, 116, 50, 14), "default tab"),
    (1021, "EDIT", "", (12, 13, 189, 95), "ro ml"),
])
PASSWORD = dialog("Enter Password Information", (200, 200, 191, 236), [
    (1, "BUTTON", "OK", (32, 210, 50, 14), "default tab"),
    (2, "BUTTON", "Cancel", (104, 210, 50, 14), "push tab"),
    (1003, "EDIT", "", (68, 168, 85, 14), "border autoh tab"),
    (1005, "EDIT", "", (68, 186, 85, 14), "border autoh password tab"),
    (-1, "STATIC", "User", (18, 170, 44, 8), "right"),
    (-1, "STATIC", "Password", (18, 191, 44, 8), "right"),
    # Lines break only at CR LF: horizontal scrolling turns word wrap off.
    (1007, "EDIT", "", (15, 9, 165, 152), "ro ml autoh tab"),
])
CONNECTING = dialog("Connecting with VEK", (200, 200, 186, 55), [
    (2, "BUTTON", "Cancel", (65, 34, 50, 14), "push tab"),
    (1010, PROGRESS, "Progress1", (22, 10, 141, 14), "border"),
])


def success(size, ok, version, text, site):
    return dialog("VEK Upgrade Successful!", (0, 0) + size, [
        (1, "BUTTON", "OK", ok, "default tab"),
        (1004, "EDIT", "", version, "ro center border autoh tab"),
        (1007, "EDIT", "", text, "ro ml tab"),
        (-1, "STATIC", SITE, site, "left"),
    ])


SUCCESS_WIDE = success((171, 126), (59, 94, 50, 14), (15, 69, 136, 14), (29, 9, 111, 33), (82, 50, 53, 8))

WARNING = "Please do not unplug the power of your VEK until the Status Light stops blinking"


def ip_entry(title, size, places, icon):
    """An IP-entry screen from its nine places, in template order."""
    rows = [
        (1, "BUTTON", "OK", "default tab"),
        (2, "BUTTON", "Cancel", "push tab"),
        (1007, "EDIT", "", "ro ml tab"),
        (1008, "EDIT", "", "ro ml tab"),
        (1015, "EDIT", "", "ro tab"),
        (1017, "COMBOBOX", "", "droplist vscroll tab"),
        (-1, "STATIC", "Your IP Address", "left"),
        (-1, "STATIC", icon, "icon"),
        (1000, IPFIELD, "IPAddress1", "tab"),
    ]
    return dialog(title, (0, 0) + size,
                  [(i, c, t, p, s) for (i, c, t, s), p in zip(rows, places)])


def confirm(size, places):
    """A confirm screen from its thirteen places, in template order."""
    rows = [(1, "BUTTON", "Upgrade", "default tab"), (2, "BUTTON", "Cancel", "push tab")]
    rows += [(i, "EDIT", "", "ro border autoh tab") for i in (1002, 1003, 1004, 1005, 1006)]
    rows += [(-1, "STATIC", t, "right") for t in
             ("Serial Number", "MAC Address", "Software Version", "Hardware Version", "Product Name")]
    rows += [(1007, "EDIT", "", "ro ml tab")]
    return dialog("Confirm Upgrade", (0, 0) + size,
                  [(i, c, t, p, s) for (i, c, t, s), p in zip(rows, places)])


def waiting(size, cancel, bar, text_id, text):
    return dialog("Waiting For Firmware Download Request From VEK", (0, 0) + size, [
        (2, "BUTTON", "Cancel", cancel, "push tab"),
        (1010, PROGRESS, "", bar, "border"),
        (text_id, "STATIC", "", text, "left"),
    ])


def uploading(size, cancel, bar, warning):
    return dialog("Uploading Firmware To VEK", (0, 0) + size, [
        (2, "BUTTON", "Cancel", cancel, "push tab"),
        (1010, PROGRESS, "", bar, "border"),
        (-1, "STATIC", WARNING, warning, "center"),
    ])


RESCUEWIZ = {
    141: dialog("Vantrel VEK Device Firmware Upgrade Utility", (0, 0, 220, 149), [
        (1029, "BUTTON", "Recover Firmware", (61, 126, 93, 14), "push tab"),
        (1028, "BUTTON", "Upgrade Firmware ", (61, 105, 93, 14), "default tab"),
        (1031, "EDIT", "", (17, 10, 200, 84), "ro ml tab"),
    ]),
    139: NOTICE,
    101: ip_entry("Enter VEK IP Address", (158, 181), [
        (26, 126, 50, 14), (79, 126, 50, 14), (13, 6, 139, 16), (13, 42, 139, 56), (37, 28, 89, 14),
        (63, 153, 79, 80), (9, 156, 52, 8), (119, 18, 20, 20), (26, 103, 103, 15)], 106),
    168: ip_entry("Dialog", (165, 178), [
        (34, 132, 50, 14), (87, 132, 50, 14), (15, 8, 139, 16), (15, 44, 144, 59), (39, 30, 89, 14),
        (71, 159, 79, 80), (17, 162, 52, 8), (121, 20, 21, 20), (34, 108, 103, 15)], 106),
    103: confirm((172, 170), [
        (29, 146, 50, 14), (83, 146, 50, 14),
        (78, 47, 67, 14), (78, 64, 67, 14), (78, 81, 67, 14), (78, 98, 67, 14), (78, 115, 67, 14),
        (0, 50, 72, 8), (0, 67, 72, 8), (0, 84, 72, 8), (0, 101, 72, 8), (0, 118, 72, 8),
        (12, 6, 142, 35)]),
    104: PASSWORD,
    105: CONNECTING,
    114: waiting((294, 135), (119, 114, 50, 14), (59, 91, 170, 14), 1032, (14, 9, 266, 74)),
    110: uploading((320, 77), (95, 52, 50, 14), (17, 35, 282, 8), (53, 12, 137, 22)),
    111: success((174, 119), (61, 94, 50, 14), (37, 69, 96, 14), (31, 9, 111, 33), (78, 47, 53, 8)),
    113: SUCCESS_WIDE,
    142: dialog("VEK Firmware Recovery", (0, 0, 186, 215), [
        (1, "BUTTON", "Continue", (32, 193, 50, 14), "default tab"),
        (2, "BUTTON", "Cancel", (104, 193, 50, 14), "push tab"),
        (-1, "STATIC", "Enter the serial number of your VEK:", (16, 137, 117, 11), "left"),
        (1027, "EDIT", "", (41, 151, 105, 14), "border upper autoh tab"),
        (1017, "COMBOBOX", "", (76, 174, 79, 80), "droplist vscroll tab"),
        (-1, "STATIC", "Your IP Address", (22, 177, 52, 8), "left"),
        (1030, "EDIT", "", (14, 47, 159, 81), "ro ml tab"),
        (1031, "EDIT", "", (14, 12, 158, 19), "ro ml tab"),
        (1032, "EDIT", "", (14, 33, 145, 12), "ro ml tab"),
    ]),
}

FLASH_IP_PLACES = [
    (26, 126, 50, 14), (86, 126, 50, 14), (13, 6, 139, 16), (13, 42, 148, 56), (37, 28, 89, 14),
    (63, 153, 79, 80), (9, 156, 52, 8), (119, 18, 20, 20), (26, 103, 109, 15)]

FLASHWIZ = {
    139: NOTICE,
    # flashwiz carries no icon 106: the adapter screen's icon place stays empty.
    101: ip_entry("Enter VEK IP Address", (165, 181), FLASH_IP_PLACES, 106),
    305: ip_entry("Dialog", (164, 178), FLASH_IP_PLACES, 286),
    103: confirm((172, 166), [
        (33, 143, 50, 14), (87, 143, 50, 14),
        (82, 49, 67, 14), (82, 66, 67, 14), (82, 84, 67, 14), (82, 100, 67, 14), (82, 118, 67, 14),
        (4, 52, 72, 8), (4, 70, 72, 8), (4, 87, 72, 8), (4, 103, 72, 8), (4, 121, 72, 8),
        (12, 6, 142, 37)]),
    304: confirm((186, 198), [
        (42, 179, 50, 14), (96, 179, 50, 14),
        (92, 86, 67, 14), (92, 103, 67, 14), (92, 121, 67, 14), (92, 137, 67, 14), (92, 154, 67, 14),
        (14, 89, 72, 8), (14, 106, 72, 8), (14, 124, 72, 8), (14, 140, 72, 8), (14, 158, 72, 8),
        (23, 7, 142, 77)]),
    104: PASSWORD,
    105: CONNECTING,
    114: waiting((270, 141), (108, 115, 50, 14), (38, 95, 191, 14), 1022, (15, 9, 244, 79)),
    110: uploading((303, 77), (126, 52, 50, 14), (31, 36, 242, 8), (86, 12, 137, 22)),
    111: SUCCESS_WIDE,
    113: SUCCESS_WIDE,
}

PROGRAMS = {"rescuewiz": RESCUEWIZ, "flashwiz": FLASHWIZ}


def load(program):
    path = os.path.join(GEN, program + ".res")
    if not os.path.exists(path):
        raise unittest.SkipTest("%s not built" % path)
    return resfile.load(path)


def cache_value(name):
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            m = re.search(r"^%s:\w+=(.*)$" % name, f.read(), re.M)
    except OSError:
        return None
    return m.group(1) if m else None


class DialogTemplates(unittest.TestCase):
    def check_program(self, program):
        res = load(program)
        expected = PROGRAMS[program]
        dialogs = {name for (rtype, name) in res if rtype == resfile.RT_DIALOG}
        self.assertEqual(dialogs, set(expected), "%s: the set of dialog templates" % program)
        for number, want in sorted(expected.items()):
            with self.subTest(program=program, dialog=number):
                self.check_dialog(resfile.read_dialogex(res[(resfile.RT_DIALOG, number)]), want)

    def check_dialog(self, got, want):
        self.assertEqual(got["title"], want["title"])
        self.assertEqual(got["place"], want["place"])
        self.assertEqual(hex(got["style"]), hex(DIALOG_STYLE), "popup, caption, system menu, modal frame, font")
        self.assertEqual(got["ex_style"], 0)
        self.assertEqual(got["font"], FONT)
        self.assertEqual((got["menu"], got["cls"]), ("", ""), "no menu, the dialog class")
        self.assertEqual(len(got["controls"]), len(want["controls"]),
                         [(c["id"], c["text"]) for c in got["controls"]])
        for n, (ctl, (cid, cls, text, place, styles)) in enumerate(zip(got["controls"], want["controls"])):
            where = "control %d (%s %r)" % (n, cls, text)
            self.assertEqual(ctl["id"], cid, where)
            # windres stores class names in capitals; window classes match in any case.
            self.assertEqual(str(ctl["cls"]).upper(), cls.upper(), where)
            self.assertEqual(ctl["text"], text, where)
            self.assertEqual(ctl["place"], place, where)
            self.assertEqual(ctl["style"] & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE, where)
            self.assertEqual(style_tokens(cls, ctl["style"]), set(styles.split()), where)
            self.assertEqual(ctl["ex_style"], 0, where)

    def test_rescuewiz_templates(self):
        self.check_program("rescuewiz")

    def test_flashwiz_templates(self):
        self.check_program("flashwiz")

    def test_shared_screens_are_alike_in_both_programs(self):
        rescue, flash = load("rescuewiz"), load("flashwiz")
        for number in (104, 105, 113, 139):
            with self.subTest(dialog=number):
                self.assertEqual(rescue[(resfile.RT_DIALOG, number)], flash[(resfile.RT_DIALOG, number)])

    def test_each_screen_has_at_most_one_default_button(self):
        for program in PROGRAMS:
            res = load(program)
            for (rtype, name), body in res.items():
                if rtype != resfile.RT_DIALOG:
                    continue
                controls = resfile.read_dialogex(body)["controls"]
                defaults = [c["id"] for c in controls
                            if str(c["cls"]).upper() == "BUTTON" and c["style"] & 0xF == 1]
                self.assertLessEqual(len(defaults), 1, "%s dialog %s: %s" % (program, name, defaults))


class StyleTokens(unittest.TestCase):
    """The table comparison is only as strict as this reading of the bits."""

    def test_tokens(self):
        cases = [
            ("BUTTON", 0x50010001, {"default", "tab"}),
            ("BUTTON", 0x50010000, {"push", "tab"}),
            ("EDIT", 0x50810880, {"ro", "autoh", "border", "tab"}),
            ("EDIT", 0x508100a8, {"password", "upper", "autoh", "border", "tab"}),
            ("STATIC", 0x50000003, {"icon"}),
            ("STATIC", 0x50000000, {"left"}),
            ("COMBOBOX", 0x50210003, {"droplist", "vscroll", "tab"}),
            ("COMBOBOX", 0x50210002, {"0x2", "vscroll", "tab"}),  # a plain drop-down is not a list
            (PROGRESS, 0x50800001, {"border", "0x1"}),  # unknown bits are never silently passed
            ("BUTTON", 0x50000007, {"button7"}),
        ]
        for cls, style, want in cases:
            with self.subTest(cls=cls, style=hex(style)):
                self.assertEqual(style_tokens(cls, style), want)


class IconsAndImages(unittest.TestCase):
    def group_icon_images(self, res, name):
        """The (width, height, bits) of each image that group icon `name` lists,
        each checked to be present as an icon resource of the right size."""
        body = res[(resfile.RT_GROUP_ICON, name)]
        reserved, kind, count = struct.unpack_from("<HHH", body, 0)
        self.assertEqual((reserved, kind), (0, 1))
        out = []
        for i in range(count):
            w, h, _colours, _r, _planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", body, 6 + 14 * i)
            image = res[(resfile.RT_ICON, icon_id)]
            self.assertEqual(len(image), size)
            out.append((w or 256, h or 256, bits))
        return out

    def test_each_program_carries_only_its_own_icon(self):
        for program, mine, other in (("rescuewiz", 106, 286), ("flashwiz", 286, 106)):
            with self.subTest(program=program):
                res = load(program)
                groups = {name for (rtype, name) in res if rtype == resfile.RT_GROUP_ICON}
                self.assertEqual(groups, {mine})
                self.assertNotIn(other, groups)
                self.assertIn((32, 32, 32), self.group_icon_images(res, mine))

    def test_firmware_images(self):
        two_stage = cache_value("FLASHWIZ_START_STAGE") == "0"
        cases = [
            ("rescuewiz", {112: "rescuewiz_firmware.bin"}),
            ("flashwiz", {726: "flashwiz_firmware.bin", 319: "flashwiz_transition.bin"}
             if two_stage else {726: "flashwiz_firmware.bin"}),
        ]
        for program, images in cases:
            with self.subTest(program=program):
                res = load(program)
                found = {name: body for (rtype, name), body in res.items() if rtype == "VEK_FIRMWARE"}
                self.assertEqual(set(found), set(images))
                for name, source in images.items():
                    with open(os.path.join(GEN, source), "rb") as f:
                        self.assertEqual(found[name], f.read(), "%s image %d is %s" % (program, name, source))


class TwoStageBuild(unittest.TestCase):
    """A build that starts in the transition stage also carries the transition image."""

    def test_transition_image_is_carried(self):
        vekimage = os.path.join(BUILD, "vekimage")
        if not os.path.exists(vekimage):
            self.skipTest("vekimage not built")
        with tempfile.TemporaryDirectory() as tmp:
            transition = os.path.join(tmp, "transition.bin")
            subprocess.run([vekimage, "generate", transition, "--size", "70000", "--version", "1.9.2(GW)"],
                           check=True, timeout=60)
            build = os.path.join(tmp, "build")
            for cmd in (["cmake", "-S", SOURCE, "-B", build, "-DVEK_WINDOWS=OFF", "-DVEK_TESTS=OFF",
                         "-DFLASHWIZ_START_STAGE=0", "-DFLASHWIZ_TRANSITION_IMAGE=" + transition],
                        ["cmake", "--build", build, "--target", "flashwiz_res_file", "-j2"]):
                done = subprocess.run(cmd, capture_output=True, text=True, timeout=180)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            res = resfile.load(os.path.join(build, "gen", "flashwiz.res"))
            with open(transition, "rb") as f:
                self.assertEqual(res[("VEK_FIRMWARE", 319)], f.read())
            self.assertIn(("VEK_FIRMWARE", 726), res)


if __name__ == "__main__":
    unittest.main()
