#!/usr/bin/env python3
"""The TFTP benchmark's driver; bench/run.sh sets up the namespaces and calls it.

  transfers  time curl and atftp fetching each image from our listener
             (tftp_serve, a fresh process per fetch) and from tftpd-hpa
  idle       CPU time and wake-ups of our listener while it waits for a request
  cancel     Cancel pressed during fast fetches: how soon the window answers
  echo/rtt   a UDP echo and its round trip, to show what the link adds
  report     the table of everything measured

Each measuring command writes its figures as JSON; report reads them.
"""
import argparse
import json
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import time

TFTPD_PORT = 6969
CLIENT_TIMEOUT_S = 120
START_TIMEOUT_S = 10
CLIENTS = ("curl", "atftp")
SERVERS = ("ours", "tftpd-hpa")
TARGETS = {"loopback": 1.05, "delayed": 1.0}  # ratio ours / tftpd-hpa, at most


def in_namespace(ns, argv):
    return (["ip", "netns", "exec", ns] + argv) if ns else argv


def stop(proc):
    """Ends a child we started, by its PID, and reaps it."""
    if proc.poll() is None:
        proc.kill()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        print(f"process {proc.pid} did not end", file=sys.stderr)


def start_ours(serve, ns, image, address, name):
    """A fresh tftp_serve: (process, port). Its stdin stays open, as the
    presenter takes the end of input for a press of the close box."""
    env = dict(os.environ, VEK_SERVE_FILE=image, VEK_SERVE_ADDRESS=address, VEK_SERVE_NAME=name)
    proc = subprocess.Popen(in_namespace(ns, [serve]), env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + START_TIMEOUT_S
    line = b""
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stderr], [], [], 0.1)
        if ready:
            chunk = os.read(proc.stderr.fileno(), 256)
            if not chunk:
                break
            line += chunk
    text = line.decode(errors="replace").strip()
    if not text.startswith("port ") or text == "port 0":
        stop(proc)
        raise RuntimeError(f"tftp_serve did not start: {text!r}")
    return proc, int(text.split()[1])


def start_tftpd(ns, root, address):
    proc = subprocess.Popen(in_namespace(ns, ["in.tftpd", "-L", "-s", root, "-a", f"{address}:{TFTPD_PORT}"]),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(0.3)
    if proc.poll() is not None:
        raise RuntimeError("in.tftpd ended: " + proc.stderr.read().decode(errors="replace"))
    return proc


def client_command(client, address, port, name, out):
    if client == "curl":
        # the URL path after the host's slash is the requested name, so a
        # name that begins with a slash needs a second one
        return ["curl", "-s", "-S", "--max-time", str(CLIENT_TIMEOUT_S), "-o", out,
                f"tftp://{address}:{port}/{name}"]
    return ["atftp", "-g", "-r", name, "-l", out, address, str(port)]


def timed_fetch(client, address, port, name, out, image, check_bytes):
    """Seconds for the client to fetch name into out; the result checked
    against image (length always, bytes when check_bytes)."""
    if os.path.exists(out):
        os.unlink(out)
    argv = client_command(client, address, port, name, out)
    start = time.perf_counter()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=CLIENT_TIMEOUT_S + 10)
    seconds = time.perf_counter() - start
    got = os.path.getsize(out) if os.path.exists(out) else -1
    want = os.path.getsize(image)
    if done.returncode != 0 or got != want:
        raise RuntimeError(f"{' '.join(argv)}: exit {done.returncode}, {got} of {want} bytes; "
                           + done.stderr.decode(errors="replace").strip())
    if check_bytes:
        with open(out, "rb") as a, open(image, "rb") as b:
            if a.read() != b.read():
                raise RuntimeError(f"{' '.join(argv)}: the bytes differ from {image}")
    return seconds


