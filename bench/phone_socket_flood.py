#!/usr/bin/env python3
"""A neighbour floods the phone's media socket with bare connections while a phone far away
tries to start streaming.

Starts the service on free loopback ports with its own home. The neighbour, from 127.0.0.2,
opens RATE bare TCP connections a second to the secure WebSocket (port + 3), says nothing on
them and holds each until the service closes it (5 s at most); its program,
bench/bare_connects.cpp, is built when this runs (PROCESSES copies share the rate).
Meanwhile the phone, from 127.0.0.3, makes ATTEMPTS attempts one after another, each as a
phone DISTANCE seconds away would: it waits DISTANCE before each of its flights (TLS hello, WebSocket upgrade, the "H"
message with the access code), then pings; an answered ping after "H" means it streams.

Prints how many attempts streamed, how the others ended, the time from connecting to
streaming (median, worst), and the connections the neighbour opened a second.

    bench/phone_socket_flood.py [--binary build/pallimor] [--rate 2000] [--processes 1] [--attempts 10]
                                [--distance 0.1] [--client PATH]
"""
import argparse
import base64
import os
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from http_vs_nginx import ROOT, start_service  # noqa: E402
from websocket_frames import frame, read_exact  # noqa: E402

NEIGHBOUR, PHONE = "127.0.0.2", "127.0.0.3"
HOLD = 5  # seconds a bare connection is held at most (the service's own limit is 5 s)


# ---- the phone ----

def attempt(port, code, distance):
    """The time from connecting to streaming, or how the attempt ended."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    raw = socket.socket()
    raw.settimeout(10)
    raw.bind((PHONE, 0))
    began = time.monotonic()
    stage = "closed during the TLS handshake"
    try:
        raw.connect(("127.0.0.1", port))
        time.sleep(distance)
        tls = context.wrap_socket(raw)
        stage = "closed during upgrade"
        time.sleep(distance)
        key = base64.b64encode(os.urandom(16)).decode()
        tls.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            more = tls.recv(4096)
            if not more:
                raise ConnectionError(stage)
            answer += more
        if not answer.startswith(b"HTTP/1.1 101"):
            return f"upgrade refused: {answer.splitlines()[0]!r}"
        stage = "closed after the code"
        time.sleep(distance)
        tls.sendall(frame(0x2, b"H" + code.encode()) + frame(0x9, b"p"))
        while True:
            first, second = read_exact(tls, 2)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(read_exact(tls, 2), "big")
            read_exact(tls, length)
            if first & 0x0F == 0xA:  # the pong: "H" was taken
                return time.monotonic() - began
    except (OSError, ssl.SSLError, ConnectionError):
        return stage
    finally:
        raw.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(ROOT / "build" / "pallimor"))
    parser.add_argument("--rate", type=float, default=2000, help="the neighbour's connections a second")
    parser.add_argument("--processes", type=int, default=1, help="the neighbour's processes, sharing the rate")
    parser.add_argument("--attempts", type=int, default=10)
    parser.add_argument("--distance", type=float, default=0.1, help="seconds before each of the phone's flights")
    parser.add_argument("--client", help="the neighbour's program already built (default: build it)")
    args = parser.parse_args()
    client = args.client
    if not client:
        build = Path(args.binary).resolve().parent
        subprocess.run(["cmake", "--build", str(build), "--target", "bare_connects"], check=True,
                       stdout=subprocess.DEVNULL)
        client = str(build / "bare_connects")

    with tempfile.TemporaryDirectory() as home:
        service, port, code = start_service(args.binary, home)
        ws_port = port + 3
        share = args.rate / args.processes
        neighbour = [subprocess.Popen([client, str(ws_port), str(share), NEIGHBOUR, str(HOLD)],
                                      stdout=subprocess.PIPE, text=True) for _ in range(args.processes)]
        try:
            for process in neighbour:
                process.stdout.readline()
            time.sleep(1)  # the flood in full swing
            results = [attempt(ws_port, code, args.distance) for _ in range(args.attempts)]
        finally:
            for process in neighbour:
                process.send_signal(2)
            opened = [process.communicate(timeout=30)[0].split() for process in neighbour]
            service.terminate()
            service.wait(timeout=10)

    times = [r for r in results if isinstance(r, float)]
    ended = {}
    for r in results:
        if not isinstance(r, float):
            ended[r] = ended.get(r, 0) + 1
    print(f"phone {args.distance * 1000:.0f} ms away, neighbour at {args.rate:.0f}/s: "
          f"{len(times)} of {args.attempts} attempts streamed")
    if times:
        print(f"  connect to streaming: median {statistics.median(times) * 1000:.0f} ms, "
              f"worst {max(times) * 1000:.0f} ms")
    for reason, count in ended.items():
        print(f"  {count}: {reason}")
    count, seconds = sum(int(o[0]) for o in opened), max(float(o[1]) for o in opened)
    print(f"  neighbour: {count} connections in {seconds:.1f} s ({count / seconds:.0f}/s) "
          f"from {args.processes} process{'es' if args.processes > 1 else ''}, "
          f"{sum(int(o[2]) for o in opened)} failed to open")
    return 0 if len(times) == args.attempts else 1


if __name__ == "__main__":
    sys.exit(main())
