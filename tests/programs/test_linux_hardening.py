"""The shipped Linux programs (build/rescuewiz, build/flashwiz) as built:
what the compiler and linker put in them against memory-corruption faults,
read back from the ELF files with readelf.

These programs parse what the LAN sends them, so each must be a PIE (ASLR),
have full RELRO (the GOT read-only after start-up), a non-executable stack,
stack-protector canaries (an import of __stack_chk_fail), fortified string
and print calls (__*_chk imports), and on x86-64 the endbr64 landing pads of
-fcf-protection. The linker marks a program fit for indirect branch tracking
and shadow stacks (IBT, SHSTK) only when every object it links is: where the
system's own start files are, the programs must be too.

The test build (-test) is not checked: it carries sanitizers instead.
"""
import os
import re
import shutil
import subprocess
import unittest

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
PROGRAMS = ("rescuewiz", "flashwiz")


def readelf(path, *options):
    return subprocess.run(["readelf", "-W"] + list(options) + [path], check=True, capture_output=True,
                          text=True, timeout=60).stdout


def elf_facts(path):
    """What the checks read from one file: header type and machine, program
    headers by type with their flags, dynamic tags, undefined dynamic
    symbols, the x86 features its note claims and its endbr64 count."""
    header = readelf(path, "-h")
    segments = {}
    for m in re.finditer(r"^\s+([A-Z_]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+"
                         r"0x[0-9a-f]+\s+([RWE ]+?)\s+0x[0-9a-f]+$", readelf(path, "-l"), re.M):
        segments[m.group(1)] = m.group(2).replace(" ", "")
    dynamic = {}
    for m in re.finditer(r"^\s*0x[0-9a-f]+\s+\((\w+)\)\s+(.*)$", readelf(path, "-d"), re.M):
        dynamic[m.group(1)] = m.group(2)
    imports = set()
    for line in readelf(path, "--dyn-syms").splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[6] == "UND":
            imports.add(fields[7].split("@")[0])
    code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                          text=True, timeout=120).stdout
    return dict(type=re.search(r"Type:\s+(\w+)", header).group(1),
                machine=re.search(r"Machine:\s+(.*)$", header, re.M).group(1).strip(),
                segments=segments, dynamic=dynamic, imports=imports, x86_features=x86_features(path),
                landing_pads=len(re.findall(r"\bendbr64\b", code)))


def x86_features(path):
    """The x86 features an ELF file's property note claims (IBT, SHSTK)."""
    found = re.search(r"x86 feature:\s*(.*)$", readelf(path, "-n"), re.M)
    return {f.strip() for f in found.group(1).split(",")} if found else set()