def run_transfers(args):
    images = [tuple(item.split("=", 1)) for item in args.image]  # name=path
    tftpd = start_tftpd(args.server_ns, args.root, args.address)
    results = []
    try:
        for name, path in images:
            for client in CLIENTS:
                times = {s: [] for s in SERVERS}
                for run in range(args.runs):
                    # alternate who goes first, so drift hits both alike
                    order = SERVERS if run % 2 == 0 else tuple(reversed(SERVERS))
                    for server in order:
                        times[server].append(fetch_once(args, server, client, name, path, run == 0))
                results.append({"setting": args.setting, "size": os.path.getsize(path), "client": client,
                                "times": times})
                print(f"  {args.setting} {client} {name}: ours {median_ms(times['ours']):.1f} ms, "
                      f"tftpd-hpa {median_ms(times['tftpd-hpa']):.1f} ms", file=sys.stderr)
    finally:
        stop(tftpd)
    write_json(args.json, {"transfers": results})


def fetch_once(args, server, client, name, path, check_bytes):
    out = os.path.join(args.scratch, "fetched.bin")
    if server == "tftpd-hpa":
        return timed_fetch(client, args.address, TFTPD_PORT, name, out, path, check_bytes)
    proc, port = start_ours(args.serve, args.server_ns, path, args.address, name)
    try:
        return timed_fetch(client, args.address, port, name, out, path, check_bytes)
    finally:
        stop(proc)


def task_figures(pid):
    """Per thread of pid: CPU seconds (scheduler's ns when there, else ticks)
    and context switches, voluntary (a sleep ended: a wake-up) and not."""
    ticks = os.sysconf("SC_CLK_TCK")
    figures = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / ticks  # utime, stime
            if os.path.exists(base + "/schedstat"):
                with open(base + "/schedstat") as f:
                    cpu = int(f.read().split()[0]) / 1e9
            switches = {}
            with open(base + "/status") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                        switches[key] = int(value)
        except FileNotFoundError:
            continue
        figures[int(tid)] = (cpu, switches.get("voluntary_ctxt_switches", 0),
                             switches.get("nonvoluntary_ctxt_switches", 0))
    return figures


def measure_idle(pid, seconds, settle):
    time.sleep(settle)
    before = task_figures(pid)
    time.sleep(seconds)
    after = task_figures(pid)
    threads = []
    for tid in sorted(after):
        if tid not in before:
            continue
        cpu = after[tid][0] - before[tid][0]
        wakeups = after[tid][1] - before[tid][1]
        preempted = after[tid][2] - before[tid][2]
        threads.append({"tid": tid, "main": tid == pid, "cpu_percent": 100 * cpu / seconds,
                        "wakeups_per_s": wakeups / seconds, "preempted_per_s": preempted / seconds})
    return threads


def run_idle(args):
    image = args.image[0].split("=", 1)
    proc, _ = start_ours(args.serve, None, image[1], args.address, image[0])
    try:
        ours = measure_idle(proc.pid, args.seconds, args.settle)
    finally:
        stop(proc)
    tftpd = start_tftpd(None, args.root, args.address)
    try:
        theirs = measure_idle(tftpd.pid, args.seconds, args.settle)
    finally:
        stop(tftpd)
    write_json(args.json, {"idle": {"seconds": args.seconds, "ours": ours, "tftpd-hpa": theirs}})


def read_line_matching(proc, prefix, deadline):
    """Reads proc's stdout until a line starts with prefix; the moment it
    arrived (perf_counter), or None at the deadline or the end of output."""
    pending = b""
    while time.perf_counter() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.01)
        if not ready:
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            return None
        pending += chunk
        lines = pending.split(b"\n")
        pending = lines.pop()
        for line in lines:
            if line.startswith(prefix):
                return time.perf_counter()
    return None


