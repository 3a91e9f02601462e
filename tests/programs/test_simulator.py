"""The device simulator (vekdevice) against independent Python peers: curl and
a wizard-style Digest client for its web side, a small TFTP server for its
fetch, restart and fault switches. Everything runs on loopback (the recovery
test in its own network namespace)."""
import codecs
import hashlib
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
DEVICE = os.path.join(BUILD, "vekdevice")
WIZARD_HEAD = b"GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n"


def wait_until(cond, timeout=5.0, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = cond()
        if value:
            return value
        time.sleep(step)
    return cond()


class Device:
    """One vekdevice process with its log; always stopped by its own PID."""

    def __init__(self, tmp, *args):
        self.log_path = os.path.join(tmp, "device.log")
        self.raw_path = os.path.join(tmp, "raw.log")
        open(self.log_path, "w").close()
        self.proc = subprocess.Popen(
            [DEVICE, "--address", "127.0.0.1", "--http-port", "0", "--log", self.log_path,
             "--raw-log", self.raw_path] + list(args),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        m = wait_until(lambda: re.search(r"^ready http-port=(\d+)$", self.text(), re.M))
        if not m:
            self.stop()
            raise AssertionError("device did not start:\n" + self.text())
        self.port = int(m.group(1))

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def lines(self):
        return self.text().splitlines()

    def wait_log(self, pattern, timeout=5.0):
        m = wait_until(lambda: re.search(pattern, self.text(), re.M), timeout)
        if not m:
            raise AssertionError("no %r in log:\n%s" % (pattern, self.text()))
        return m

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        return self.proc.returncode


def exchange(port, request, timeout=5.0):
    """One request, read to the close, as the wizard does."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def md5_hex(b):
    return hashlib.md5(b).hexdigest()


class WizardDigest:
    """Builds Authorization lines byte for byte as the wizard does: quoted
    algorithm even when empty, qop echoed unquoted as offered, nc counted per
    nonce, MD5-sess over the raw bytes of the first MD5, no spaces."""

    def __init__(self, user="admin", password="secret"):
        self.user, self.password = user, password
        self.nonce_count, self.last_nonce = 0, ""

    def take(self, response):
        def value(key):
            m = re.search(key + r'="([^"]*)', response)
            return m.group(1) if m else ""
        self.realm, self.nonce = value("realm"), value("nonce")
        self.algorithm, self.qop, self.opaque = value("algorithm"), value("qop"), value("opaque")
        if self.nonce != self.last_nonce:
            self.last_nonce, self.nonce_count = self.nonce, 0
        self.cnonce = "%x" % (int.from_bytes(os.urandom(2), "big") & 0x7fff)

    def line(self, target, **override):
        self.nonce_count += 1
        f = dict(user=self.user, realm=self.realm, nonce=self.nonce, uri=target,
                 algorithm=self.algorithm, qop=self.qop, opaque=self.opaque,
                 nc="%08x" % self.nonce_count, cnonce=self.cnonce, password=self.password,
                 sess_hex=False)
        f.update(override)
        first = hashlib.md5(("%s:%s:%s" % (f["user"], f["realm"], f["password"])).encode())
        ha1 = first.hexdigest()
        if f["algorithm"].lower() == "md5-sess":
            start = first.hexdigest().encode() if f["sess_hex"] else first.digest()
            ha1 = md5_hex(start + (":%s:%s" % (f["nonce"], f["cnonce"])).encode())
        a2 = "GET:" + f["uri"]
        if f["qop"].lower() == "auth-int":
            a2 += ":" + md5_hex(b"")
        ha2 = md5_hex(a2.encode())
        if f["qop"]:
            resp = md5_hex(("%s:%s:%s:%s:%s:%s" % (ha1, f["nonce"], f["nc"], f["cnonce"],
                                                  f["qop"], ha2)).encode())
        else:
            resp = md5_hex(("%s:%s:%s" % (ha1, f["nonce"], ha2)).encode())
        line = ('Authorization: Digest username="%s",realm="%s",nonce="%s",uri="%s",'
                'algorithm="%s",response="%s"' % (f["user"], f["realm"], f["nonce"],
                                                 f["uri"], f["algorithm"], resp))
        if f["opaque"]:
            line += ',opaque="%s"' % f["opaque"]
        if f["qop"]:
            line += ',qop=%s,nc=%s,cnonce="%s"' % (f["qop"], f["nc"], f["cnonce"])
        return line + "\r\n"

    def request(self, target, **override):
        return ("GET %s HTTP/1.1\r\nHost: 192.168.2.110\r\n%s\r\n"
                % (target, self.line(target, **override))).encode()


def status_of(response):
    return int(response.split(b" ", 2)[1])


class DeviceCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.devices = []

    def tearDown(self):
        for d in self.devices:
            d.stop()
        self.tmp.cleanup()

    def start(self, *args):
        sub = tempfile.mkdtemp(dir=self.tmp.name)
        d = Device(sub, *args)
        self.devices.append(d)
        return d

    def login(self, dev, client, uri="/admin/advanced"):
        challenge = exchange(dev.port, WIZARD_HEAD.replace(b"/admin/advanced", uri.encode()))
        self.assertEqual(status_of(challenge), 401)
        client.take(challenge.decode())
        return challenge


class WebSideTests(DeviceCase):
    def test_status_page_without_password(self):
        dev = self.start("--product", "VEK9600", "--serial", "SN42", "--mac", "001122334455",
                         "--software-version", "3.1.2(x)", "--hardware-version", "2.0")
        resp = exchange(dev.port, WIZARD_HEAD)
        head, body = resp.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertIn(b"\r\nContent-Type: text/html", head)
        self.assertIn(b"\r\nConnection: close", head)
        self.assertIn(b"\r\nContent-Length: %d" % len(body), head)
        for marker, value in [(b"Product Name:", b"VEK9600"), (b"Serial Number:", b"SN42"),
                              (b"MAC Address:", b"001122334455"),
                              (b"Software Version:", b"3.1.2(x)"), (b"Hardware Version:", b"2.0")]:
            self.assertIn(b"<td>" + marker + b"</td><td>" + value + b"</td>", body)
        dev.wait_log(r"^http response 200 bytes=%d$" % len(resp))
        log = dev.lines()
        self.assertIn('http request "GET /admin/advanced HTTP/1.1"', log)
        self.assertIn('http header "Host: 192.168.2.110"', log)
        self.assertIn("http raw-bytes 53", log)
        with open(dev.raw_path) as f:
            raw = codecs.escape_decode(f.readline().rstrip("\n"))[0]
        self.assertEqual(raw, WIZARD_HEAD)

    def test_other_paths_and_methods(self):
        dev = self.start()
        for request, code in [(b"GET /admin/other HTTP/1.1\r\n\r\n", 404),
                              (b"POST /admin/advanced HTTP/1.1\r\n\r\n", 405),
                              (b"GARBAGE\r\n\r\n", 400),
                              (b"GET /admin/upgrade?tftp://1.2.3:69/x HTTP/1.1\r\n\r\n", 400)]:
            with self.subTest(request=request):
                self.assertEqual(status_of(exchange(dev.port, request)), code)
        dev.wait_log(r"^upgrade bad-command address$")

    def test_curl_digest(self):
        cases = [
            ([], []),
            (["--qop", "none"], []),
            (["--algorithm", "MD5-sess", "--sess-form", "hex"], []),
            (["--algorithm", "none", "--opaque", "op4que"], []),
            (["--algorithm-unquoted", "--nonce", "fresh"], []),
        ]
        for dev_args, curl_args in cases:
            with self.subTest(dev_args=dev_args):
                dev = self.start("--password", "secret", "--nonce", "fresh", *dev_args)
                url = "http://127.0.0.1:%d/admin/advanced" % dev.port
                good = subprocess.run(["curl", "-s", "--max-time", "5", "--digest", "-u",
                                       "admin:secret", url] + curl_args,
                                      capture_output=True, timeout=10)
                self.assertIn(b"<td>Product Name:</td><td>VEK9400</td>", good.stdout)
                dev.wait_log(r"^http auth ok$")
                bad = subprocess.run(["curl", "-s", "--max-time", "5", "-o", "/dev/null", "-w",
                                      "%{http_code}", "--digest", "-u", "admin:wrong", url],
                                     capture_output=True, timeout=10)
                self.assertEqual(bad.stdout, b"401")
                dev.wait_log(r"^http auth bad response$")

    def test_wizard_style_lines_accepted(self):
        cases = [
            ["--qop", "auth", "--opaque", "xyz"],
            ["--qop", "none"],
            ["--qop", "auth,auth-int"],             # echoed as a list, HA2 without body
            ["--qop", "auth-int"],
            ["--algorithm", "MD5-sess"],             # raw form of the first MD5
            ["--algorithm", "none"],                 # answered with algorithm=""
        ]
        for args in cases:
            with self.subTest(args=args):
                dev = self.start("--password", "secret", *args)
                client = WizardDigest()
                self.login(dev, client)
                for nc in (1, 2):
                    resp = exchange(dev.port, client.request("/admin/advanced"))
                    self.assertEqual(status_of(resp), 200, dev.text())
                self.assertEqual(dev.lines().count("http auth ok"), 2)
                self.assertEqual(status_of(exchange(dev.port, client.request(
                    "/admin/upgrade?tftp://127.0.0.2:69/vek1.bi1"))), 200)

    def test_wrong_lines_refused(self):
        cases = [
            ([], dict(uri="/admin/other"), "uri"),
            ([], dict(user="root"), "username"),
            ([], dict(realm="Other"), "realm"),
            ([], dict(password="guess"), "response"),
            ([], dict(nonce="0123456789abcdef"), "nonce"),
            ([], dict(cnonce=""), "cnonce"),
            ([], dict(nc="1"), "nc"),
            ([], dict(qop=""), "qop-missing"),
            ([], dict(algorithm="SHA-256"), "algorithm"),
            (["--qop", "none"], dict(qop="auth"), "qop-not-offered"),
            (["--opaque", "abc"], dict(opaque="abd"), "opaque"),
            (["--qop", "auth,auth-int", "--strict-qop"], {}, "qop"),
            (["--algorithm", "MD5-sess"], dict(sess_hex=True), "response"),
            (["--algorithm", "MD5-sess"], dict(algorithm="MD5"), "algorithm"),
        ]
        for args, override, reason in cases:
            with self.subTest(reason=reason, override=override):
                dev = self.start("--password", "secret", *args)
                client = WizardDigest()
                self.login(dev, client)
                resp = exchange(dev.port, client.request("/admin/advanced", **override))
                self.assertEqual(status_of(resp), 401)
                self.assertIn(b"WWW-Authenticate: Digest realm=", resp)
                dev.wait_log(r"^http auth bad %s$" % re.escape(reason))

    def test_nonce_count_must_grow(self):
        dev = self.start("--password", "secret")
        client = WizardDigest()
        self.login(dev, client)
        self.assertEqual(status_of(exchange(dev.port, client.request("/admin/advanced"))), 200)
        replay = client.request("/admin/advanced", nc="00000001")
        self.assertEqual(status_of(exchange(dev.port, replay)), 401)
        dev.wait_log(r"^http auth bad nc-not-increasing$")
        # a later count is taken again: counts may skip, never go back
        self.assertEqual(status_of(exchange(dev.port, client.request(
            "/admin/advanced", nc="00000009"))), 200)

    def test_nonce_modes(self):
        dev = self.start("--password", "secret", "--nonce", "stale:2")
        client = WizardDigest()
        self.login(dev, client)
        first = client.nonce
        for _ in range(2):
            self.assertEqual(status_of(exchange(dev.port, client.request("/admin/advanced"))), 200)
        resp = exchange(dev.port, client.request("/admin/advanced"))
        self.assertEqual(status_of(resp), 401)
        self.assertIn(b", stale=true", resp)
        dev.wait_log(r"^http auth stale$")
        client.take(resp.decode())
        self.assertNotEqual(client.nonce, first)
        self.assertEqual(client.nonce_count, 0)
        self.assertEqual(status_of(exchange(dev.port, client.request("/admin/advanced"))), 200)

        fresh = self.start("--password", "secret", "--nonce", "fresh")
        nonces = {re.search(rb'nonce="([^"]+)', exchange(fresh.port, WIZARD_HEAD)).group(1)
                  for _ in range(3)}
        self.assertEqual(len(nonces), 3)
        fixed = self.start("--password", "secret")
        nonces = {re.search(rb'nonce="([^"]+)', exchange(fixed.port, WIZARD_HEAD)).group(1)
                  for _ in range(3)}
        self.assertEqual(len(nonces), 1)

    def test_challenge_forms(self):
        for args, expect, absent in [
                ([], [b'algorithm="MD5"', b'qop="auth"'], [b"opaque", b"stale"]),
                (["--algorithm-unquoted", "--opaque", "o1"], [b", algorithm=MD5,", b'opaque="o1"'], []),
                (["--algorithm", "none", "--qop", "none"], [], [b"algorithm", b"qop"])]:
            with self.subTest(args=args):
                dev = self.start("--password", "pw", "--realm", "R1", *args)
                resp = exchange(dev.port, WIZARD_HEAD)
                self.assertTrue(resp.startswith(b"HTTP/1.1 401 "))
                header = re.search(rb"WWW-Authenticate: Digest [^\r]*", resp).group(0)
                self.assertIn(b'realm="R1"', header)
                for e in expect:
                    self.assertIn(e, header)
                for a in absent:
                    self.assertNotIn(a, header)

    def test_web_modes(self):
        dev = self.start("--web", "off")
        self.assertNotIn("http listening", dev.text())
        for mode in ("close", "silent", "hang"):
            with self.subTest(mode=mode):
                dev = self.start("--web", mode)
                with socket.create_connection(("127.0.0.1", dev.port), timeout=5) as s:
                    s.sendall(WIZARD_HEAD)
                    s.settimeout(0.7)
                    got = b""
                    try:
                        while True:
                            chunk = s.recv(65536)
                            if not chunk:
                                got += b"<closed>"
                                break
                            got += chunk
                    except socket.timeout:
                        got += b"<open>"
                expect = {"close": b"<closed>", "silent": b"<open>"}.get(mode)
                if expect:
                    self.assertEqual(got, expect)
                else:
                    self.assertTrue(got.startswith(b"HTTP/1.1 200 OK"))
                    self.assertTrue(got.endswith(b"</html>\n<open>"))


def make_image(size, version=b"2.5.1(b)"):
    img = bytearray(hashlib.sha256(b"seed").digest() * (size // 32 + 1))[:size]
    img[0:8] = b"VEK9400\0"
    img[92:128] = version + b"\0" * (36 - len(version))
    return bytes(img)


class TftpServer(threading.Thread):
    """Serves one image the way the wizard does: OACK with tsize and timeout
    from the port the request came to, each block after the ACK of the one
    before, a resend after 100 ms of silence. Records every datagram."""

    def __init__(self, image, name="/vek1a2b.bi1", tsize=None, stream=False, answer=True):
        super().__init__(daemon=True)
        self.image, self.name, self.stream, self.answer = image, name, stream, answer
        self.tsize = len(image) if tsize is None else tsize
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.received = []          # (source port, bytes)
        self.sent_blocks = []
        self.peer = None
        self.finished = threading.Event()

    def recv(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data, src = self.sock.recvfrom(2048)
        except socket.timeout:
            return None, None
        self.received.append((src[1], data))
        return data, src

    def send_block(self, k):
        chunk = self.image[512 * (k - 1):512 * k]
        self.sock.sendto(struct.pack(">HH", 3, k) + chunk, self.peer)
        self.sent_blocks.append(k)

    def run(self):
        end = time.monotonic() + 15
        while self.peer is None and time.monotonic() < end:
            data, src = self.recv(0.2)
            if data and data[:2] == b"\0\1" and data[2:].split(b"\0")[0] == self.name.encode():
                self.peer = src
        if self.peer is None or not self.answer:
            return
        oack = b"\0\6tsize\0%d\0timeout\0005\0" % self.tsize
        count = len(self.image) // 512 + 1
        if self.stream:             # a faulty server: never waits for an ACK
            self.sock.sendto(oack, self.peer)
            for k in range(1, count + 1):
                self.send_block(k)
                time.sleep(0.005)
            return
        block, resends = 0, 0
        self.sock.sendto(oack, self.peer)
        while block <= count and resends < 50 and time.monotonic() < end:
            data, src = self.recv(0.1)
            if data is None:
                resends += 1
                if block == 0:
                    self.sock.sendto(oack, self.peer)
                else:
                    self.send_block(block)
                continue
            if src != self.peer or data[:2] != b"\0\4" or struct.unpack(">H", data[2:4])[0] != block:
                continue
            resends = 0
            block += 1
            if block <= count:
                self.send_block(block)
        self.finished.set()
        # keep recording what else arrives for a moment
        while self.recv(0.3)[0] is not None and time.monotonic() < end:
            pass

    def acks(self):
        return [struct.unpack(">H", d[2:4])[0] for p, d in self.received
                if p == self.peer[1] and d[:2] == b"\0\4" and len(d) == 4]


class TftpSideTests(DeviceCase):
    def upgrade(self, dev, server, name="/vek1a2b.bi1"):
        server.start()
        cmd = "/admin/upgrade?tftp://127.0.0.1:%d%s" % (server.port, name)
        resp = exchange(dev.port, ("GET %s HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n" % cmd).encode())
        self.assertEqual(status_of(resp), 200)

    def test_fetch_restart_and_new_version(self):
        image = make_image(1300)
        save = os.path.join(self.tmp.name, "saved.bin")
        dev = self.start("--restart-ms", "800", "--save", save, "--exit-after-upgrade",
                         "--software-version", "1.0.0")
        server = TftpServer(image)
        self.upgrade(dev, server)
        m = dev.wait_log(r"^tftp done bytes=(\d+) sha256=([0-9a-f]+)$")
        self.assertEqual(int(m.group(1)), 1300)
        self.assertEqual(m.group(2), hashlib.sha256(image).hexdigest())
        log = dev.lines()
        self.assertIn("tftp rrq name=/vek1a2b.bi1 to=127.0.0.1:%d" % server.port, log)
        self.assertIn("tftp oack tsize=1300 timeout=5 raw=%s"
                      % (b"\0\6tsize\0" b"1300\0timeout\0" b"5\0").hex(), log)
        self.assertEqual([l for l in log if l.startswith("tftp data")],
                         ["tftp data block=1 len=512", "tftp data block=2 len=512",
                          "tftp data block=3 len=276"])
        rrq = server.received[0][1]
        self.assertEqual(rrq, b"\0\1/vek1a2b.bi1\0octet\0tsize\0000\0")
        self.assertEqual(server.acks(), [0, 1, 2, 3])
        dev.wait_log(r"^device restarting ms=800$")
        with open(save, "rb") as f:
            self.assertEqual(f.read(), image)
        # down while it restarts, then back with the image's version
        dev.wait_log(r"^http down$")
        self.assertRaises(ConnectionRefusedError, exchange, dev.port, WIZARD_HEAD)
        dev.wait_log(r'^device up version="2\.5\.1\(b\)"$')
        page = wait_until(lambda: self._try(dev.port), timeout=3)
        self.assertIn(b"<td>Software Version:</td><td>2.5.1(b)</td>", page)
        self.assertEqual(dev.proc.wait(5), 0)
        dev.wait_log(r"^exit after-upgrade$")

    @staticmethod
    def _try(port):
        try:
            return exchange(port, WIZARD_HEAD)
        except OSError:
            return None

    def test_size_multiple_of_512_and_version_override(self):
        image = make_image(1024)
        dev = self.start("--restart-ms", "100", "--version-after", "9.9", "--restart-mode", "silent")
        server = TftpServer(image)
        self.upgrade(dev, server)
        dev.wait_log(r"^tftp done bytes=1024 ")
        self.assertIn("tftp data block=3 len=0", dev.lines())
        dev.wait_log(r'^device up version="9\.9"$')
        self.assertIn(b"<td>9.9</td>", exchange(dev.port, WIZARD_HEAD))

    def test_restart_silent_then_never_return(self):
        dev = self.start("--restart-ms", "300", "--restart-mode", "silent", "--never-return")
        self.upgrade(dev, TftpServer(make_image(600)))
        dev.wait_log(r"^device restarting")
        with socket.create_connection(("127.0.0.1", dev.port), timeout=5) as s:
            s.sendall(WIZARD_HEAD)
            s.settimeout(1.0)
            self.assertRaises(socket.timeout, s.recv, 100)
        dev.wait_log(r"^device gone$")
        dev.wait_log(r"^http silent restarting$")

    def test_fault_switches(self):
        image = make_image(2100)     # five blocks
        cases = [
            (["--drop-acks", "2,3"], lambda s: (s.sent_blocks.count(2), s.sent_blocks.count(3),
                                                s.acks()), (2, 2, [0, 1, 2, 3, 4, 5])),
            (["--dup-acks"], lambda s: s.acks(), [0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5]),
            (["--pre-rrq-junk"], lambda s: [d[:2] for _, d in s.received[:5]],
             [b"\0\2", b"\0\3", b"\0\4", b"\0\5", b"\0\1"]),
            (["--stray"], lambda s: (len({p for p, _ in s.received}), s.acks()),
             (2, [0, 1, 2, 3, 4, 5])),
            (["--rrq-options", "tsize,timeout"], lambda s: s.received[0][1].split(b"\0")[2:],
             [b"octet", b"tsize", b"0", b"timeout", b"5", b""]),
            (["--rrq-options", "none"], lambda s: s.received[0][1].split(b"\0")[2:],
             [b"octet", b""]),
        ]
        for args, observe, expect in cases:
            with self.subTest(args=args):
                dev = self.start("--restart-ms", "50", *args)
                server = TftpServer(image)
                self.upgrade(dev, server)
                dev.wait_log(r"^tftp done bytes=2100 sha256=%s$" % hashlib.sha256(image).hexdigest())
                server.finished.wait(5)
                self.assertEqual(observe(server), expect, dev.text())
                self.assertNotIn("tftp fault", dev.text())

    def test_withheld_acks_and_other_name(self):
        dev = self.start("--no-oack-ack", "--tftp-timeout-ms", "300", "--tftp-retries", "1")
        server = TftpServer(make_image(700))
        self.upgrade(dev, server)
        dev.wait_log(r"^tftp ack-withheld block=0$")
        time.sleep(0.5)
        self.assertEqual(server.acks(), [])

        dev = self.start("--rrq-name", "/vekffff.bi1", "--tftp-timeout-ms", "200",
                         "--tftp-retries", "2")
        server = TftpServer(make_image(700))
        self.upgrade(dev, server)
        dev.wait_log(r"^tftp error timeout gave-up retries=2$")
        dev.wait_log(r"^upgrade failed$")
        self.assertEqual([d for _, d in server.received],
                         [b"\0\1/vekffff.bi1\0octet\0tsize\0000\0"] * 3)

    def test_server_faults_are_caught(self):
        # a server whose tsize lies: no install, the old version stays
        dev = self.start("--restart-ms", "50")
        self.upgrade(dev, TftpServer(make_image(1300), tsize=1301))
        dev.wait_log(r"^tftp error size bytes=1300 tsize=1301$")
        dev.wait_log(r"^upgrade failed$")
        self.assertNotIn("device restarting", dev.text())
        self.assertIn(b"<td>1.0.0(a)</td>", exchange(dev.port, WIZARD_HEAD))
        # a server that sends on without waiting for ACKs
        dev = self.start("--restart-ms", "50", "--ack-delay-ms", "30")
        self.upgrade(dev, TftpServer(make_image(3000), stream=True))
        dev.wait_log(r"^tftp fault early-data block=\d+$")
        # an ERROR from the server ends the fetch
        dev = self.start()
        server = TftpServer(make_image(100), answer=False)
        self.upgrade(dev, server)
        wait_until(lambda: server.peer)
        server.sock.sendto(b"\0\5\0\1Not found\0", server.peer)
        dev.wait_log(r'^tftp error server code=1 msg="Not found"$')

    def test_upgrade_command_checks(self):
        dev = self.start()
        for cmd, code, log in [
                ("/admin/upgrade?tftp://127.0.0.2:69/vek1.bi1", 200,
                 "upgrade refused to=127.0.0.2 requester=127.0.0.1"),
                ("/admin/upgrade?tftp://127.0.0.1:0/vek1.bi1", 400, "upgrade bad-command port"),
                ("/admin/upgrade?tftp://127.0.0.1:69", 400, "upgrade bad-command name"),
                ("/admin/upgrade?tftp://127.0.0.256:69/x", 400, "upgrade bad-command address"),
                ("/admin/upgrade?http://127.0.0.1/x", 400, "upgrade bad-command not-tftp")]:
            with self.subTest(cmd=cmd):
                resp = exchange(dev.port, ("GET %s HTTP/1.1\r\n\r\n" % cmd).encode())
                self.assertEqual(status_of(resp), code)
                dev.wait_log("^" + re.escape(log) + "$")
        self.assertNotIn("tftp rrq", dev.text())


RECOVERY_CHILD = "--recovery-child"


def recovery_scenario(tmp):
    """Runs inside a fresh network namespace: locate, announce, fetch."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    dev = Device(tmp, "--recovery", "SN0099", "--mac", "00:11:22:aa:bb:cc",
                 "--restart-ms", "50")
    try:
        dev.wait_log(r"^recovery listening port=4810")
        wiz = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        wiz.bind(("127.0.0.1", 4811))
        wiz.settimeout(2)
        locate = bytearray(160)
        locate[4:8] = b"RECM"
        locate[8:14] = b"SN0099"
        wiz.sendto(bytes(locate[:159]), ("127.0.0.1", 4810))      # wrong size: no answer
        other = bytearray(locate)
        other[8:14] = b"SN0098"
        wiz.sendto(bytes(other), ("127.0.0.1", 4810))             # not ours: no answer
        wiz.sendto(bytes(locate), ("127.0.0.1", 4810))
        reply, _ = wiz.recvfrom(200)
        assert len(reply) == 100, len(reply)
        assert reply[8:14] == b"SN0099" and reply[28:35] == b"VEK9400", reply
        assert reply[48:54] == bytes.fromhex("001122aabbcc"), reply[48:54]
        assert reply[94:98] == socket.inet_aton("127.0.0.1"), reply[94:98]
        image = make_image(900)
        server = TftpServer(image, name="/vek77.bin")
        server.start()
        announce = bytearray(locate)
        announce[0] = 2
        announce[28:30] = struct.pack(">H", server.port)
        announce[32:42] = b"/vek77.bin"
        wiz.sendto(bytes(announce), ("127.0.0.1", 4810))
        dev.wait_log(r"^tftp done bytes=900 sha256=%s$" % hashlib.sha256(image).hexdigest())
        assert dev.text().count("recovery reply") == 2, dev.text()
    finally:
        dev.stop()


class RecoveryTests(unittest.TestCase):
    def test_locate_announce_and_fetch(self):
        if os.geteuid() != 0:
            self.skipTest("needs a network namespace")
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__),
                                RECOVERY_CHILD, tmp], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == RECOVERY_CHILD:
        recovery_scenario(sys.argv[2])
        sys.exit(0)
    unittest.main()
