"""Whole upgrades and a recovery over a bad link, and a soak of back-to-back
upgrades against one simulator: the runs behind docs/reliability.md.

Every run must end with the success dialog and the exact image at the device
(its log's "tftp done bytes=S sha256=HEX" against the image's own SHA-256),
or with a failure message the program names; a success with another image, a
message of another kind, an exit code other than 0 or a run that outlives
its bound is bad. One more ending counts as named: at heavy loss the upgrade
command (sent once, as the wizard does) may never reach the device, which
then never asks for the image; the wizard waits for it with its Cancel
button, the harness presses Cancel as a person would, and the run must end
with "Upgrade Failed: User Abort" and nothing at the device.

The link: the PC is this process's own network namespace (wizard.isolate()),
198.18.0.1; the device a namespace of its own, 198.18.0.2. A lossy link is
one veth pair with a random drop in each side's INPUT chain (iptables'
statistic match), so each direction loses its share and no sender ever sees
its send refused; a faulty link joins the two sides through a third
namespace where bench/delay_relay bridges them and duplicates, reorders or
holds back frames.

As a command (root; run by tools/reliability.sh, which sets VEK_BUILD):
    reliability.py links [--runs N] [--cells a,b,...] [--json FILE] [--doc FILE]
    reliability.py soak [--runs N] [--json FILE] [--doc FILE]
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wizard  # noqa: E402

PC_IP = "198.18.0.1"
DEVICE_IP = "198.18.0.2"
SERIAL = "SN0099"
CAPTION = "VEK Firwmare Upgrade Error"
NAMED_FAILURES = (
    "Upgrade Failed: TFTP time out",
    "Upgrade Failed: VEK not responding after firmware upload",
    "Upgrade Failed: No Response From VEK",
    "Upgrade Failed: Can't connect to VEK",
    "Recovery Failed: Cannot find the specified device!",
)
# The command never reached the device, so the wizard waited for a request
# that could not come, and the harness pressed Cancel.
LOST_COMMAND = "upgrade command lost on the link; Cancel in the waiting window: Upgrade Failed: User Abort"
LOST_GRACE_S = 15           # the command's connection is over by then: the device reads a request 10 s at most
IMAGE_VERSION = "2.0.13(GW)"
CLOCK_SCALE = 50            # the VEK9400's 200 s restart wait takes 4 s
RUN_LIMIT_S = 600           # a run at 30% loss takes about 250 s; Linux's connect time-out is about 130 s
NAMESPACE_LIFE_S = 7200     # a holder left behind by a killed run ends by itself

# The cells of the matrix: name -> (what runs, loss share each way, relay options, link text)
CELLS = {
    "loss5": ("upgrade", 0.05, None, "5% loss each way"),
    "loss10": ("upgrade", 0.10, None, "10% loss each way"),
    "loss30": ("upgrade", 0.30, None, "30% loss each way"),
    "duplicate": ("upgrade", 0.0, ["--duplicate", "0.2"], "relay: 20% of frames sent twice"),
    "reorder": ("upgrade", 0.0, ["--reorder", "0.05"], "relay: 5% of frames overtaken by the next"),
    "holdback": ("upgrade", 0.0, ["--hold-every", "400", "--hold-ms", "1500"],
                 "relay: every 400th frame held back 1.5 s"),
    "recovery10": ("recovery", 0.10, None, "10% loss each way, multicast included"),
}
CI_RUNS = {"loss5": 2, "loss10": 2, "loss30": 2, "duplicate": 1, "reorder": 1, "holdback": 1, "recovery10": 1}


def image_sha256():
    with open(os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin"), "rb") as f:
        data = f.read()
    return len(data), hashlib.sha256(data).hexdigest()


class Namespace:
    """A network namespace of its own, alive while its holder sleeps."""

    def __init__(self):
        own = os.readlink("/proc/self/ns/net")
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", str(NAMESPACE_LIFE_S)])
        deadline = time.time() + 5
        while os.readlink("/proc/%d/ns/net" % self.holder.pid) == own:
            if time.time() > deadline:
                self.close()
                raise AssertionError("a namespace was never made")
            time.sleep(0.01)
        self.pid = self.holder.pid
        self.enter = ["nsenter", "-t", str(self.pid), "-n"]

    def run(self, *cmd):
        subprocess.run(self.enter + list(cmd), check=True)

    def close(self):
        if self.holder.poll() is None:
            self.holder.send_signal(signal.SIGTERM)
            self.holder.wait(5)


class Link:
    """The PC's side (this namespace) and the device's, joined directly or
    through the relay with the given options."""

    def __init__(self, relay_options=None):
        self.device = Namespace()
        self.middle = None
        self.relay = None
        self.relay_report = ""
        try:
            if relay_options is None:
                self._direct()
            else:
                self._relayed(relay_options)
            self._addresses()
        except BaseException:
            self.close()
            raise

    def _direct(self):
        subprocess.run(["ip", "link", "add", "vpc", "type", "veth", "peer", "name", "vdev",
                        "netns", str(self.device.pid)], check=True)

    def _relayed(self, options):
        self.middle = Namespace()
        mid = str(self.middle.pid)
        subprocess.run(["ip", "link", "add", "vpc", "type", "veth", "peer", "name", "mpc", "netns", mid], check=True)
        self.middle.run("ip", "link", "add", "mdev", "type", "veth", "peer", "name", "vdev",
                        "netns", str(self.device.pid))
        for end in ("lo", "mpc", "mdev"):
            self.middle.run("ip", "link", "set", end, "up")
        self.relay_log = tempfile.NamedTemporaryFile(prefix="vekrelay", suffix=".log", delete=False)
        relay = os.path.join(wizard.BUILD, "bench", "delay_relay")
        self.relay = subprocess.Popen(self.middle.enter + [relay] + options + ["mpc", "mdev", "50", "3600"],
                                      stdout=subprocess.DEVNULL, stderr=self.relay_log)
        time.sleep(0.3)
        if self.relay.poll() is not None:
            raise AssertionError("delay_relay ended at once: %s" % open(self.relay_log.name).read())

    def _addresses(self):
        subprocess.run(["ip", "addr", "add", PC_IP + "/24", "dev", "vpc"], check=True)
        subprocess.run(["ip", "link", "set", "vpc", "up"], check=True)
        self.device.run("ip", "link", "set", "lo", "up")
        self.device.run("ip", "addr", "add", DEVICE_IP + "/24", "dev", "vdev")
        self.device.run("ip", "link", "set", "vdev", "up")

    def set_loss(self, share):
        """Drops this share of what arrives on either side's veth, at random."""
        rule = ["-m", "statistic", "--mode", "random", "--probability", "%.4f" % share, "-j", "DROP"]
        for prefix, iface in (([], "vpc"), (self.device.enter, "vdev")):
            subprocess.run(prefix + ["iptables", "-F", "INPUT"], check=True)
            if share > 0:
                subprocess.run(prefix + ["iptables", "-A", "INPUT", "-i", iface] + rule, check=True)

    def drops(self):
        """Packets the loss rules dropped so far, on the PC's and the device's side."""
        counts = []
        for prefix in ([], self.device.enter):
            out = subprocess.run(prefix + ["iptables", "-L", "INPUT", "-v", "-n", "-x"], capture_output=True,
                                 text=True).stdout
            m = re.search(r"^\s*(\d+)\s+\d+\s+DROP", out, re.M)
            counts.append(int(m.group(1)) if m else 0)
        return counts

    def close(self):
        if self.relay and self.relay.poll() is None:
            self.relay.send_signal(signal.SIGTERM)
            try:
                self.relay.wait(5)
            except subprocess.TimeoutExpired:
                self.relay.kill()
                self.relay.wait()
        if self.relay:
            self.relay_log.close()
            with open(self.relay_log.name) as f:
                self.relay_report = f.read()
            os.unlink(self.relay_log.name)
        subprocess.run(["ip", "link", "del", "vpc"], stderr=subprocess.DEVNULL)
        for ns in (self.middle, self.device):
            if ns:
                ns.close()


