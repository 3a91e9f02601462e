"""tools/release.sh as a provider runs it, on trees cloned from this one's
last commit, as CI has them.

Two clones in folders of different path lengths each make a release around
the same VEK-4700 image (the model with the shortest restart wait), one in a
build folder of its own, one in the script's temporary one: every file must
be the same bytes, and no shipped file, nor any file inside the tarball or
the .zip, may hold a path of either build. The first clone's build folder
then serves the other releases: the default image, a VEK7x7g image, a
two-stage flashwiz, an image no model row names; images the script must
refuse; and a release signed with a throwaway code-signing certificate,
which must verify, fail to verify with one byte changed, differ from the
unsigned release by its signatures only, and still upgrade the simulated
device under Wine (x64 rescuewiz).

About four minutes on two cores, most of it the two first builds.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import resfile  # noqa: E402
import test_wine_upgrade as upgrade  # noqa: E402
import test_windows_build as windows  # noqa: E402

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VEKIMAGE = os.path.join(BUILD, "vekimage")
DEFAULT_IMAGE = os.path.join(BUILD, "gen", "default_firmware.bin")
NEEDED = ("git", "cmake", "x86_64-w64-mingw32-g++-posix", "i686-w64-mingw32-g++-posix", "osslsigncode", "openssl",
          "sha256sum")
PE_MACHINE = {"x64": 0x8664, "x86": 0x14C}
ARCHES = ("x64", "x86")

# What the module's releases share: made once, read by every test.
R = {}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_image(name, magic, version, size, seed):
    path = os.path.join(R["tmp"], name)
    subprocess.run([VEKIMAGE, "generate", path, "--magic", magic, "--version", version, "--size", str(size),
                    "--seed", str(seed)], check=True, timeout=60)
    return path


def release(source, out, *options, build_dir=None, check=True, cwd=None, env=None, umask=None):
    """Runs a clone's tools/release.sh, in cwd, with env added to the
    environment and under umask; the finished process."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("SOURCE_DATE_EPOCH", "CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER")}
    environment.update(env or {})
    args = ["bash", os.path.join(source, "tools", "release.sh"), "--jobs", "2", "--out", out] + list(options)
    if build_dir:
        args += ["--build-dir", build_dir]
    done = subprocess.run(args, capture_output=True, text=True, timeout=1200, env=environment, cwd=cwd,
                          preexec_fn=None if umask is None else (lambda: os.umask(umask)))
    if check and done.returncode != 0:
        raise AssertionError("release.sh %s failed (%d):\n%s%s" % (" ".join(options), done.returncode,
                                                                 done.stdout, done.stderr[-4000:]))
    return done


def clone(path):
    subprocess.run(["git", "clone", "--quiet", SOURCE, path], check=True, timeout=120)
    return path


def make_certificate(folder, name):
    """A self-signed certificate for code signing, as .pem and as a .pfx
    whose password is the first line of a file with more lines, of which
    only the first is the password: (pfx, password file, pem)."""
    key, pem, pfx, password = (os.path.join(folder, name + ext) for ext in (".key", ".pem", ".pfx", ".pass"))
    with open(password, "w") as f:
        f.write("throwaway pass phrase\nnot the password: only the first line is\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key,
                    "-out", pem, "-subj", "/CN=%s" % name, "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True, timeout=60)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", pfx,
                    "-passout", "file:" + password], check=True, capture_output=True, timeout=60)
    return pfx, password, pem


def setUpModule():
    missing = [t for t in NEEDED if shutil.which(t) is None]
    if missing:
        raise unittest.SkipTest("a release needs %s" % ", ".join(missing))
    if subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True).returncode != 0:
        raise unittest.SkipTest("%s is not a git tree: the releases are made from clones of it" % SOURCE)
    if not os.path.exists(DEFAULT_IMAGE):
        raise unittest.SkipTest("no build at %s" % BUILD)
    R["tmp"] = tempfile.mkdtemp(prefix="vek-release-test.")
    try:
        make_releases()
    except BaseException:
        tearDownModule()
        raise


