"""The Windows programs as built: what they import, and the resources they
carry. Only system DLLs may be imported, so the .exe runs on its own; and
each .exe must hold the same templates and firmware image as its .res.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import resfile  # noqa: E402

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
OBJDUMP = "x86_64-w64-mingw32-objdump"
PROGRAMS = ("rescuewiz", "flashwiz")

# The system's own DLLs, present on every Windows: the user interface, the
# kernel, common controls, Winsock, the multimedia timer and the C runtime.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "comctl32.dll", "ws2_32.dll",
               "wsock32.dll", "winmm.dll", "msvcrt.dll"}


def allowed(dll):
    name = dll.lower()
    return name in SYSTEM_DLLS or re.fullmatch(r"api-ms-win-crt-[a-z0-9-]+\.dll", name) is not None


def exe_path(program):
    path = os.path.join(BUILD, "windows", program + ".exe")
    if not os.path.exists(path) or shutil.which(OBJDUMP) is None:
        raise unittest.SkipTest("no Windows build at %s" % path)
    return path


def objdump(*args):
    return subprocess.run([OBJDUMP] + list(args), check=True, capture_output=True,
                          text=True, timeout=60).stdout


def imported_dlls(path):
    return re.findall(r"DLL Name:\s*(\S+)", objdump("-p", path))


def read_rsrc(path):
    """{(type, name): bytes} from the .exe's resource section: the same keys
    as resfile.read_res gives for a .res file (language level ignored)."""
    headers = objdump("-h", path)
    m = re.search(r"\.rsrc\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", headers)
    if not m:
        return {}
    size, vma, file_off = (int(g, 16) for g in m.groups())
    base = int(re.search(r"ImageBase\s+([0-9a-f]+)", objdump("-p", path)).group(1), 16)
    with open(path, "rb") as f:
        data = f.read()
    section = data[file_off:file_off + size]
    section_rva = vma - base

    def key(raw):
        if raw & 0x80000000:
            off = raw & 0x7FFFFFFF
            length = struct.unpack_from("<H", section, off)[0]
            return section[off + 2:off + 2 + 2 * length].decode("utf-16-le")
        return raw

    def entries(off):
        named, ids = struct.unpack_from("<HH", section, off + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", section, off + 16 + 8 * i)

    out = {}
    for rtype, type_dir in entries(0):
        for name, name_dir in entries(type_dir & 0x7FFFFFFF):
            for _lang, leaf in entries(name_dir & 0x7FFFFFFF):
                rva, length = struct.unpack_from("<II", section, leaf)
                start = file_off + rva - section_rva
                out[(key(rtype), key(name))] = data[start:start + length]
    return out


class WindowsPrograms(unittest.TestCase):
    def test_only_system_dlls_are_imported(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                dlls = imported_dlls(exe_path(program))
                self.assertIn("kernel32.dll", [d.lower() for d in dlls])
                self.assertEqual([d for d in dlls if not allowed(d)], [],
                                 "%s needs DLLs that Windows does not have" % program)

    def test_allowed_list(self):
        cases = [("KERNEL32.dll", True), ("WS2_32.dll", True), ("api-ms-win-crt-runtime-l1-1-0.dll", True),
                 ("libwinpthread-1.dll", False), ("libstdc++-6.dll", False), ("libgcc_s_seh-1.dll", False),
                 ("ADVAPI32.dll", False), ("api-ms-win-crt-.dll.evil", False)]
        for dll, want in cases:
            with self.subTest(dll=dll):
                self.assertEqual(allowed(dll), want)

    def test_gui_program_for_x86_64(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                header = objdump("-p", exe_path(program))
                self.assertRegex(header, r"Magic\s+020b")           # PE32+
                self.assertRegex(header, r"Subsystem\s+00000002")   # Windows GUI: no console window

    def test_resources_are_those_of_the_res_file(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                in_exe = read_rsrc(exe_path(program))
                res_path = os.path.join(BUILD, "gen", program + ".res")
                in_res = resfile.load(res_path)
                self.assertEqual(set(in_exe), set(in_res))
                for k in in_res:
                    self.assertEqual(in_exe[k], in_res[k], "%s resource %s" % (program, k))
                images = [k for k in in_exe if k[0] == "VEK_FIRMWARE"]
                self.assertTrue(images)
                self.assertGreater(os.path.getsize(exe_path(program)), 1000000)


if __name__ == "__main__":
    unittest.main()