class LinkedDevice(wizard.Device):
    """The simulated device in the device's namespace."""

    def __init__(self, namespace, *args):
        super().__init__(*args, address=DEVICE_IP)
        self.namespace = namespace

    def start(self):
        cmd = self.namespace.enter + [os.path.join(wizard.BUILD, "vekdevice"), "--address", self.address,
                                      "--http-port", str(self.http_port), "--log", self.log_path,
                                      "--raw-log", self.raw_path] + self.args
        self.stderr = open(os.path.join(self.dir, "stderr.log"), "wb")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.wait_log(r"^ready", 10)


DEVICE_ARGS = ["--software-version", "1.0.0", "--restart-ms", "500"]
RECOVERY_ARGS = ["--recovery", SERIAL, "--mac", "00:1a:2b:3c:4d:5e", "--product", "VEK9400",
                 "--hardware-version", "3.1"]
UPGRADE_START = ["wait 141", "press Upgrade Firmware", "wait 139", "press Continue",
                 "wait 101", "type 1000 %s", "press OK"]
RECOVERY_START = ["wait 141", "press Recover Firmware", "wait 142", "type 1027 " + SERIAL.lower(),
                  "press Continue"]
ENDED = r'^\[(show 11[13]|box) '


def command_lost(device_log, wizard_out):
    """Whether the upgrade command is known never to have reached the device:
    its connecting window (105) has closed after the waiting window (114)
    opened, and the device logged no upgrade request. The wizard sends the
    command once and then waits for the device's request for as long as the
    user lets it, so at heavy loss a lost command leaves it waiting."""
    waiting = wizard_out.rfind("[show 114 ")
    return (waiting >= 0 and wizard_out.find("[close 105]", waiting) >= 0
            and 'http request "GET /admin/upgrade' not in device_log)