def cancel_once(args, name, path, delay_s):
    """One fetch by curl (the fastest acknowledger there is) with Cancel
    pressed in the uploading window delay_s after it opened: seconds until
    the User Abort box, and whether the client got the whole file anyway."""
    env = dict(os.environ, VEK_SERVE_FILE=path, VEK_SERVE_ADDRESS=args.address, VEK_SERVE_NAME=name)
    proc = subprocess.Popen([args.serve], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    out = os.path.join(args.scratch, "cancelled.bin")
    client = None
    try:
        line = proc.stderr.readline().decode(errors="replace").strip()
        if not line.startswith("port "):
            raise RuntimeError(f"tftp_serve did not start: {line!r}")
        if os.path.exists(out):
            os.unlink(out)
        client = subprocess.Popen(client_command("curl", args.address, int(line.split()[1]), name, out),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        opened = read_line_matching(proc, b"[show 110 ", time.perf_counter() + 10)
        if opened is None:
            raise RuntimeError("the uploading window never opened")
        time.sleep(max(0.0, opened + delay_s - time.perf_counter()))
        pressed = time.perf_counter()
        proc.stdin.write(b"press Cancel\n")
        proc.stdin.flush()
        boxed = read_line_matching(proc, b"[box ", pressed + 10)
        if boxed is None:
            raise RuntimeError("no box within 10 s of Cancel")
        stop(client)
        whole = os.path.exists(out) and os.path.getsize(out) == os.path.getsize(path)
        return boxed - pressed, whole
    finally:
        if client is not None:
            stop(client)
        stop(proc)


def run_cancel(args):
    """Cancel pressed during fast uploads: how long until the window answers
    with its User Abort box, and how often the client got the whole image
    all the same. The press comes a little after the window opens, while
    the 4 MiB image is still on its way."""
    name, path = args.image[-1].split("=", 1)
    latencies = []
    completed = 0
    for run in range(args.runs):
        seconds, whole = cancel_once(args, name, path, 0.02 + 0.01 * (run % 5))
        latencies.append(seconds)
        completed += whole
    write_json(args.json, {"cancel": {"size": os.path.getsize(path), "latencies": latencies,
                                      "completed": completed}})


def run_echo(args):
    """Echoes count datagrams back, or stops after the time-out."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, args.port))
    sock.settimeout(args.timeout)
    try:
        for _ in range(args.count):
            data, peer = sock.recvfrom(64)
            sock.sendto(data, peer)
    except socket.timeout:
        pass


def run_rtt(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(1.0)
    rtts = []
    for i in range(args.count):
        start = time.perf_counter()
        sock.sendto(str(i).encode(), (args.address, args.port))
        try:
            sock.recvfrom(64)
            rtts.append(time.perf_counter() - start)
        except socket.timeout:
            pass
        time.sleep(0.02)
    if not rtts:
        raise RuntimeError("no echo came back over the delayed link")
    rtt_ms = 1000 * statistics.median(rtts)
    if rtt_ms * 1000 < args.min_us:
        raise RuntimeError(f"round trip {rtt_ms:.2f} ms, below the {args.min_us} us the relay must add")
    write_json(args.json, {"rtt_ms": rtt_ms})


def write_json(path, data):
    with open(path, "w") as f:
        json.dump(data, f, indent=1)


def median_ms(times):
    return 1000 * statistics.median(times)


def mib(size):
    return f"{size / 1048576:g} MiB"


def report(args):
    merged = {"transfers": []}
    for path in args.files:
        with open(path) as f:
            data = json.load(f)
        merged["transfers"] += data.pop("transfers", [])
        merged.update(data)
    if "rtt_ms" in merged:
        print(f"Delayed link: UDP round trip {merged['rtt_ms']:.2f} ms (median of the echo)")
    print_transfers(merged["transfers"])
    if "idle" in merged:
        print_idle(merged["idle"])
    if "cancel" in merged:
        print_cancel(merged["cancel"])


def print_cancel(cancel):
    times = [1000 * t for t in cancel["latencies"]]
    print(f"\nCancel during a loopback fetch by curl of {mib(cancel['size'])}, {len(times)} runs: "
          f"User Abort box after median {statistics.median(times):.1f} ms, at most {max(times):.1f} ms; "
          f"the client got the whole image in {cancel['completed']} of them")


def print_transfers(rows):
    if not rows:
        return
    runs = len(rows[0]["times"]["ours"])
    print(f"\nTFTP fetch time, median of {runs} runs (ms); ratio = ours / tftpd-hpa")
    print(f"{'setting':<10} {'image':>8} {'client':<6} {'ours':>9} {'tftpd-hpa':>10} {'ratio':>6}  target")
    for r in rows:
        ours = median_ms(r["times"]["ours"])
        theirs = median_ms(r["times"]["tftpd-hpa"])
        ratio = ours / theirs
        target = TARGETS[r["setting"]]
        verdict = "met" if ratio <= target else "MISSED"
        print(f"{r['setting']:<10} {mib(r['size']):>8} {r['client']:<6} {ours:>9.1f} {theirs:>10.1f} "
              f"{ratio:>6.3f}  <= {target} {verdict}")


def print_idle(idle):
    print(f"\nWaiting for a request, {idle['seconds']:g} s (per thread; wake-ups = voluntary switches;")
    print("ours: main sleeps in 1 s steps, the thread that wakes is the listener, the quiet one reads stdin)")
    print(f"{'server':<10} {'thread':<8} {'CPU % of a core':>16} {'wake-ups/s':>11} {'preempted/s':>12}")
    for server in SERVERS:
        threads = idle[server]
        for t in threads:
            label = "main" if t["main"] else str(t["tid"])
            print(f"{server:<10} {label:<8} {t['cpu_percent']:>16.3f} {t['wakeups_per_s']:>11.1f} "
                  f"{t['preempted_per_s']:>12.1f}")
        total = sum(t["cpu_percent"] for t in threads)
        wakeups = sum(t["wakeups_per_s"] for t in threads)
        verdict = "" if server != "ours" else ("  target < 1 %: " + ("met" if total < 1.0 else "MISSED"))
        print(f"{server:<10} {'all':<8} {total:>16.3f} {wakeups:>11.1f}{'':>13}{verdict}")


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # so the finally blocks stop our children
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    def common(p):
        p.add_argument("--serve", required=True, help="the tftp_serve program")
        p.add_argument("--root", required=True, help="tftpd-hpa's directory, holding the images")
        p.add_argument("--address", required=True, help="the servers' address")
        p.add_argument("--image", action="append", required=True, help="requested name=file, e.g. /vek1.bi1=/d/vek1.bi1")
        p.add_argument("--json", required=True)

    p = sub.add_parser("transfers")
    common(p)
    p.add_argument("--setting", choices=sorted(TARGETS), required=True)
    p.add_argument("--server-ns", help="the servers' namespace (default: this one)")
    p.add_argument("--scratch", required=True, help="where the clients write")
    p.add_argument("--runs", type=int, default=5)
    p.set_defaults(func=run_transfers)

    p = sub.add_parser("idle")
    common(p)
    p.add_argument("--seconds", type=float, default=10.0)
    p.add_argument("--settle", type=float, default=1.0)
    p.set_defaults(func=run_idle)

    p = sub.add_parser("cancel")
    common(p)
    p.add_argument("--scratch", required=True, help="where the client writes")
    p.add_argument("--runs", type=int, default=10)
    p.set_defaults(func=run_cancel)

    for name, func in (("echo", run_echo), ("rtt", run_rtt)):
        p = sub.add_parser(name)
        p.add_argument("--address", required=True)
        p.add_argument("--port", type=int, default=7)
        p.add_argument("--count", type=int, default=20)
        p.add_argument("--timeout", type=float, default=10.0)
        if name == "rtt":
            p.add_argument("--json", required=True)
            p.add_argument("--min-us", type=int, default=0, help="fail below this round trip")
        p.set_defaults(func=func)

    p = sub.add_parser("report")
    p.add_argument("files", nargs="+")
    p.set_defaults(func=report)

    args = parser.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
