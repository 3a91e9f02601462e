"""The Windows programs as built, 64-bit (build/windows) and 32-bit
(build/windows32): what they import, the resources they carry, what they
tell Windows about themselves, and what they weigh.

Only system DLLs may be imported, so the .exe runs on its own (libssp, which
the stack protector and fortified calls need, is linked in statically). The
programs parse what the LAN sends them: each image asks the loader for ASLR
(high-entropy on 64-bit), DEP and terminal-server awareness, its code calls
the stack protector's check, and the debug file shows our own code compiled
with canaries, optimised, and with fortified calls. Each .exe holds the
templates and firmware image of its .res, plus a version resource and a
manifest made from the names and version in CMakeLists.txt; the shipped file
has no debug information (that stays in <program>.debug beside it) and is
its firmware image plus at most SIZE_BUDGET bytes.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import resfile  # noqa: E402

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAMS = ("rescuewiz", "flashwiz")
SIZE_BUDGET = 150000  # bytes of a shipped program beyond its embedded images

# folder: (objdump that reads it, COFF machine, optional header magic, manifest architecture)
ARCHES = {
    "windows": ("x86_64-w64-mingw32-objdump", 0x8664, 0x20B, "amd64"),
    "windows32": ("i686-w64-mingw32-objdump", 0x14C, 0x10B, "x86"),
}

# The system's own DLLs, present on every Windows: the user interface, the
# kernel, common controls, Winsock, the multimedia timer, the C runtime and
# advapi32, whose random numbers seed the stack protector's canary.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "comctl32.dll", "ws2_32.dll",
               "wsock32.dll", "winmm.dll", "msvcrt.dll", "advapi32.dll"}

# IMAGE_DLLCHARACTERISTICS_* each image must carry: ASLR, DEP, no per-session
# redirection of its INI files and registry keys, and on 64-bit addresses
# chosen from the whole 64-bit space.
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE = 0x20, 0x40, 0x100, 0x8000
LOADER_FLAGS = {
    "windows": {"HIGH_ENTROPY_VA": HIGH_ENTROPY_VA, "DYNAMIC_BASE": DYNAMIC_BASE, "NX_COMPAT": NX_COMPAT,
                "TERMINAL_SERVER_AWARE": TERMINAL_SERVER_AWARE},
    "windows32": {"DYNAMIC_BASE": DYNAMIC_BASE, "NX_COMPAT": NX_COMPAT,
                  "TERMINAL_SERVER_AWARE": TERMINAL_SERVER_AWARE},
}
IMAGE_FILE_RELOCS_STRIPPED = 0x1

# The MinGW-w64 headers under _FORTIFY_SOURCE wrap these calls in artificial
# inline functions that check the size of the destination; without it they
# are plain calls and leave no such function in the debug information.
FORTIFIED_WRAPPERS = {"memcpy", "memset"}

# Windows Vista, 7, 8, 8.1 and 10/11, as the manifest names them.
SUPPORTED_OS = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "compat": "urn:schemas-microsoft-com:compatibility.v1",
      "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}


def allowed(dll):
    name = dll.lower()
    return name in SYSTEM_DLLS or re.fullmatch(r"api-ms-win-crt-[a-z0-9-]+\.dll", name) is not None


def builds():
    """(folder, program, path) of every shipped program of both architectures.
    No 64-bit build at all skips; a missing 32-bit one fails."""
    first = os.path.join(BUILD, "windows", PROGRAMS[0] + ".exe")
    if not os.path.exists(first) or any(shutil.which(a[0]) is None for a in ARCHES.values()):
        raise unittest.SkipTest("no Windows build at %s" % first)
    out = []
    for folder in ARCHES:
        for program in PROGRAMS:
            path = os.path.join(BUILD, folder, program + ".exe")
            if not os.path.exists(path):
                raise AssertionError("%s not built" % path)
            out.append((folder, program, path))
    return out


def imported_dlls(folder, path):
    dump = subprocess.run([ARCHES[folder][0], "-p", path], check=True, capture_output=True,
                          text=True, timeout=60).stdout
    return re.findall(r"DLL Name:\s*(\S+)", dump)


def symbol_address(folder, debug_path, name):
    """The address of a C function or variable in a program's debug file
    (i686 symbols carry a leading underscore); None when it is not there."""
    nm = ARCHES[folder][0].replace("objdump", "nm")
    symbol = ("_" if folder == "windows32" else "") + name
    dump = subprocess.run([nm, debug_path], check=True, capture_output=True, text=True, timeout=60).stdout
    found = re.search(r"^([0-9a-f]+) [A-Za-z] %s$" % re.escape(symbol), dump, re.M)
    return int(found.group(1), 16) if found else None


def direct_calls(folder, path, address):
    """How many call instructions in the file's code go to that address."""
    dump = subprocess.run([ARCHES[folder][0], "-d", "--no-show-raw-insn", path], check=True,
                          capture_output=True, text=True, timeout=120).stdout
    return len(re.findall(r"\bcall[lq]?\s+0x0*%x\b" % address, dump))