def await_end(w, limit_at, lost):
    """Waits for the run's last window: "ended", "hung" at the bound, or
    "lost" when lost() has held for LOST_GRACE_S, after pressing the waiting
    window's Cancel as a person would."""
    lost_since = None
    while time.monotonic() < limit_at:
        if w.seen(ENDED):
            w.expect(ENDED, 1)
            return "ended"
        if not lost():
            lost_since = None
        elif lost_since is None:
            lost_since = time.monotonic()
        elif time.monotonic() - lost_since >= LOST_GRACE_S:
            w.send("press Cancel")
            w.expect(r'^\[box ', 30)
            return "lost"
        time.sleep(0.5)
    return "hung"


def drive(start, device_ip, limit, lost):
    """One wizard run: the start of the script, then Upgrade on the confirm
    screen; returns (run, seconds to its last window, "ended" | "hung" |
    "lost")."""
    with wizard.LiveWizard(clock_scale=CLOCK_SCALE) as w:
        began = time.monotonic()
        try:
            w.send(*[line.replace("%s", device_ip) for line in start])
            m = w.expect(r'^\[(show 103|box) ', limit)
            end = "ended"
            if m.group(1) == "show 103":
                w.send("press Upgrade")
                end = await_end(w, began + limit, lambda: lost(w.output()))
        except AssertionError:
            end = "hung"
        if end == "hung":
            return wizard.Run(-1, w.output()), time.monotonic() - began, end
        seconds = time.monotonic() - began
        return w.finish(30), seconds, end


def judge(run, end, log, expected):
    """("exact" | "failed" | "bad", detail) for one run."""
    size, sha = expected
    done = re.findall(r"^tftp done bytes=(\d+) sha256=([0-9a-f]+)$", log, re.M)
    if end == "hung":
        return "bad", "no end within the bound: " + run.out[-300:].replace("\n", " | ")
    if end == "lost":  # stopped by the test: a User Abort, status 2
        if run.returncode != 2 or run.boxes() != [(CAPTION, "Upgrade Failed: User Abort")] or done:
            return "bad", "after the lost command: exit %d, %r" % (run.returncode, run.boxes())
        return "failed", LOST_COMMAND
    if run.returncode not in (0, 1):
        return "bad", "exit code %d" % run.returncode
    early = re.search(r"^tftp fault .*$", log, re.M)
    if early:
        return "bad", "the listener moved on without an ACK: " + early.group(0)
    boxes = run.boxes()
    success = re.search(r'^\[show 11[13] ', run.out, re.M)
    if success and not boxes:
        if done != [(str(size), sha)]:
            return "bad", "success dialog, but the device received %s" % (done or "nothing")
        version = run.texts(111, 1004)
        if version[-1:] != [IMAGE_VERSION]:
            return "bad", "success dialog shows %r" % version
        if run.returncode != 0:
            return "bad", "success dialog, but exit code %d" % run.returncode
        return "exact", ""
    if success:
        return "bad", "success dialog and %r" % (boxes,)
    if len(boxes) == 1 and boxes[0][0] == CAPTION and boxes[0][1] in NAMED_FAILURES:
        if run.returncode != 1:
            return "bad", "%s, but exit code %d" % (boxes[0][1], run.returncode)
        return "failed", boxes[0][1]
    return "bad", "ended with %r" % (boxes,)


