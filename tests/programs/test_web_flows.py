"""The Linux rescuewiz (test build, fast clock) against the simulated device,
from the welcome screen to the confirm screen and the upgrade command: the
status query as sent, the password dialog and when it comes back, the Digest
variants a device may ask for, the ways a query fails, and the screens'
own ways out."""
import contextlib
import re
import unittest

import wizard

wizard.isolate()

ERROR_CAPTION = "VEK Firwmare Upgrade Error"
USER_ABORT = (ERROR_CAPTION, "Upgrade Failed: User Abort")
FIRST_QUERY = b"GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n"

# Values unlike the simulator's defaults, so each field proves it was read.
FACTS = {1002: "SN-77A1B2", 1003: "000E08C0FFEE", 1004: "3.1.4(XY)", 1005: "5.6.7(R)", 1006: "VEK9471"}
FACT_ARGS = ["--serial", FACTS[1002], "--mac", FACTS[1003], "--software-version", FACTS[1004],
             "--hardware-version", FACTS[1005], "--product", FACTS[1006]]
# The device must not start fetching while a test looks at the waiting window.
NO_FETCH = ["--upgrade-delay", "60000"]


def to_address_entry(s):
    s.shown(141)
    s.send("press Upgrade Firmware")
    s.shown(139)
    s.send("press Continue")
    s.shown(101)
    s.expect(r'^\[focus 101 1000\]$')


def query(s, address=wizard.DEVICE_IP):
    to_address_entry(s)
    s.send("type 1000 " + address, "press OK")


def answer_password(s, password):
    s.shown(104)
    s.expect(r'^\[focus 104 1005\]$')
    s.send("type 1005 " + password, "press OK")


def end_at_box(s, seconds=20):
    """The run's last window is a message box: OK it and let the program end."""
    s.expect(r'^\[box ', seconds)
    s.send("press OK")
    s.expect(r'^\[end ')
    return s.finish()


def confirm_fields(run):
    return {cid: run.texts(103, cid)[-1] for cid in FACTS}


def requests(dev):
    """Request lines the device took, in order, with the verdict on each one's Authorization."""
    found = []
    for line in dev.log().splitlines():
        m = re.match(r'^http request "(.*)"$', line)
        if m:
            found.append([m.group(1), None, None])
        m = re.match(r'^http header "Authorization: (.*)"$', line)
        if m and found:
            found[-1][1] = m.group(1).replace("\\x22", '"')
        m = re.match(r'^http auth (\w+)', line)
        if m and found:
            found[-1][2] = m.group(1)
    return found


def dialogs(run, template):
    return [t for t, _ in run.shown() if t == template]


class StatusQuery(unittest.TestCase):
    def test_open_device_facts_reach_the_confirm_screen(self):
        with wizard.Device(*FACT_ARGS) as dev, wizard.LiveWizard() as s:
            query(s)
            s.shown(103)
            s.send("press Cancel")
            run = end_at_box(s)
            raw = dev.raw_requests()
        self.assertEqual(FACTS, confirm_fields(run))
        self.assertEqual(FIRST_QUERY, raw[0])
        self.assertEqual(1, len(raw), "one query, no authentication")
        self.assertEqual([], dialogs(run, 104))
        self.assertEqual([USER_ABORT], run.boxes(), "Cancel on the confirm screen")
        self.assertEqual(2, run.returncode)