def make_releases():
    tmp = R["tmp"]
    R["image"] = make_image("vek4700.bin", "vek4700 test image", upgrade.TEST_VERSION,
                            os.path.getsize(DEFAULT_IMAGE), 4700)
    R["a"] = clone(os.path.join(tmp, "first-clone-folder", "src"))
    R["b"] = clone(os.path.join(tmp, "clone-in-a-folder-with-a-much-longer-name", "and", "deeper", "src"))
    R["a_build"] = os.path.join(tmp, "first-clone-folder", "build")
    R["a_out"] = os.path.join(tmp, "first-clone-folder", "release")
    R["b_out"] = os.path.join(tmp, "b-out", "release")
    R["a_run"] = release(R["a"], R["a_out"], "--image", R["image"], build_dir=R["a_build"])
    R["a_linux"] = {p: read(os.path.join(R["a_build"], p)) for p in ("rescuewiz", "flashwiz")}
    # another time zone and umask, which must change nothing
    R["b_run"] = release(R["b"], R["b_out"], "--image", R["image"], env={"TZ": "Pacific/Kiritimati"}, umask=0o077)
    R["pfx"], R["password"], R["pem"] = make_certificate(tmp, "Throwaway Provider")
    R["signed_out"] = os.path.join(tmp, "signed")
    release(R["a"], R["signed_out"], "--image", R["image"], "--sign", R["pfx"], "--password-file", R["password"],
            build_dir=R["a_build"])


def tearDownModule():
    if "tmp" in R:
        shutil.rmtree(R["tmp"], ignore_errors=True)


def files_of(folder):
    return sorted(os.listdir(folder))


def names(model, version):
    """The files of a release of one image, from the file-name parts of its
    model and version."""
    exes = ["%s-%s-%s-%s.exe" % (p, model, version, a) for p in ("rescuewiz", "flashwiz") for a in ARCHES]
    base = "vek-wizards-%s-%s" % (model, version)
    return sorted(exes + [base + "-linux-x86_64.tar.gz", base + ".zip", "README.txt", "SHA256SUMS"])


def version_strings(path):
    return resfile.read_version_info(windows.read_rsrc(path)[(resfile.RT_VERSION, 1)])["strings"]["040904B0"]


def pe_time_stamp(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 8)[0]