def one_run(link, what, seed):
    """A whole upgrade (or recovery) over the link; a result record."""
    args = DEVICE_ARGS + ["--seed", str(seed)] + (RECOVERY_ARGS if what == "recovery" else [])
    with LinkedDevice(link.device, *args) as dev:
        lost = (lambda out: False) if what == "recovery" else (lambda out: command_lost(dev.log(), out))
        run, seconds, end = drive(RECOVERY_START if what == "recovery" else UPGRADE_START, DEVICE_IP,
                                  RUN_LIMIT_S, lost)
        log = dev.log()
    expected = image_sha256()
    outcome, detail = judge(run, end, log, expected)
    result = {"outcome": outcome, "detail": detail, "seconds": round(seconds, 2),
              "device": device_counts(log), "image_at_device": image_at_device(log, expected)}
    if outcome == "exact":
        shutil.rmtree(dev.dir, ignore_errors=True)
    else:
        result["kept"] = dev.dir        # the device's logs, to see what happened
        with open(os.path.join(dev.dir, "wizard.out"), "w") as f:
            f.write(run.out)
    return result


def image_at_device(log, expected):
    """"exact", "none" or "other": what the device received in the end."""
    done = re.findall(r"^tftp done bytes=(\d+) sha256=([0-9a-f]+)$", log, re.M)
    if not done:
        return "none"
    return "exact" if done == [(str(expected[0]), expected[1])] else "other"


def device_counts(log):
    """What the device's side of the transfer met: its own resends (of the
    read request or an ACK, after 5 s of silence), DATA blocks that came
    again, and DATA blocks older than that (late ones)."""
    return [len(re.findall(pattern, log, re.M)) for pattern in
            (r"^tftp resend ", r"^tftp data block=\d+ len=\d+ dup$", r"^tftp error unexpected-block ")]


def cell_run(name, seed):
    """One run of a cell, in a namespace of its own (the caller's, made by
    wizard.isolate()), with the link built for it alone."""
    what, loss, relay, _ = CELLS[name]
    link = Link(relay)
    try:
        link.set_loss(loss)
        result = one_run(link, what, seed)
        result["drops"] = link.drops() if loss > 0 else None
    finally:
        link.close()
    result["relay"] = link.relay_report
    return result


def run_matrix(plan, jobs, report=print):
    """Runs cells {name: runs} with up to jobs runs at once, each in a process
    and namespaces of its own (a run mostly waits: the wizard polls with
    1 ms sleeps, so runs side by side hardly meet on the CPU); returns one
    summary per cell, in the plan's order."""
    tasks = [(name, seed) for name in plan for seed in range(1, plan[name] + 1)]
    tasks.sort(key=lambda t: -CELLS[t[0]][1])       # the slowest, at most loss, first
    results = {name: [] for name in plan}
    running = []
    while tasks or running:
        while tasks and len(running) < jobs:
            name, seed = tasks.pop(0)
            running.append((name, seed, time.monotonic(), spawn(name, seed)))
        time.sleep(0.2)
        for item in list(running):
            name, seed, began, proc = item
            overdue = time.monotonic() - began > RUN_LIMIT_S + 120
            if proc.poll() is None and not overdue:
                continue
            running.remove(item)
            result = collect(proc, overdue, time.monotonic() - began)
            results[name].append(result)
            report("%s run %d: %s %s (%.1f s)" % (name, seed, result["outcome"], result["detail"],
                                                   result["seconds"]))
    return [summarise(name, CELLS[name][0], CELLS[name][3], results[name]) for name in plan]


def spawn(name, seed):
    """A worker process for one run; its own session, so that it and all it
    started can be ended together."""
    out = tempfile.TemporaryFile()
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "one", "--cells", name, "--seed", str(seed)],
                            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    proc.out = out
    return proc


def collect(proc, overdue, seconds):
    if overdue:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    proc.out.seek(0)
    text = proc.out.read().decode("latin-1")
    proc.out.close()
    m = re.search(r"^RESULT (.*)$", text, re.M)
    if m:
        return json.loads(m.group(1))
    why = "worker overdue" if overdue else "worker ended %s" % proc.returncode
    return {"outcome": "bad", "detail": "%s: %s" % (why, text[-300:].replace("\n", " | ")),
            "seconds": round(seconds, 2), "drops": None, "relay": ""}