def debug_entries(folder, debug_path):
    """The compile units of a debug file as (source name, producer), and the
    names of the artificial inline functions in it."""
    dump = subprocess.run([ARCHES[folder][0], "--dwarf=info", debug_path], check=True, capture_output=True,
                          text=True, timeout=120).stdout
    entries, entry = [], None
    for line in dump.splitlines():
        head = re.match(r"\s*<\d+><[0-9a-f]+>: Abbrev Number: \d+ \((DW_TAG_\w+)\)", line)
        if head:
            entry = {"tag": head.group(1)}
            entries.append(entry)
            continue
        attribute = re.match(r"\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(?:\(indirect (?:line )?string, offset: "
                             r"0x[0-9a-f]+\):\s*)?(.*?)\s*$", line)
        if attribute and entry is not None:
            entry[attribute.group(1)] = attribute.group(2)
        elif re.match(r"\s*<\d+><[0-9a-f]+>: Abbrev Number: 0", line):
            entry = None
    units = [(e.get("DW_AT_name", ""), e.get("DW_AT_producer", "")) for e in entries
             if e["tag"] == "DW_TAG_compile_unit"]
    artificial_inline = {e.get("DW_AT_name") for e in entries if e["tag"] == "DW_TAG_subprogram"
                         and "DW_AT_artificial" in e and "DW_AT_inline" in e}
    return units, artificial_inline