class Authentication(unittest.TestCase):
    def test_wrong_then_right_password_and_the_command_reuses_it(self):
        with wizard.Device("--password", "secret", *(FACT_ARGS + NO_FETCH)) as dev, \
                wizard.LiveWizard() as s:
            query(s)
            answer_password(s, "wrong")
            s.expect(r'^\[close 104\]$')
            answer_password(s, "secret")
            s.shown(103)
            s.send("press Upgrade")
            s.shown(114)
            dev.wait_log(r'GET /admin/upgrade.*\n(?:.*\n)*http response', 10)
            s.send("press Cancel")
            run = end_at_box(s)
            seen = requests(dev)

        self.assertEqual(2, len(dialogs(run, 104)), "asked twice, and not again for the command")
        self.assertEqual(["admin", "admin"], run.texts(104, 1003))
        self.assertEqual(FACTS, confirm_fields(run))

        self.assertEqual(4, len(seen), seen)
        self.assertEqual(["none", "bad", "ok", "ok"], [v for _, _, v in seen])
        command, authorization, _ = seen[3]
        self.assertRegex(command, r'^GET /admin/upgrade\?tftp://127\.0\.0\.1:69/vek[0-9a-f]{1,4}\.bi1 HTTP/1\.1$')
        self.assertIn('username="admin"', authorization)
        self.assertIn('uri="%s"' % command.split(" ")[1], authorization)
        # the same nonce throughout, so its count went on from the status query
        self.assertIn(",nc=00000003,", authorization)
        self.assertEqual([USER_ABORT], run.boxes(), "Cancel in the waiting window")
        self.assertEqual(2, run.returncode)

    def test_fresh_nonce_gets_one_silent_repeat_before_asking_again(self):
        with wizard.Device("--password", "secret", "--nonce", "fresh", *FACT_ARGS) as dev, \
                wizard.LiveWizard() as s:
            query(s)
            answer_password(s, "wrong")
            s.expect(r'^\[close 104\]$')
            answer_password(s, "secret")
            s.shown(103)
            s.send("press Cancel")
            run = end_at_box(s)
            seen = requests(dev)
            challenged = re.findall(r'^http challenge nonce=(\S+)', dev.log(), re.M)

        self.assertEqual(2, len(dialogs(run, 104)))
        self.assertEqual(["none", "bad", "bad", "ok"], [v for _, _, v in seen], seen)
        # the silent repeat answers the nonce that refused the typed password
        self.assertIn('nonce="%s"' % challenged[1], seen[2][1])
        self.assertIn('nonce="%s"' % challenged[2], seen[3][1])
        self.assertEqual(FACTS, confirm_fields(run))

    def test_cancel_in_password_dialog_aborts(self):
        with wizard.Device("--password", "secret"), wizard.LiveWizard() as s:
            query(s)
            s.shown(104)
            s.send("press Cancel")
            run = end_at_box(s)
        self.assertEqual([USER_ABORT], run.boxes())
        self.assertNotIn(103, [t for t, _ in run.shown()])
        self.assertEqual(2, run.returncode)


class DigestVariants(unittest.TestCase):
    # device switches, then fragments the wizard's Authorization must carry and must not
    CASES = [
        ("qop none", ["--qop", "none"], ['algorithm="MD5"'], ["qop=", "nc=", "cnonce="]),
        ("qop auth", ["--qop", "auth"], [",qop=auth,nc=00000001,cnonce=\""], []),
        ("qop list", ["--qop", "auth,auth-int"], [",qop=auth,auth-int,nc=00000001,"], []),
        ("MD5-sess", ["--algorithm", "MD5-sess"], ['algorithm="MD5-sess"'], []),
        ("bare MD5", ["--algorithm-unquoted"], ['algorithm="MD5"'], []),
        ("bare MD5-sess", ["--algorithm", "MD5-sess", "--algorithm-unquoted"], ['algorithm="MD5-sess"'], []),
        ("opaque", ["--opaque", "5ccc069c403ebaf9"], [',opaque="5ccc069c403ebaf9"'], []),
    ]

    def test_each_variant_reaches_the_confirm_screen(self):
        for name, args, present, absent in self.CASES:
            with self.subTest(name):
                with wizard.Device("--password", "pa55", *(args + FACT_ARGS)) as dev, \
                        wizard.LiveWizard() as s:
                    query(s)
                    answer_password(s, "pa55")
                    s.shown(103)
                    s.send("press Cancel")
                    run = end_at_box(s)
                    seen = requests(dev)
                self.assertEqual(["none", "ok"], [v for _, _, v in seen], dev.log())
                self.assertEqual(FACTS, confirm_fields(run))
                for fragment in present:
                    self.assertIn(fragment, seen[1][1])
                for fragment in absent:
                    self.assertNotIn(fragment, seen[1][1])