def summarise(name, what, text, results, extra=""):
    failed = {}
    for r in results:
        if r["outcome"] == "failed":
            failed[r["detail"]] = failed.get(r["detail"], 0) + 1
    notes = []
    drops = [sum(d[k] for d in (r.get("drops") or [0, 0] for r in results)) for k in range(2)]
    if sum(drops):
        notes.append("packets dropped: %d to the PC, %d to the device" % tuple(drops))
    met = [r["device"] for r in results if r.get("device")]
    if met:
        notes.append("device: %d own resends, %d repeated and %d late DATA blocks"
                     % tuple(sum(m[k] for m in met) for k in range(3)))
    relay = "".join(r.get("relay", "") for r in results)
    counts = re.findall(r"(\d+) duplicated, (\d+) reordered, (\d+) held back", relay)
    faults = [sum(int(c[k]) for c in counts) for k in range(3)]
    if sum(faults):
        notes.append("relay: %d duplicated, %d reordered, %d held back" % tuple(faults))
    whole = sum(r["outcome"] == "failed" and r.get("image_at_device") == "exact" for r in results)
    if whole:
        notes.append("%d of the named failures with the exact image at the device" % whole)
    if extra:
        notes.append(extra)
    return {
        "cell": name, "what": what, "link": text, "runs": len(results),
        "exact": sum(r["outcome"] == "exact" for r in results),
        "failed": failed,
        "bad": [r["detail"] for r in results if r["outcome"] == "bad"],
        "median_s": round(statistics.median([r["seconds"] for r in results]), 1) if results else 0,
        "notes": "; ".join(notes), "results": results, "drops": drops, "faults": faults,
    }


# ---- the soak: back-to-back upgrades against one simulator ----

