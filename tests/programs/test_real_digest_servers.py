"""The Linux rescuewiz (test build) against general-purpose web servers that
check Digest authentication themselves: Apache httpd's mod_auth_digest and
lighttpd's mod_auth with an htdigest file. Each serves the status page and
a stand-in for the upgrade command from a temporary folder, on the device's
address inside this module's own network namespace; the wizard must get
past the password dialog with one right password, show the page's facts and
have its upgrade command accepted."""
import hashlib
import os
import pwd
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import wizard

wizard.isolate()

USER, PASSWORD, REALM = "admin", "s3cret", "VEK Admin"
FACTS = {1002: "SN-40C9E1", 1003: "000E08BADA55", 1004: "1.9.2(GW)", 1005: "2.0.1(R)", 1006: "VEK9471"}
MARKERS = {1006: "Product Name:", 1002: "Serial Number:", 1003: "MAC Address:",
           1004: "Software Version:", 1005: "Hardware Version:"}
USER_ABORT = ("VEK Firwmare Upgrade Error", "Upgrade Failed: User Abort")
COMMAND_200 = r'"GET /admin/upgrade\?tftp://127\.0\.0\.1:69/vek[0-9a-f]{1,4}\.bi1 HTTP/1\.1" 200 '

APACHE_MODULES = "/usr/lib/apache2/modules"

APACHE_CONF = """\
ServerRoot "{dir}"
ServerName vek.test
Listen {address}:80
PidFile "{dir}/httpd.pid"
DefaultRuntimeDir "{dir}"
LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule authz_user_module {modules}/mod_authz_user.so
LoadModule authn_core_module {modules}/mod_authn_core.so
LoadModule authn_file_module {modules}/mod_authn_file.so
LoadModule auth_digest_module {modules}/mod_auth_digest.so
LoadModule mime_module {modules}/mod_mime.so
# ForceType below names the one type served
TypesConfig /dev/null
User nobody
Group nogroup
ErrorLog "{dir}/logs/error.log"
LogLevel warn auth_digest:debug
LogFormat "%h %u \\"%r\\" %>s %b" vek
CustomLog "{dir}/logs/access.log" vek
# the wizard reads each response up to the close
KeepAlive Off
DocumentRoot "{dir}/htdocs"
<Directory "{dir}/htdocs/admin">
    ForceType text/html
    AuthType Digest
    AuthName "{realm}"
    AuthDigestProvider file
    AuthUserFile "{dir}/htdigest"
    Require valid-user
</Directory>
"""

LIGHTTPD_CONF = """\
server.modules = ("mod_auth", "mod_authn_file", "mod_accesslog")
server.document-root = "{dir}/htdocs"
server.bind = "{address}"
server.port = 80
server.username = "nobody"
server.groupname = "nogroup"
server.errorlog = "{dir}/logs/error.log"
accesslog.filename = "{dir}/logs/access.log"
accesslog.format = "%h %u \\"%r\\" %>s %b"
# the wizard reads each response up to the close
server.max-keep-alive-requests = 0
mimetype.assign = ("" => "text/html")
auth.backend = "htdigest"
auth.backend.htdigest.userfile = "{dir}/htdigest"
auth.require = ("/admin" => ("method" => "digest", "realm" => "{realm}", "require" => "valid-user"))
"""


def status_page():
    rows = "".join("<tr><td>%s</td><td>%s</td></tr>\n" % (MARKERS[cid], FACTS[cid]) for cid in MARKERS)
    return "<html><head><title>Status</title></head><body>\n<table>\n%s</table>\n</body></html>\n" % rows


