"""A hostile third host on a recovery's segment, for test_recovery_flow.py:
run inside the device's network namespace (nsenter) with an address of its
own. It hears the wizard's requests on the group 234.4.8.10 port 4810 and,
as told, answers a search with a 100-byte reply carrying a serial number and
address of its choice (once per request, or as a flood of them), asks first
for the file an announce names and acknowledges every block it is sent, and
answers HTTP requests with a status page of its choice. It logs each step,
one line each, to --log, and ends after --lifetime seconds whatever happens.

    recovery_impostor.py --address 198.18.0.3 --log FILE [--serial S] [--reply-address A]
                         [--flood] [--fetch] [--page-serial S --page-version V]
"""
import argparse
import socket
import struct
import sys
import threading
import time

GROUP = "234.4.8.10"
DEVICE_PORT = 4810
WIZARD_PORT = 4811
REQUEST_SIZE = 160
REPLY_SIZE = 100


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1, encoding="latin-1")
        self.lock = threading.Lock()

    def line(self, text):
        with self.lock:
            self.file.write(text + "\n")


def field(data, offset, length):
    return data[offset:offset + length].split(b"\0")[0].decode("latin-1")


def make_reply(serial, address):
    """A reply laid out as a device's: serial 8, product 28, MAC 48, software
    54, hardware 74, address 94 (network order)."""
    r = bytearray(REPLY_SIZE)
    r[4:8] = b"RECM"
    r[8:8 + 20] = serial.encode("latin-1")[:20].ljust(20, b"\0")
    r[28:28 + 20] = b"VEK9400".ljust(20, b"\0")
    r[48:54] = bytes.fromhex("0066600066ff")
    r[54:54 + 20] = b"6.6.6(FAKE)".ljust(20, b"\0")
    r[74:74 + 20] = b"6.6".ljust(20, b"\0")
    r[94:98] = socket.inet_aton(address)
    return bytes(r)


def group_socket(port, own):
    """A socket that hears what is sent to the group at port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((GROUP, port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(own))
    return s


def flood(log, sender, target, reply, until):
    """Wrong replies as fast as a short pause allows, until the deadline."""
    sent = 0
    log.line("flood started")
    while time.monotonic() < until:
        for _ in range(20):
            sender.sendto(reply, (target, WIZARD_PORT))
            sent += 1
        time.sleep(0.002)
    log.line("flood sent=%d" % sent)


def fetch(log, own, server, port, name, until):
    """Asks for name from our own address and acknowledges every OACK and
    DATA block; the server sends to the group at our port in recovery."""
    ask = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ask.bind((own, 0))
    mine = ask.getsockname()[1]
    hear = group_socket(mine, own)
    hear.settimeout(0.2)
    ask.sendto(b"\0\1" + name.encode("latin-1") + b"\0octet\0", (server, port))
    log.line("rrq sent from=%s:%d name=%s" % (own, mine, name))
    blocks = 0
    size = 0
    while time.monotonic() < until:
        try:
            data, src = hear.recvfrom(2048)
        except socket.timeout:
            continue
        if len(data) < 4:
            continue
        opcode, block = struct.unpack(">HH", data[:4])
        if opcode == 6:
            log.line("oack")
            ask.sendto(struct.pack(">HH", 4, 0), src)
        elif opcode == 3:
            if block == (blocks + 1) & 0xffff:
                blocks += 1
                size += len(data) - 4
                if blocks == 1:
                    log.line("data first")
            ask.sendto(struct.pack(">HH", 4, block), src)
            if len(data) - 4 < 512:
                log.line("fetched blocks=%d bytes=%d" % (blocks, size))
                return


def serve_page(log, own, serial, version, until):
    page = ("<html><body><table>\n<tr><td>Product Name:</td><td>VEK9400</td></tr>\n"
            "<tr><td>Serial Number:</td><td>%s</td></tr>\n"
            "<tr><td>Software Version:</td><td>%s</td></tr>\n</table></body></html>\n" % (serial, version))
    answer = ("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
              % (len(page), page)).encode("latin-1")
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((own, 80))
    srv.listen(4)
    srv.settimeout(0.2)
    while time.monotonic() < until:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        conn.settimeout(2)
        try:
            request = conn.recv(4096)
            log.line("http %s" % request.split(b"\r\n")[0].decode("latin-1"))
            conn.sendall(answer)
        except OSError:
            pass
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--serial", help="answer each search with this serial number")
    p.add_argument("--reply-address", help="the address the reply carries (--address)")
    p.add_argument("--flood", action="store_true", help="from the first search on, a flood of replies")
    p.add_argument("--fetch", action="store_true", help="ask first for the file an announce names")
    p.add_argument("--page-serial", help="serve a status page with this serial number")
    p.add_argument("--page-version", default="6.6.6(FAKE)")
    p.add_argument("--lifetime", type=float, default=40)
    a = p.parse_args()
    log = Log(a.log)
    until = time.monotonic() + a.lifetime
    if a.page_serial is not None:
        threading.Thread(target=serve_page, args=(log, a.address, a.page_serial, a.page_version, until),
                         daemon=True).start()
    hear = group_socket(DEVICE_PORT, a.address)
    hear.settimeout(0.2)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind((a.address, 0))
    reply = make_reply(a.serial, a.reply_address or a.address) if a.serial is not None else None
    flooding = False
    fetching = False
    log.line("ready")
    while time.monotonic() < until:
        try:
            data, (source, _) = hear.recvfrom(2048)
        except socket.timeout:
            continue
        if len(data) != REQUEST_SIZE or data[4:8] != b"RECM":
            continue
        kind = data[0]
        log.line("request type=%d serial=%s from=%s" % (kind, field(data, 8, 20), source))
        if kind == 0 and reply is not None:
            if a.flood and not flooding:
                flooding = True
                threading.Thread(target=flood, args=(log, sender, source, reply, until), daemon=True).start()
            elif not a.flood:
                sender.sendto(reply, (source, WIZARD_PORT))
                log.line("reply sent serial=%s" % a.serial)
        elif kind == 2 and a.fetch and not fetching:
            fetching = True
            port = struct.unpack(">H", data[28:30])[0]
            threading.Thread(target=fetch, args=(log, a.address, source, port, field(data, 32, 128), until),
                             daemon=True).start()
    log.line("end")


if __name__ == "__main__":
    sys.exit(main())