def process_figures(pid):
    """(open descriptors, VmRSS in kB) of a process."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))
    return fds, rss


def settle(dev, ups):
    """Waits until the device is back from its ups-th restart and the
    connection threads of the re-query have closed their sockets."""
    deadline = time.time() + 20
    while time.time() < deadline and dev.log().count("device up version=") < ups:
        time.sleep(0.05)
    time.sleep(1.5)


def soak(runs, report=print):
    """runs upgrades in a row against one simulator on loopback; the summary,
    with the simulator's descriptors and memory before the first run and
    after each."""
    expected = image_sha256()
    results = []
    with wizard.Device(*DEVICE_ARGS) as dev:
        start = process_figures(dev.proc.pid)
        for i in range(runs):
            before = len(dev.log())
            # on loopback nothing is lost: a run that waits for ever is bad
            run, seconds, end = drive(UPGRADE_START, wizard.DEVICE_IP, RUN_LIMIT_S, lambda out: False)
            if end != "hung":
                settle(dev, i + 1)
            outcome, detail = judge(run, end, dev.log()[before:], expected)
            fds, rss = process_figures(dev.proc.pid)
            results.append({"outcome": outcome, "detail": detail, "seconds": round(seconds, 2), "fds": fds,
                            "rss_kb": rss})
            report("soak run %d/%d: %s %s (%.1f s; simulator: %d descriptors, VmRSS %d kB)"
                   % (i + 1, runs, outcome, detail, seconds, fds, rss))
        alive = dev.proc.poll() is None
    shutil.rmtree(dev.dir, ignore_errors=True)
    fds = [start[0]] + [r["fds"] for r in results]
    rss = [start[1]] + [r["rss_kb"] for r in results]
    half = len(rss) // 2
    text = ("simulator: descriptors %d at the start, %d at the end (at most %d); VmRSS %d kB at the start, "
            "%d after run 1, %d after run %d, %d at the end"
            % (fds[0], fds[-1], max(fds), rss[0], rss[1], rss[half], half, rss[-1]))
    summary = summarise("soak", "soak", "loopback, one simulator for every run", results, extra=text)
    summary.update(fds=fds, rss_kb=rss, alive=alive)
    return summary


RSS_SLACK_KB = 512


def soak_held(summary):
    """Why the soak's simulator grew, or "" when it did not: no more
    descriptors at the end than at the start, and no more memory at the end
    than its most in the first half of the runs, plus RSS_SLACK_KB. The first
    upgrades leave the allocator holding the freed image (two runs here);
    from then on a leak of even a fiftieth of an image a run would show."""
    fds, rss = summary["fds"], summary["rss_kb"]
    if not summary["alive"]:
        return "the simulator ended"
    if fds[-1] > fds[0]:
        return "descriptors grew: %d -> %d" % (fds[0], fds[-1])
    warm = max(rss[:len(rss) // 2 + 1])
    if rss[-1] > warm + RSS_SLACK_KB:
        return "memory grew: %d kB by the middle, %d kB at the end" % (warm, rss[-1])
    return ""


# ---- docs/reliability.md ----

TABLE_BEGIN = "<!-- rows written by tests/programs/reliability.py: begin -->"
TABLE_END = "<!-- rows written by tests/programs/reliability.py: end -->"
HEADER = ("| what | link or load | runs | exact | named failure | bad | median s | notes | measured | command |\n"
          "|---|---|---|---|---|---|---|---|---|---|")


def table_row(s, command):
    failed = ", ".join("%d × \"%s\"" % (n, m) for m, n in sorted(s["failed"].items())) or "0"
    bad = str(len(s["bad"])) if not s["bad"] else "%d: %s" % (len(s["bad"]), "; ".join(s["bad"])[:200])
    cells = [s["what"], s["link"], str(s["runs"]), str(s["exact"]), failed, bad, "%.1f" % s["median_s"],
             s["notes"] or "", datetime.date.today().isoformat(), "`%s`" % command]
    return "| " + " | ".join(c.replace("|", "/") for c in cells) + " |"


def write_rows(doc, rows):
    """Replaces the rows of the same what and link in the doc's table, or
    adds them; other rows stay."""
    with open(doc) as f:
        text = f.read()
    head, rest = text.split(TABLE_BEGIN, 1)
    body, tail = rest.split(TABLE_END, 1)
    lines = [line for line in body.strip().splitlines() if line.startswith("| ") and not line.startswith("| what ")]
    key = lambda line: tuple(c.strip() for c in line.split("|")[1:3])
    for row in rows:
        for i, line in enumerate(lines):
            if key(line) == key(row):
                lines[i] = row
                break
        else:
            lines.append(row)
    order = [CELLS[c][3] for c in CELLS] + ["loopback, one simulator for every run"]
    lines.sort(key=lambda line: order.index(key(line)[1]) if key(line)[1] in order else len(order))
    with open(doc, "w") as f:
        f.write(head + TABLE_BEGIN + "\n" + HEADER + "\n" + "\n".join(lines) + "\n" + TABLE_END + tail)


def cell_held(s):
    """Why a cell's outcome is not acceptable, or "": no bad run anywhere, and
    at 5% and 10% loss and under the relay's faults every run exact."""
    _, loss, relay, _ = CELLS[s["cell"]]
    if s["bad"]:
        return "bad runs: %s" % s["bad"]
    if loss > 0 and not sum(s["drops"]):
        return "nothing was dropped"
    if relay and not sum(s["faults"]):
        return "the relay did nothing to the frames"
    if s["cell"] != "loss30" and s["exact"] != s["runs"]:
        return "%d of %d exact: %s" % (s["exact"], s["runs"], s["failed"])
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["links", "soak", "one"])
    parser.add_argument("--runs", type=int, default=0, help="runs per cell (links: 10) or in all (soak: 100)")
    parser.add_argument("--cells", default=",".join(CELLS), help="links: which cells, of " + ",".join(CELLS))
    parser.add_argument("--jobs", type=int, default=6, help="links: runs at once (6)")
    parser.add_argument("--seed", type=int, default=1, help="one: the run's seed")
    parser.add_argument("--json", help="write the summaries here")
    parser.add_argument("--doc", help="write the rows into this docs/reliability.md")
    opts = parser.parse_args()
    say = lambda line: print(line, flush=True)
    if opts.kind == "one":
        wizard.isolate()
        print("RESULT " + json.dumps(cell_run(opts.cells, opts.seed)), flush=True)
        return 0
    summaries, rows = [], []
    if opts.kind == "links":
        runs = opts.runs or 10
        names = opts.cells.split(",")
        summaries = run_matrix({name: runs for name in names}, opts.jobs, report=say)
        for s in summaries:
            rows.append(table_row(s, "tools/reliability.sh links --cells %s --runs %d" % (s["cell"], runs)))
        problems = [(s["cell"], cell_held(s)) for s in summaries if cell_held(s)]
    else:
        wizard.isolate()
        runs = opts.runs or 100
        s = soak(runs, report=say)
        summaries.append(s)
        rows.append(table_row(s, "tools/reliability.sh soak --runs %d" % runs))
        if s["exact"] != s["runs"] or s["bad"]:
            problems = [("soak", "%d of %d exact" % (s["exact"], s["runs"]))]
        else:
            problems = [("soak", soak_held(s))] if soak_held(s) else []
    print()
    print(HEADER)
    for row in rows:
        print(row)
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump(summaries, f, indent=1)
    if opts.doc:
        write_rows(opts.doc, rows)
    for cell, why in problems:
        print("NOT HELD: %s: %s" % (cell, why))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
