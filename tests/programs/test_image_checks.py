"""The firmware image tool that the build runs: the default image it makes,
and the check that keeps an unusable image out of the programs, also when
an image is chosen by a build setting.
"""
import os
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
SOURCE = os.environ.get("VEK_SOURCE", "/work/main")
VEKIMAGE = os.path.join(BUILD, "vekimage")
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