class QueryFailures(unittest.TestCase):
    def test_unreachable_and_closing_devices(self):
        cases = [
            ("nothing listening", "127.0.0.3", None, "Upgrade Failed: Can't connect to VEK"),
            ("closes unanswered", wizard.DEVICE_IP, ["--web", "close"], "Upgrade Failed: No Response From VEK"),
        ]
        for name, address, device_args, message in cases:
            with self.subTest(name):
                device = wizard.Device(*device_args) if device_args else contextlib.nullcontext()
                with device, wizard.LiveWizard() as s:
                    query(s, address)
                    run = end_at_box(s, 30)
                self.assertEqual([(ERROR_CAPTION, message)], run.boxes())
                self.assertNotIn(103, [t for t, _ in run.shown()])
                self.assertEqual(1, run.returncode)

    def test_a_device_that_keeps_the_connection(self):
        # "hang": the whole page with its Content-Length, then the connection
        # held open; "silent": the connection held without a byte, which
        # ends as no answer after 30 s of silence.
        cases = [
            ("page, then held open", ["--web", "hang"] + FACT_ARGS, 5, None),
            ("held without a word", ["--web", "silent"], 45, "Upgrade Failed: No Response From VEK"),
        ]
        for name, device_args, seconds, message in cases:
            with self.subTest(name):
                with wizard.Device(*device_args), wizard.LiveWizard() as s:
                    query(s)
                    asked = s.wait_line(r"^\[show 105 ", 10)
                    if message is None:
                        s.shown(103, seconds)
                        s.send("press Cancel")
                    run = end_at_box(s, seconds)
                if message is None:
                    self.assertEqual(FACTS, confirm_fields(run))
                else:
                    boxed = next(t for t, line in run.times if line.startswith("[box "))
                    self.assertEqual([(ERROR_CAPTION, message)], run.boxes())
                    self.assertGreater(boxed - asked, 29)

    def test_cancel_while_device_is_silent(self):
        with wizard.Device("--web", "silent") as dev, wizard.LiveWizard() as s:
            query(s)
            s.shown(105)
            dev.wait_log(r'^http silent$', 10)
            s.send("press Cancel")
            run = end_at_box(s)
        self.assertEqual([USER_ABORT], run.boxes())
        self.assertEqual(2, run.returncode)


class Screens(unittest.TestCase):
    def test_closing_welcome_ends_silently(self):
        with wizard.LiveWizard() as s:
            s.shown(141)
            s.send("close")
            s.expect(r'^\[end ')
            run = s.finish()
        self.assertEqual([141], [t for t, _ in run.shown()])
        self.assertEqual([], run.boxes())
        self.assertEqual(2, run.returncode)

    def test_enter_on_notice_cancels(self):
        with wizard.LiveWizard() as s:
            s.shown(141)
            s.send("press Upgrade Firmware")
            s.shown(139)
            s.expect(r'^\[focus 139 2\]$')
            s.send("enter")
            s.expect(r'^\[end ')
            run = s.finish()
        self.assertEqual([141, 139], [t for t, _ in run.shown()])
        self.assertEqual([], run.boxes())
        self.assertEqual(2, run.returncode)

    def test_address_entry_refuses_zero_and_cancel_ends_silently(self):
        with wizard.LiveWizard() as s:
            to_address_entry(s)
            for typed in ["", "0.0.0.0"]:
                s.send("type 1000 " + typed, "press OK")
                m = s.expect(r'^\[box "(.*)" "(.*)"\]$')
                self.assertEqual(("Error", "Invalid IP Address"), m.groups(), typed)
                s.send("press OK")
                s.expect(r'^\[close box\]$')
                s.expect(r'^\[focus 101 1000\]$')
            s.send("press Cancel")
            s.expect(r'^\[end ')
            run = s.finish()
        self.assertEqual([101], [t for t, _ in run.shown() if t == 101], "the screen stayed open")
        self.assertEqual([("Error", "Invalid IP Address")] * 2, run.boxes(), "and Cancel says nothing")
        self.assertEqual(2, run.returncode)

    def test_short_address_is_completed_by_the_field(self):
        # The address field always reads as four numbers, blanks as 0, so a
        # typed "1.2.3" is the valid address 1.2.3.0, never the text "1.2.3".
        with wizard.LiveWizard() as s:
            query(s, "1.2.3")
            m = s.expect(r'^\[show 105 "(.*)"\]$')
            run = end_at_box(s, 30)
        self.assertEqual("Connecting with VEK@1.2.3.0", m.group(1))
        self.assertEqual([(ERROR_CAPTION, "Upgrade Failed: Can't connect to VEK")], run.boxes())


if __name__ == "__main__":
    unittest.main()