def archive_members(path):
    """{name: bytes} of the files in a .tar.gz or .zip."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    with tarfile.open(path) as t:
        return {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}


def without_signature(path, tmp):
    """The bytes of a signed .exe with its signature taken off and the PE
    checksum, which signing sets, zeroed."""
    out = os.path.join(tmp, "unsigned-" + os.path.basename(path))
    subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", out], check=True,
                   capture_output=True, timeout=60)
    return zero_checksum(read(out))


def zero_checksum(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    checksum = pe + 24 + 64
    return data[:checksum] + bytes(4) + data[checksum + 4:]


def verify(path, pem):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", pem, "-in", path], capture_output=True, text=True,
                          timeout=60)


class Release(unittest.TestCase):
    def check_release(self, folder, rescuewiz, flashwiz, transition=None):
        """The files of a release and what each .exe says and carries.
        rescuewiz, flashwiz: (model, version, image path) of each program."""
        settings = windows.cmake_settings()[1]
        model_part = lambda text: re.sub(r"[^A-Za-z0-9._+]+", "-", text).strip("-")  # noqa: E731
        for program, (model, version, image) in (("rescuewiz", rescuewiz), ("flashwiz", flashwiz)):
            description = "%s for %s, firmware %s" % (settings["VEK_%s_DESCRIPTION" % program.upper()], model,
                                                      version)
            if program == "flashwiz" and transition:
                description += ", through transition firmware %s" % transition[0]
            for arch in ARCHES:
                name = "%s-%s-%s-%s.exe" % (program, model_part(model), model_part(version), arch)
                with self.subTest(release=os.path.basename(folder), file=name):
                    path = os.path.join(folder, name)
                    strings = version_strings(path)
                    self.assertEqual((description, name, program),
                                     (strings["FileDescription"], strings["OriginalFilename"],
                                      strings["InternalName"]))
                    self.assertEqual(PE_MACHINE[arch], windows.pe_headers(read(path))["machine"])
                    carried = {k[1]: v for k, v in windows.read_rsrc(path).items() if k[0] == "VEK_FIRMWARE"}
                    want = {112: read(image)} if program == "rescuewiz" else {726: read(image)}
                    if program == "flashwiz" and transition:
                        want[319] = read(transition[1])
                    self.assertEqual(want, carried, "the images it carries")

    def check_sums(self, folder):
        listed = read(os.path.join(folder, "SHA256SUMS")).decode().splitlines()
        want = [n for n in files_of(folder) if n != "SHA256SUMS" and not n.endswith(".zip")]
        self.assertEqual(want, [line.split("  ", 1)[1] for line in listed])
        done = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)


class ReleaseOfAClone(Release):
    def test_files_names_resources_checksums_and_archives(self):
        folder = R["a_out"]
        self.assertEqual(names("VEK-4700", "9.8.7-w"), files_of(folder))
        image = ("VEK-4700", upgrade.TEST_VERSION, R["image"])
        self.check_release(folder, image, image)
        self.check_sums(folder)
        top = "vek-wizards-VEK-4700-9.8.7-w"
        zipped = archive_members(os.path.join(folder, top + ".zip"))
        self.assertEqual({top + "/" + n: read(os.path.join(folder, n)) for n in files_of(folder)
                          if not n.endswith(".zip")}, zipped, "the .zip holds the whole folder")
        # The Linux programs: the shipped variant as the release's build made
        # it (not the test build), the read-me, and any manual pages.
        linux = top + "-linux-x86_64/"
        packed = archive_members(os.path.join(folder, top + "-linux-x86_64.tar.gz"))
        pages = sorted(n for d in ("docs/man", "man") if os.path.isdir(os.path.join(R["a"], d))
                       for n in os.listdir(os.path.join(R["a"], d)) if n.endswith(".1"))
        self.assertEqual(sorted([linux + "README.txt", linux + "flashwiz", linux + "rescuewiz"] +
                                [linux + "man/man1/" + p for p in pages]), sorted(packed))
        for program in ("rescuewiz", "flashwiz"):
            self.assertEqual(R["a_linux"][program], packed[linux + program])
            self.assertIn(read(R["image"]), packed[linux + program])
        with tarfile.open(os.path.join(folder, top + "-linux-x86_64.tar.gz")) as t:
            modes = {m.name: (m.mode, m.uid, m.gid, m.uname, m.mtime) for m in t.getmembers()}
        epoch = int(subprocess.run(["git", "-C", R["a"], "log", "-1", "--format=%ct"], capture_output=True,
                                   text=True, check=True).stdout)
        self.assertEqual((0o755, 0, 0, "", epoch), modes[linux + "rescuewiz"])
        self.assertEqual((0o644, 0, 0, "", epoch), modes[linux + "README.txt"])

    def test_read_me_and_summary(self):
        text = read(os.path.join(R["a_out"], "README.txt")).decode("ascii")
        for words in ("rescuewiz-VEK-4700-9.8.7-w-x64.exe", "64-bit operating system", "same LAN subnet",
                      "firewall", "UDP", "/trace vek-trace.log", "--trace vek-trace.log", "sha256sum -c SHA256SUMS"):
            self.assertIn(words, text)
        printed = R["a_run"].stdout
        for name in files_of(R["a_out"]):
            digest = hashlib.sha256(read(os.path.join(R["a_out"], name))).hexdigest()
            line = [line for line in printed.splitlines() if line.startswith(name + " ")]
            self.assertEqual(1, len(line), "%s in:\n%s" % (name, printed))
            self.assertIn(str(os.path.getsize(os.path.join(R["a_out"], name))), line[0])
            self.assertTrue(line[0].endswith(digest), line[0])
        self.assertRegex(printed, r"(?m)^rescuewiz-VEK-4700-9\.8\.7-w-x86\.exe\s+rescuewiz\s+VEK-4700\s+"
                                  r"9\.8\.7\(w\)\s+x86\s+\d+\s+[0-9a-f]{64}$")


class Reproducible(unittest.TestCase):
    def test_two_clones_give_the_same_bytes(self):
        a, b = R["a_out"], R["b_out"]
        self.assertEqual(files_of(a), files_of(b))
        differ = [n for n in files_of(a) if read(os.path.join(a, n)) != read(os.path.join(b, n))]
        self.assertEqual([], differ, "files that differ between the clones")
        # the PE time stamp is the last commit's, not the build's
        epoch = int(subprocess.run(["git", "-C", R["a"], "log", "-1", "--format=%ct"], capture_output=True,
                                   text=True, check=True).stdout)
        for name in files_of(a):
            if name.endswith(".exe"):
                self.assertEqual(epoch, pe_time_stamp(read(os.path.join(a, name))), name)

    def test_no_path_of_the_builds_in_a_shipped_file(self):
        # The second clone built in the script's own temporary folder; the
        # clones' folder names also as parts, as a relative path would hold them.
        paths = [R["tmp"], os.path.realpath(R["tmp"]), "vek-release-build.", "vek-release-test.",
                 "first-clone-folder", "clone-in-a-folder-with-a-much-longer-name"]
        patterns = [p.encode() for p in paths] + [p.encode("utf-16-le") for p in paths]
        for out in (R["a_out"], R["b_out"]):
            for name in files_of(out):
                path = os.path.join(out, name)
                contents = {name: read(path)}
                if name.endswith((".zip", ".tar.gz")):
                    contents.update(archive_members(path))
                for inner, data in contents.items():
                    with self.subTest(release=out, file=inner):
                        self.assertEqual([], [p for p in patterns if p in data])


class OtherImages(Release):
    """Releases around other images, in the first clone's build folder."""

    def release(self, name, *options):
        out = os.path.join(R["tmp"], name)
        return out, release(R["a"], out, *options, build_dir=R["a_build"])

    def test_default_image_and_a_vek7x7g(self):
        out, _ = self.release("default", "--image", DEFAULT_IMAGE)
        self.assertEqual(names("VEK9400", "2.0.13-GW"), files_of(out))
        default = ("VEK9400", "2.0.13(GW)", DEFAULT_IMAGE)
        self.check_release(out, default, default)
        self.check_sums(out)
        self.assertIn("rescuewiz-VEK9400-2.0.13-GW-x64.exe", read(os.path.join(out, "README.txt")).decode())

        image = make_image("vek7x7g.bin", "SmOrVi7 FiRmWaRe", "3.1.4(7G)", 300000, 77)
        out, _ = self.release("vek7x7g", "--image", image)
        self.assertEqual(names("VEK7x7g", "3.1.4-7G"), files_of(out))
        self.check_release(out, ("VEK7x7g", "3.1.4(7G)", image), ("VEK7x7g", "3.1.4(7G)", image))
        self.check_sums(out)

    def test_own_flashwiz_image_with_a_transition_image(self):
        target = make_image("target.bin", "VeK5300 target", "5.3.0 (final)", 150000, 53)
        transition = make_image("transition.bin", "VEK5300 transition", "5.2.9(T)", 120000, 52)
        out, _ = self.release("two-stage", "--image", DEFAULT_IMAGE, "--flashwiz-image", target,
                              "--transition-image", transition)
        self.assertEqual(sorted(["rescuewiz-VEK9400-2.0.13-GW-x64.exe", "rescuewiz-VEK9400-2.0.13-GW-x86.exe",
                                 "flashwiz-VEK-5300-5.3.0-final-x64.exe", "flashwiz-VEK-5300-5.3.0-final-x86.exe",
                                 "vek-wizards-VEK9400-2.0.13-GW-linux-x86_64.tar.gz",
                                 "vek-wizards-VEK9400-2.0.13-GW.zip", "README.txt", "SHA256SUMS"]), files_of(out))
        self.check_release(out, ("VEK9400", "2.0.13(GW)", DEFAULT_IMAGE), ("VEK-5300", "5.3.0 (final)", target),
                           transition=("5.2.9(T)", transition))
        self.assertIn("first the transition firmware", read(os.path.join(out, "README.txt")).decode())

    def test_odd_image_path_then_an_older_image_file_there(self):
        # A relative path beginning "-", with a space, "$(x)" and ";" in it,
        # which make and the shell would read.
        folder = os.path.join(R["tmp"], "odd path $(x);y")
        os.makedirs(folder, exist_ok=True)
        image = os.path.join(folder, "-image $(x);1.bin")
        shutil.copyfile(make_image("first.bin", "vek4700 test image", "6.1(a)", 70000, 61), image)
        out = os.path.join(R["tmp"], "odd-path")
        release(R["a"], out, "--image", os.path.basename(image), build_dir=R["a_build"], cwd=folder)
        first = ("VEK-4700", "6.1(a)", image)
        self.check_release(out, first, first)
        # The same path, other bytes, an older time (cp -p, tar x, wget): the
        # next release in the kept build folder must carry the new bytes.
        time_before = os.stat(image).st_mtime - 3600
        shutil.copyfile(make_image("second.bin", "vek4700 test image", "6.2(b)", 70000, 62), image)
        os.utime(image, (time_before, time_before))
        out = os.path.join(R["tmp"], "older-file")
        release(R["a"], out, "--image", image, build_dir=R["a_build"])
        second = ("VEK-4700", "6.2(b)", image)
        self.check_release(out, second, second)

    def test_unknown_model_when_allowed(self):
        image = make_image("odm.bin", "ACME0001", "0.9", 4096, 1)
        out, _ = self.release("odm", "--image", image, "--allow-unknown-model")
        self.assertEqual(names("ODM-Product", "0.9"), files_of(out))
        self.check_release(out, ("ODM-Product", "0.9", image), ("ODM-Product", "0.9", image))

    def test_what_is_refused_leaves_no_release(self):
        tmp = R["tmp"]
        good = R["image"]
        short = os.path.join(tmp, "short.bin")
        with open(short, "wb") as f:
            f.write(read(good)[:100])
        unended = os.path.join(tmp, "unended.bin")
        with open(unended, "wb") as f:
            f.write(read(good)[:92] + b"9" * 36 + bytes(4000))
        too_large = os.path.join(tmp, "65536-blocks.bin")
        with open(too_large, "wb") as f:
            f.write(read(good)[:128])
            f.truncate(65535 * 512)  # a full last block: the ending empty one would be block 65536
        unknown = make_image("unknown.bin", "ACME0001", "1.0", 4096, 2)
        wrong_password = os.path.join(tmp, "wrong.pass")
        with open(wrong_password, "w") as f:
            f.write("not the pass phrase\nthrowaway pass phrase\n")
        link = os.path.join(tmp, "link-to-a-folder")
        if not os.path.lexists(link):
            os.symlink(tmp, link)
        not_empty = os.path.join(tmp, "not-empty")
        os.makedirs(not_empty, exist_ok=True)
        with open(os.path.join(not_empty, "keep.txt"), "w") as f:
            f.write("a file of someone's")
        cases = [
            # what, options, out folder, words of the message
            ("missing", ["--image", os.path.join(tmp, "absent.bin")], None, "absent.bin cannot be read"),
            ("100 bytes", ["--image", short], None, "short.bin is 100 bytes; an image needs at least 128"),
            ("no NUL after the version", ["--image", unended], None, "no NUL-terminated version text"),
            ("65,536 blocks", ["--image", too_large], None, "65536 blocks"),
            ("unknown model", ["--image", unknown], None, "no model of rescuewiz's table"),
            ("unknown flashwiz model", ["--image", good, "--flashwiz-image", unknown], None,
             "no model of flashwiz's table"),
            ("bad transition image", ["--image", good, "--transition-image", short], None, "short.bin is 100 bytes"),
            ("out not empty", ["--image", good], not_empty, "not an empty folder"),
            ("sign without password", ["--image", good, "--sign", R["pfx"]], None, "go together"),
            ("wrong password", ["--image", good, "--sign", R["pfx"], "--password-file", wrong_password], None,
             "is not the password of"),
            ("out a symbolic link", ["--image", good], link, "is a symbolic link"),
            ("out ..", ["--image", good], os.path.join(not_empty, ".."), "names no folder of its own"),
        ]
        for what, options, out, words in cases:
            with self.subTest(what):
                out = out or os.path.join(tmp, "refused", "release")
                before = sorted(os.listdir(tmp))
                done = release(R["a"], out, *options, build_dir=R["a_build"], check=False)
                self.assertEqual(1, done.returncode, done.stdout + done.stderr)
                self.assertIn(words, done.stderr)
                self.assertIn("no release made", done.stderr)
                if out == not_empty:
                    self.assertEqual(["keep.txt"], os.listdir(out))
                elif out in (link, os.path.join(not_empty, "..")):
                    self.assertEqual(["keep.txt"], os.listdir(not_empty))
                else:
                    self.assertFalse(os.path.exists(os.path.dirname(out)), "a release folder was left")
                self.assertEqual(before, sorted(os.listdir(tmp)), "something was left beside it")