class WebServer:
    """One server process on the device's address, configured in a temporary
    folder that also holds its documents, password file and logs."""

    def __init__(self, name, conf_text, command):
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="vek" + name)
        os.chmod(self.dir, 0o755)          # the server drops to nobody
        admin = os.path.join(self.dir, "htdocs", "admin")
        os.makedirs(admin)
        logs = os.path.join(self.dir, "logs")
        os.makedirs(logs)
        nobody = pwd.getpwnam("nobody")
        os.chown(logs, nobody.pw_uid, nobody.pw_gid)   # lighttpd opens its logs after the drop
        self._write(os.path.join(admin, "advanced"), status_page())
        self._write(os.path.join(admin, "upgrade"), "<html><body>Upgrade started</body></html>\n")
        ha1 = hashlib.md5(("%s:%s:%s" % (USER, REALM, PASSWORD)).encode()).hexdigest()
        self._write(os.path.join(self.dir, "htdigest"), "%s:%s:%s\n" % (USER, REALM, ha1))
        self.conf = os.path.join(self.dir, name + ".conf")
        self._write(self.conf, conf_text.format(dir=self.dir, address=wizard.DEVICE_IP, realm=REALM,
                                                modules=APACHE_MODULES))
        self.command = [part.format(conf=self.conf) for part in command]
        self.proc = None

    @staticmethod
    def _write(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)

    def start(self):
        with open(os.path.join(self.dir, "console.log"), "w") as console:
            self.proc = subprocess.Popen(self.command, stdout=console, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                socket.create_connection((wizard.DEVICE_IP, 80), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("%s did not start:\n%s%s" % (self.name, self._read("console.log"), self.error_log()))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def _read(self, name):
        try:
            with open(os.path.join(self.dir, name), encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def access_log(self):
        return self._read("logs/access.log")

    def error_log(self):
        return self._read("logs/error.log")

    def wait_access(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if re.search(pattern, self.access_log()):
                return
            time.sleep(0.05)
        raise AssertionError("%s never logged %r; access log:\n%s\nerror log:\n%s"
                             % (self.name, pattern, self.access_log(), self.error_log()[-3000:]))


class DigestServerCase:
    """The whole exchange against one server; subclasses name the server."""
    NAME = None
    CONF = None
    COMMAND = None

    def setUp(self):
        if shutil.which(self.COMMAND[0]) is None:
            self.skipTest(self.COMMAND[0] + " is not installed (tools/setup.sh installs it)")
        self.server = WebServer(self.NAME, self.CONF, self.COMMAND)
        self.addCleanup(self.server.stop)
        self.server.start()

    def test_password_page_and_upgrade_command_are_accepted(self):
        with wizard.LiveWizard() as s:
            s.shown(141)
            s.send("press Upgrade Firmware")
            s.shown(139)
            s.send("press Continue")
            s.shown(101)
            s.expect(r'^\[focus 101 1000\]$')
            s.send("type 1000 " + wizard.DEVICE_IP, "press OK")
            s.shown(104)
            s.expect(r'^\[focus 104 1005\]$')
            s.send("type 1005 " + PASSWORD, "press OK")
            after = s.expect(r'^\[show (103|104) ').group(1)
            if after == "104":
                self.fail("%s refused the wizard's Authorization; error log:\n%s\naccess log:\n%s"
                          % (self.NAME, self.server.error_log()[-3000:], self.server.access_log()))
            s.send("press Upgrade")
            s.shown(114)
            self.server.wait_access(COMMAND_200, 10)
            s.send("press Cancel")
            s.expect(r'^\[box ')
            s.send("press OK")
            s.expect(r'^\[end ')
            run = s.finish()

        fields = {cid: run.texts(103, cid)[-1] for cid in FACTS}
        self.assertEqual(FACTS, fields)
        self.assertEqual(1, [t for t, _ in run.shown()].count(104), "one password dialog")
        self.assertEqual([USER_ABORT], run.boxes())
        self.assertEqual(2, run.returncode)

        log = self.server.access_log()
        requests = re.findall(r'^\S+ (\S+) "GET (\S+) HTTP/1\.1" (\d{3}) ', log, re.M)
        self.assertEqual(("-", "/admin/advanced", "401"), requests[0], log)
        self.assertEqual((USER, "/admin/advanced", "200"), requests[1], log)
        self.assertEqual(USER, requests[2][0], log)
        self.assertRegex(requests[2][1], r'^/admin/upgrade\?tftp://127\.0\.0\.1:69/vek[0-9a-f]{1,4}\.bi1$')
        self.assertEqual("200", requests[2][2], log)
        self.assertEqual(3, len(requests), log)


class ApacheAuthDigest(DigestServerCase, unittest.TestCase):
    NAME = "apache"
    CONF = APACHE_CONF
    COMMAND = ["apache2", "-X", "-f", "{conf}"]


class LighttpdHtdigest(DigestServerCase, unittest.TestCase):
    NAME = "lighttpd"
    CONF = LIGHTTPD_CONF
    COMMAND = ["lighttpd", "-D", "-f", "{conf}"]


if __name__ == "__main__":
    unittest.main()