def start_files_features():
    """The x86 features of the C runtime's start file that programs are
    linked with; None when there is no compiler to ask."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    start = subprocess.run([compiler, "-print-file-name=Scrt1.o"], check=True, capture_output=True,
                           text=True, timeout=60).stdout.strip()
    return x86_features(start) if os.path.isabs(start) else None


def findings(facts):
    """The hardening checks, each name with what was found wrong (None: fine)."""
    flags = facts["dynamic"].get("FLAGS", "")
    flags_1 = facts["dynamic"].get("FLAGS_1", "")
    stack = facts["segments"].get("GNU_STACK")
    fortified = sorted(s for s in facts["imports"] if re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail")
    checks = {
        "pie": None if facts["type"] == "DYN" and "PIE" in flags_1.split()
        else "type %s, FLAGS_1 %r: not a position-independent executable" % (facts["type"], flags_1),
        "relro": None if "GNU_RELRO" in facts["segments"] else "no PT_GNU_RELRO segment",
        "bind_now": None if "BIND_NOW" in flags.split() or "NOW" in flags_1.split()
        else "FLAGS %r, FLAGS_1 %r: lazy binding, the GOT stays writable" % (flags, flags_1),
        "nx_stack": None if stack is not None and "E" not in stack
        else "PT_GNU_STACK %r: executable stack" % stack,
        "stack_protector": None if "__stack_chk_fail" in facts["imports"] else "no __stack_chk_fail import",
        "fortify": None if fortified else "no fortified __*_chk import",
    }
    if facts["machine"] == "Advanced Micro Devices X86-64":
        # a few come with the C runtime; the program's own functions bring hundreds
        checks["cf_protection"] = None if facts["landing_pads"] >= 50 \
            else "%d endbr64 instructions: built without -fcf-protection" % facts["landing_pads"]
        missing = ({"IBT", "SHSTK"} & (facts["start_files_features"] or set())) - facts["x86_features"]
        checks["cet_property"] = "x86 feature note lacks %s, which the start files have" % ", ".join(
            sorted(missing)) if missing else None
    return checks


def shipped_programs():
    if shutil.which("readelf") is None or shutil.which("objdump") is None:
        raise unittest.SkipTest("no readelf or objdump")
    paths = [os.path.join(BUILD, p) for p in PROGRAMS]
    if not any(os.path.exists(p) for p in paths):
        raise unittest.SkipTest("no Linux build at %s" % BUILD)
    for path in paths:
        if not os.path.exists(path):
            raise AssertionError("%s not built" % path)
    return paths


class ShippedLinuxPrograms(unittest.TestCase):
    def test_hardening(self):
        table = []
        start_features = start_files_features()
        for path in shipped_programs():
            checks = findings(dict(elf_facts(path), start_files_features=start_features))
            table.append((os.path.basename(path), checks))
            for check, fault in checks.items():
                with self.subTest(program=os.path.basename(path), check=check):
                    self.assertIsNone(fault)
        names = list(table[0][1])
        print("\n%-10s " % "" + " ".join("%-15s" % n for n in names))
        for program, checks in table:
            print("%-10s " % program + " ".join("%-15s" % ("ok" if checks[n] is None else "FAIL") for n in names))

    def test_findings_catch_each_missing_protection(self):
        """Each check fails on a file that lacks just its protection; the
        x86 checks are made of x86-64 files only."""
        good = dict(type="DYN", machine="Advanced Micro Devices X86-64",
                    segments={"GNU_RELRO": "R", "GNU_STACK": "RW"},
                    dynamic={"FLAGS": "BIND_NOW", "FLAGS_1": "Flags: NOW PIE"},
                    imports={"__stack_chk_fail", "__snprintf_chk", "memcpy"}, landing_pads=266,
                    x86_features={"IBT", "SHSTK"}, start_files_features={"IBT", "SHSTK"})
        self.assertEqual({}, {k: v for k, v in findings(good).items() if v is not None})
        cases = [
            ("pie", dict(type="EXEC", dynamic={"FLAGS": "BIND_NOW"})),
            ("pie", dict(dynamic={"FLAGS": "BIND_NOW", "FLAGS_1": "Flags: NOW"})),  # a shared library
            ("relro", dict(segments={"GNU_STACK": "RW"})),
            ("bind_now", dict(dynamic={"FLAGS_1": "Flags: PIE"})),
            ("nx_stack", dict(segments={"GNU_RELRO": "R", "GNU_STACK": "RWE"})),
            ("nx_stack", dict(segments={"GNU_RELRO": "R"})),  # no PT_GNU_STACK: executable on older kernels
            ("stack_protector", dict(imports={"__snprintf_chk"})),
            ("fortify", dict(imports={"__stack_chk_fail", "memcpy"})),
            ("cf_protection", dict(landing_pads=2)),
            ("cet_property", dict(x86_features={"IBT"})),
            ("cet_property", dict(x86_features=set(), start_files_features={"SHSTK"})),
            (None, dict(x86_features=set(), start_files_features=set())),  # the start files lack it too
            (None, dict(x86_features=set(), start_files_features=None)),  # no compiler to ask
        ]
        for check, change in cases:
            with self.subTest(check=check, change=change):
                bad = findings(dict(good, **change))
                self.assertEqual([check] if check else [], [k for k, v in bad.items() if v is not None])
        other = findings(dict(good, machine="AArch64", landing_pads=0, x86_features=set()))
        self.assertEqual([], [k for k in other if k in ("cf_protection", "cet_property")])


if __name__ == "__main__":
    unittest.main()
