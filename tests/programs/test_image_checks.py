"""The firmware image tool that the build runs: the default image it makes,
and the check that keeps an unusable image out of the programs, also when
an image is chosen by a build setting; and vekimageinfo, which tells a
release what each program makes of an image and what to name its files.
"""
import os
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
SOURCE = os.environ.get("VEK_SOURCE", "/work/main")
VEKIMAGE = os.path.join(BUILD, "vekimage")
VEKIMAGEINFO = os.path.join(BUILD, "vekimageinfo")
LIMIT = 65535 * 512 - 1  # TFTP block numbers are 16 bits wide


def run(*args, timeout=60):
    return subprocess.run([VEKIMAGE] + list(args), capture_output=True, text=True, timeout=timeout)


def write_image(path, size, header=None):
    """A file of `size` bytes: `header` first, zeros after (sparse when large)."""
    with open(path, "wb") as f:
        if header:
            f.write(header[:size])
        f.truncate(size)


class ImageTool(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(VEKIMAGE):
            self.skipTest("vekimage not built in %s" % BUILD)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_default_image(self):
        a, b = self.path("a.bin"), self.path("b.bin")
        for out in (a, b):
            self.assertEqual(run("generate", out).returncode, 0)
        with open(a, "rb") as f:
            image = f.read()
        with open(b, "rb") as f:
            self.assertEqual(image, f.read(), "two runs must give the same bytes")
        self.assertEqual(len(image), 1076280)
        self.assertTrue(image.startswith(b"VeK9400 FiRmWaRe"))
        self.assertEqual(image[92:92 + 11], b"2.0.13(GW)\0")
        self.assertEqual(run("check", a).returncode, 0)

    def test_check(self):
        no_nul = bytes(range(1, 129))  # bytes 92..127 all non-zero
        version_at_end = b"\1" * 127 + b"\0"
        cases = [
            # name, size, header, expected exit, words of the message
            ("short.bin", 100, None, 1, "at least 128"),
            ("header-only.bin", 128, None, 0, None),
            ("no-version-end.bin", 4096, no_nul, 1, "no NUL-terminated version text"),
            ("nul-at-127.bin", 4096, version_at_end, 0, None),
            ("over-limit.bin", LIMIT + 1, None, 1, "at most 65535 blocks"),
            ("at-limit.bin", LIMIT, None, 0, None),
        ]
        for name, size, header, code, words in cases:
            with self.subTest(name):
                path = self.path(name)
                write_image(path, size, header)
                result = run("check", path)
                self.assertEqual(result.returncode, code, result.stderr)
                if words:
                    self.assertIn(words, result.stderr)
                    self.assertIn(path, result.stderr, "the message names the file")
                else:
                    self.assertEqual(result.stderr, "")

    def test_missing_file(self):
        result = run("check", self.path("absent.bin"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot be read", result.stderr)


class ReleaseInfo(unittest.TestCase):
    """vekimageinfo: the model each program's table names, the version, and
    the file-name parts of both; the images a release must refuse."""

    def setUp(self):
        if not os.path.exists(VEKIMAGEINFO):
            self.skipTest("vekimageinfo not built in %s" % BUILD)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def image(self, magic, version, size=4096):
        path = os.path.join(self.tmp.name, "%s-%d.bin" % (abs(hash((magic, version))), size))
        self.assertEqual(run("generate", path, "--magic", magic, "--version", version,
                             "--size", str(size)).returncode, 0)
        return path

    @staticmethod
    def info(path, *options):
        result = subprocess.run([VEKIMAGEINFO] + list(options) + [path], capture_output=True, text=True,
                                timeout=60)
        return result.returncode, dict(line.split("=", 1) for line in result.stdout.splitlines()), result.stderr

    def test_models_versions_and_name_parts(self):
        cases = [
            # magic, version, {key: value} wanted
            ("VeK9400 FiRmWaRe", "2.0.13(GW)", dict(version="2.0.13(GW)", version_part="2.0.13-GW",
                                                    rescuewiz_model="VEK9400", flashwiz_model="VEK9400")),
            ("VEK5200", "3.1 beta", dict(version_part="3.1-beta", rescuewiz_model="VEK-5100/5200",
                                         rescuewiz_model_part="VEK-5100-5200", flashwiz_model_part="VEK-5100-5200")),
            ("mOrViK1", "(1.0)", dict(version_part="1.0", rescuewiz_model="VEK-610/VEK-620",
                                      flashwiz_model="VEK-610/620", flashwiz_model_part="VEK-610-620")),
            ("SmOrVi7", "4.0.1_rc+2", dict(version_part="4.0.1_rc+2", rescuewiz_model="VEK7x7g",
                                           flashwiz_model="VEK7x7g", rescuewiz_known="1")),
        ]
        for magic, version, want in cases:
            with self.subTest(magic=magic):
                code, got, err = self.info(self.image(magic, version))
                self.assertEqual((0, ""), (code, err))
                self.assertEqual(want, {k: got.get(k) for k in want})

    def test_sizes_at_the_tftp_limit(self):
        for size, code, blocks in ((LIMIT, 0, "65535"), (LIMIT + 1, 1, None)):
            with self.subTest(size=size):
                path = os.path.join(self.tmp.name, "limit.bin")
                write_image(path, size, b"VeK9400" + bytes(85) + b"1.0\0")
                got_code, got, err = self.info(path)
                self.assertEqual(code, got_code, err)
                if blocks:
                    self.assertEqual(blocks, got["blocks"])
                else:
                    self.assertIn("65536 blocks", err)

    def test_refusals(self):
        cases = [
            # magic, version, options, words of the message, or None: accepted
            ("vek5202", "1.0", [], "no model of flashwiz's table"),  # flashwiz's row is exact: "VeK5202"
            ("vek5202", "1.0", ["--for", "rescuewiz"], None),
            ("vek5202", "1.0", ["--for", "flashwiz", "--allow-unknown-model"], None),
            ("nothing", "1.0", ["--for", "rescuewiz"], "rescuewiz would take it for ODM-Product"),
            ('VeK9400', 'a"b', [], "cannot name a release"),
            ("VeK9400", "a\\b", [], "cannot name a release"),
            ("VeK9400", "((/))", [], "cannot name a release"),
            ("VeK9400", "", [], "cannot name a release"),
            # CMake and the shell would read these: $ENV{...} expanded, ";-D..." a new setting
            ("VeK9400", "3.0$ENV{HOME}", [], "cannot name a release"),
            ("VeK9400", "4.0;-DVEK_INJECTED:STRING=yes", [], "cannot name a release"),
        ]
        for magic, version, options, words in cases:
            with self.subTest(magic=magic, version=version, options=options):
                path = self.image(magic, version)
                code, got, err = self.info(path, *options)
                if words is None:
                    self.assertEqual(0, code, err)
                    continue
                self.assertEqual(1, code)
                self.assertIn(words, err)
                self.assertIn(path, err, "the message names the file")
        code, got, _ = self.info(self.image("nothing", "1.0"), "--allow-unknown-model")
        self.assertEqual((0, "ODM-Product", "0", "ODM-Product"),
                         (code, got["rescuewiz_model"], got["rescuewiz_known"], got["flashwiz_model_part"]))


class BuildSetting(unittest.TestCase):
    """A bad image named by RESCUEWIZ_IMAGE stops the build with the check's message."""

    def test_bad_image_stops_the_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.bin")
            write_image(bad, 100)
            build = os.path.join(tmp, "build")
            configure = subprocess.run(
                ["cmake", "-S", SOURCE, "-B", build, "-DVEK_WINDOWS=OFF", "-DVEK_TESTS=OFF",
                 "-DRESCUEWIZ_IMAGE=" + bad],
                capture_output=True, text=True, timeout=120)
            self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
            result = subprocess.run(
                ["cmake", "--build", build, "--target", "rescuewiz_res_file", "-j2"],
                capture_output=True, text=True, timeout=180)
            output = result.stdout + result.stderr
            self.assertNotEqual(result.returncode, 0, output)
            self.assertIn("firmware image %s is 100 bytes" % bad, output)
            self.assertFalse(os.path.exists(os.path.join(build, "gen", "rescuewiz.res")))


if __name__ == "__main__":
    unittest.main()