def optimised(producer):
    """Whether the last -O of a compiler's command line optimises."""
    levels = re.findall(r"(?:^|\s)-O(\w*)", producer)
    return bool(levels) and levels[-1] != "0"


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def pe_headers(data):
    """The COFF and optional header fields the checks need, and the sections
    as (name, rva, virtual size, file offset, size in the file)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    machine, count, _, symtab, symbols, opt_size, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    subsystem, dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
    directories = opt + (112 if magic == 0x20B else 96)
    _, relocations_size = struct.unpack_from("<II", data, directories + 8 * 5)  # the base relocation table
    sections = []
    for i in range(count):
        raw_name, vsize, rva, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, opt + opt_size + 40 * i)
        name = raw_name.rstrip(b"\0").decode("latin-1")
        if name.startswith("/"):  # a long name, in the string table after the symbols
            at = symtab + 18 * symbols + int(name[1:])
            name = data[at:data.index(b"\0", at)].decode("latin-1")
        sections.append((name, rva, vsize, raw_ptr, raw_size))
    return dict(machine=machine, magic=magic, subsystem=subsystem, symbols=symbols, sections=sections,
                characteristics=characteristics, dll_characteristics=dll_characteristics,
                relocations_size=relocations_size)


def read_rsrc(path):
    """{(type, name): bytes} from the .exe's resource section: the same keys
    as resfile.read_res gives for a .res file (language level ignored)."""
    data = read_file(path)
    found = [s for s in pe_headers(data)["sections"] if s[0] == ".rsrc"]
    if not found:
        return {}
    _, section_rva, size, file_off, _ = found[0]
    section = data[file_off:file_off + size]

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


def cmake_settings():
    """The project version and the set(VEK_...) texts of CMakeLists.txt: the
    one place the version resource and the manifest are made from."""
    text = read_file(os.path.join(SOURCE, "CMakeLists.txt")).decode()
    version = re.search(r"project\(\s*\w+\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", text)
    names = dict(re.findall(r'set\((VEK_\w+)\s+"([^"]*)"\)', text))
    return tuple(int(v) for v in version.groups()), names


def common_controls_6(folder):
    """Whether that build was configured to ask for common controls 6."""
    cache = read_file(os.path.join(BUILD, folder, "CMakeCache.txt")).decode()
    return re.search(r"^VEK_COMMON_CONTROLS_6:BOOL=(\w+)", cache, re.M).group(1).upper() in ("ON", "1", "TRUE")


class WindowsPrograms(unittest.TestCase):
    def test_only_system_dlls_are_imported(self):
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                dlls = imported_dlls(folder, path)
                self.assertIn("kernel32.dll", [d.lower() for d in dlls])
                self.assertEqual([d for d in dlls if not allowed(d)], [],
                                 "%s needs DLLs that Windows does not have" % program)

    def test_allowed_list(self):
        cases = [("KERNEL32.dll", True), ("WS2_32.dll", True), ("api-ms-win-crt-runtime-l1-1-0.dll", True),
                 ("ADVAPI32.dll", True),
                 ("libwinpthread-1.dll", False), ("libstdc++-6.dll", False), ("libgcc_s_seh-1.dll", False),
                 ("libgcc_s_dw2-1.dll", False), ("libssp-0.dll", False), ("SHELL32.dll", False),
                 ("api-ms-win-crt-.dll.evil", False)]
        for dll, want in cases:
            with self.subTest(dll=dll):
                self.assertEqual(allowed(dll), want)

    def test_gui_program_for_its_architecture(self):
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                pe = pe_headers(read_file(path))
                _, machine, magic, _ = ARCHES[folder]
                self.assertEqual((machine, magic), (pe["machine"], pe["magic"]))  # x86_64 PE32+ / i386 PE32
                self.assertEqual(2, pe["subsystem"])   # Windows GUI: no console window

    def test_loader_protections(self):
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                pe = pe_headers(read_file(path))
                missing = [name for name, bit in LOADER_FLAGS[folder].items() if not pe["dll_characteristics"] & bit]
                self.assertEqual([], missing, "DllCharacteristics 0x%04x" % pe["dll_characteristics"])
                # ASLR moves only an image that keeps its relocations
                self.assertFalse(pe["characteristics"] & IMAGE_FILE_RELOCS_STRIPPED)
                self.assertGreater(pe["relocations_size"], 0)

    def test_stack_protector_is_linked_in_and_called(self):
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                debug_path = os.path.join(BUILD, folder, program + ".debug")
                fail = symbol_address(folder, debug_path, "__stack_chk_fail")
                guard = symbol_address(folder, debug_path, "__stack_chk_guard")
                self.assertIsNotNone(fail, "__stack_chk_fail is not linked into %s" % program)
                self.assertIsNotNone(guard, "__stack_chk_guard is not linked into %s" % program)
                # Each function with a local array checks its canary on return:
                # some forty of ours do; libssp alone would give none.
                self.assertGreaterEqual(direct_calls(folder, path, fail), 10)

    def test_own_code_is_compiled_with_canaries_and_optimised(self):
        source = os.path.realpath(SOURCE) + os.sep
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                units, _ = debug_entries(folder, os.path.join(BUILD, folder, program + ".debug"))
                own = [(name, producer) for name, producer in units if name.startswith(source)]
                self.assertIn(source + ("shell/rescuewiz_main.cpp" if program == "rescuewiz"
                                        else "flashwiz/flashwiz_main.cpp"), [name for name, _ in own])
                # fortified calls check nothing without optimisation
                unprotected = [name[len(source):] for name, producer in own
                               if "-fstack-protector-strong" not in producer.split() or not optimised(producer)]
                self.assertEqual([], unprotected, "compiled without -fstack-protector-strong or optimisation")

    def test_calls_are_fortified(self):
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                _, artificial_inline = debug_entries(folder, os.path.join(BUILD, folder, program + ".debug"))
                self.assertEqual(FORTIFIED_WRAPPERS, FORTIFIED_WRAPPERS & artificial_inline,
                                 "no fortified wrappers: built without _FORTIFY_SOURCE")

    def test_optimised(self):
        cases = [("GNU C++20 12-posix -g -O3 -std=c++20", True), ("GNU C++20 -O2 -O0", False),
                 ("GNU C++20 -O0 -Os", True), ("GNU C++20 -g -std=c++20", False), ("GNU C17 -O -g", True),
                 ("GNU C++20 -g -fno-omit-frame-pointer -Og", True)]
        for producer, want in cases:
            with self.subTest(producer=producer):
                self.assertEqual(want, optimised(producer))

    def test_resources_are_those_of_the_res_file_and_the_program_info(self):
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                in_exe = read_rsrc(path)
                in_res = resfile.load(os.path.join(BUILD, "gen", program + ".res"))
                self.assertEqual(set(in_exe), set(in_res) | {(resfile.RT_VERSION, 1), (resfile.RT_MANIFEST, 1)})
                for k in in_res:
                    self.assertEqual(in_exe[k], in_res[k], "%s resource %s" % (program, k))
                self.assertTrue([k for k in in_exe if k[0] == "VEK_FIRMWARE"])

    def test_version_resource_tells_the_names_and_version_of_cmakelists(self):
        version, names = cmake_settings()
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                info = resfile.read_version_info(read_rsrc(path)[(resfile.RT_VERSION, 1)])
                self.assertEqual(version + (0,), info["file_version"])
                self.assertEqual(version + (0,), info["product_version"])
                self.assertEqual((0x40004, 1), (info["file_os"], info["file_type"]))  # Win32 on NT, application
                self.assertEqual([(0x409, 1200)], info["translations"])
                dotted = "%d.%d.%d" % version
                self.assertEqual({
                    "CompanyName": names["VEK_COMPANY"],
                    "ProductName": names["VEK_PRODUCT"],
                    "LegalCopyright": names["VEK_COPYRIGHT"],
                    "FileDescription": names["VEK_%s_DESCRIPTION" % program.upper()],
                    "FileVersion": dotted, "ProductVersion": dotted,
                    "InternalName": program, "OriginalFilename": program + ".exe",
                }, info["strings"]["040904B0"])

    def test_manifest(self):
        version, names = cmake_settings()
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                root = ET.fromstring(read_rsrc(path)[(resfile.RT_MANIFEST, 1)])
                identity = root.find("v1:assemblyIdentity", NS)
                self.assertEqual(("%s.VEK.%s" % (names["VEK_COMPANY"], program), "%d.%d.%d.0" % version,
                                  ARCHES[folder][3]),
                                 (identity.get("name"), identity.get("version"),
                                  identity.get("processorArchitecture")))
                level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", NS)
                self.assertEqual(("asInvoker", "false"), (level.get("level"), level.get("uiAccess")))
                self.assertEqual(SUPPORTED_OS, {e.get("Id") for e in
                                                root.findall("compat:compatibility/compat:application/"
                                                             "compat:supportedOS", NS)})
                self.assertEqual("true", root.find("v3:application/v3:windowsSettings/ws:dpiAware", NS).text)
                dependencies = [e.get("name") for e in root.findall(
                    "v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", NS)]
                self.assertEqual(["Microsoft.Windows.Common-Controls"] if common_controls_6(folder) else [],
                                 dependencies)

    def test_no_debug_information_in_the_shipped_programs(self):
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                pe = pe_headers(read_file(path))
                names = [s[0] for s in pe["sections"]]
                self.assertEqual([n for n in names if n.startswith((".debug", ".gnu_debug"))], [])
                self.assertEqual(0, pe["symbols"])
                # ... which is kept beside it, the program's own code included
                debug_path = os.path.join(BUILD, folder, program + ".debug")
                debug = read_file(debug_path)
                self.assertIn(".debug_info", [s[0] for s in pe_headers(debug)["sections"]])
                main = {"rescuewiz": b"rescuewiz_main.cpp", "flashwiz": b"flashwiz_main.cpp"}[program]
                self.assertIn(main, debug)

    def test_size_budget(self):
        figures = []
        for folder, program, path in builds():
            with self.subTest(folder=folder, program=program):
                images = sum(len(v) for k, v in read_rsrc(path).items() if k[0] == "VEK_FIRMWARE")
                size = os.path.getsize(path)
                figures.append("%-9s %-9s %9d bytes = image %9d + %6d" % (folder, program, size, images,
                                                                          size - images))
                self.assertLessEqual(size - images, SIZE_BUDGET,
                                     "%s/%s.exe is %d bytes beyond its image" % (folder, program, size - images))
        sys.stderr.write("\n" + "\n".join(figures) + "\n")


if __name__ == "__main__":
    unittest.main()