class SignedRelease(Release):
    def test_signatures_verify_and_are_the_only_difference(self):
        signed, unsigned = R["signed_out"], R["a_out"]
        self.assertEqual(files_of(unsigned), files_of(signed))
        self.check_sums(signed)
        for name in files_of(signed):
            path = os.path.join(signed, name)
            with self.subTest(file=name):
                if not name.endswith(".exe"):
                    if not name.endswith(".zip") and name != "SHA256SUMS":
                        self.assertEqual(read(os.path.join(unsigned, name)), read(path))
                    continue
                done = verify(path, R["pem"])
                self.assertEqual(0, done.returncode, done.stdout + done.stderr)
                self.assertIn("Message digest algorithm  : SHA256", done.stdout)
                self.assertIn("Subject: /CN=Throwaway Provider", done.stdout)
                # Signing appends the signature, pads to 8 bytes and sets
                # the checksum: nothing else of the program changes.
                plain = zero_checksum(read(os.path.join(unsigned, name)))
                stripped = without_signature(path, R["tmp"])
                self.assertEqual(plain, stripped[:len(plain)])
                self.assertEqual(bytes(len(stripped) - len(plain)), stripped[len(plain):])
                self.assertLess(len(stripped) - len(plain), 8)

    def test_a_changed_byte_fails_verification(self):
        name = "rescuewiz-VEK-4700-9.8.7-w-x64.exe"
        data = bytearray(read(os.path.join(R["signed_out"], name)))
        for at in (len(data) // 2, 0x400):  # in the embedded image; in the code
            with self.subTest(at=at):
                changed = bytearray(data)
                changed[at] ^= 0x01
                path = os.path.join(R["tmp"], "changed.exe")
                with open(path, "wb") as f:
                    f.write(changed)
                done = verify(path, R["pem"])
                self.assertNotEqual(0, done.returncode, done.stdout)
                self.assertIn("MISMATCH", done.stdout + done.stderr)


class SignedRescuewizUnderWine(upgrade.WineUpgrade):
    """The signed x64 rescuewiz of the release finds its image and upgrades
    the simulated device (the whole password-protected run)."""

    def prepare_program(self):
        exe = os.path.join(R["signed_out"], "rescuewiz-VEK-4700-9.8.7-w-x64.exe")
        return exe, read(R["image"]), upgrade.TEST_VERSION


if __name__ == "__main__":
    unittest.main()
