#!/usr/bin/env python3
"""Motion-JPEG viewers that stop reading, each after joining on a different large picture.

Starts the service on free loopback ports with its own home. A phone streams over the secure
WebSocket (port + 3); before each viewer joins, it sends a new picture of BYTES bytes and
waits for the answer to a ping, so the service holds that picture as its newest. Each of
VIEWERS viewers then asks for /camera.mjpg with a small receive buffer, reads the stream's
head and never reads again: the picture it was given at once stays on its way.

Prints the service's memory (RSS) at the start, with the stalled viewers, how many of them
the service still holds, and once they have all gone; and the phone socket's memory after
a flood of large messages from strangers (FLOODERS connections that each send one message of
BYTES bytes without the code), before and after they have gone.

    bench/stalled_viewers.py [--binary build/pallimor] [--viewers 80] [--bytes 8000000] [--flooders 32]
"""
import argparse
import base64
import os
import socket
import ssl
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from http_vs_nginx import ROOT, start_service  # noqa: E402
from websocket_frames import frame, read_exact  # noqa: E402

HEAD_SIZE = 129  # the stream's head with its first boundary line


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def settled_rss(pid, seconds=3.0):
    """The RSS once it has stopped moving (or after `seconds`)."""
    last, until = rss_mb(pid), time.monotonic() + seconds
    while time.monotonic() < until:
        time.sleep(0.25)
        now = rss_mb(pid)
        if abs(now - last) < 1:
            return now
        last = now
    return last


def websocket(port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30))
    key = base64.b64encode(os.urandom(16)).decode()
    tls.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        more = tls.recv(4096)
        if not more:
            raise ConnectionError("closed during upgrade")
        answer += more
    if not answer.startswith(b"HTTP/1.1 101"):
        raise ConnectionError(f"upgrade refused: {answer.splitlines()[0]!r}")
    return tls


def pinged(tls):
    """Sends a ping and waits for its pong: every message sent before has been handled."""
    tls.sendall(frame(0x9, b"p"))
    while True:
        first, second = read_exact(tls, 2)
        length = second & 0x7F
        if length == 126:
            length = int.from_bytes(read_exact(tls, 2), "big")
        elif length == 127:
            length = int.from_bytes(read_exact(tls, 8), "big")
        read_exact(tls, length)
        if first & 0x0F == 0xA:
            return


def stalled_viewer(port, code):
    viewer = socket.socket()
    viewer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    viewer.settimeout(10)
    viewer.connect(("127.0.0.1", port))
    viewer.sendall(f"GET /camera.mjpg?k={code} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    head = b""
    while len(head) < HEAD_SIZE:
        more = viewer.recv(HEAD_SIZE - len(head))
        if not more:
            raise ConnectionError("viewer refused")
        head += more
    return viewer


def still_open(viewer):
    """Whether the service still holds this viewer's stream: what was on its way is read,
    then an end (or a reset) shows that it was ended."""
    viewer.settimeout(0.3)
    try:
        while viewer.recv(1 << 20):
            pass
        return False
    except socket.timeout:
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(ROOT / "build" / "pallimor"))
    parser.add_argument("--viewers", type=int, default=80)
    parser.add_argument("--bytes", type=int, default=8_000_000, help="the size of each picture and flood message")
    parser.add_argument("--flooders", type=int, default=32)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        service, port, code = start_service(args.binary, home)
        try:
            pid = service.pid
            start = settled_rss(pid)
            phone = websocket(port + 3)
            phone.sendall(frame(0x2, b"H" + code.encode()))
            pinged(phone)
            viewers = []
            for n in range(args.viewers):
                picture = n.to_bytes(4, "big") * (args.bytes // 4)  # a different picture each time
                phone.sendall(frame(0x2, b"V" + picture))
                pinged(phone)
                viewers.append(stalled_viewer(port, code))
            stalled = settled_rss(pid)
            held = sum(still_open(viewer) for viewer in viewers)
            for viewer in viewers:
                viewer.close()
            phone.close()
            time.sleep(1)
            gone = settled_rss(pid)
            print(f"viewers: rss at start {start:.0f} MB; with {args.viewers} stalled viewers {stalled:.0f} MB "
                  f"({held} still held by the service); after they left {gone:.0f} MB")

            before = settled_rss(pid)
            flooders = []
            message = frame(0x2, b"H" + b"x" * args.bytes)
            for _ in range(args.flooders):
                try:
                    tls = websocket(port + 3)
                    tls.sendall(message)
                    flooders.append(tls)
                except (OSError, ssl.SSLError, ConnectionError):
                    pass
            peak = settled_rss(pid)
            for tls in flooders:
                tls.close()
            time.sleep(3)  # past the service's two seconds of lingering on each
            after = settled_rss(pid)
            print(f"phone socket: rss before {before:.0f} MB; with {len(flooders)} strangers' messages of "
                  f"{args.bytes} bytes {peak:.0f} MB; after they left {after:.0f} MB")
        finally:
            service.terminate()
            service.wait(timeout=10)


if __name__ == "__main__":
    main()
