#!/usr/bin/env python3
"""A neighbour on the Wi-Fi floods the service with connections, without the access code.
Meanwhile a normal client keeps asking GET /info; the service's memory is sampled.

Two attacks, each against a fresh copy of the service on a free loopback port:
  heads  COUNT connections, each sending a 64 KB request head without its blank line
  idle   COUNT connections that send nothing
The attackers connect from 127.0.0.2 (one host) or, with --hosts N, from N loopback
addresses, and reconnect at once whenever the service drops them, to keep COUNT in place.
The normal client connects from 127.0.0.1, one request per connection.

Prints, per attack: the normal client's p50/p99/worst latency and failures, the service's
resident memory before, at its highest during, and a few seconds after the attack.

    bench/connection_flood.py [--binary build/pallimor] [--attack heads idle]
                              [--heads-count 10000] [--idle-count 20000] [--hosts 1]
"""
import argparse
import asyncio
import math
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from http_vs_nginx import ROOT, start_service  # noqa: E402

HEAD = b"GET / HTTP/1.1\r\nX: " + b"a" * 65300  # no blank line: the head never ends
PER_PROCESS = 9000  # connections one attacking process holds (descriptor limit)


# ---- the attacker (run as a child process) ----

async def hold_one(port, source, payload, stop, held):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
        except OSError:
            await asyncio.sleep(0.05)
            continue
        try:
            held[0] += 1
            if payload:
                writer.write(payload)
                await writer.drain()
            await reader.read()  # until the service drops us
        except OSError:
            pass
        finally:
            held[0] -= 1
            writer.close()


async def attack(port, count, sources, payload):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    stop, held = asyncio.Event(), [0]
    tasks = []
    for i in range(count):
        tasks.append(asyncio.create_task(hold_one(port, sources[i % len(sources)], payload, stop, held)))
        if i % 500 == 499:
            await asyncio.sleep(0)  # let the first ones connect while the rest start
    await asyncio.sleep(3)
    print("attacking", flush=True)
    await asyncio.gather(*tasks)


# ---- the measuring side ----

def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class RSSSampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.running = pid, 0.0, True

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_mb(self.pid))
            time.sleep(0.1)


def get_info(port, code, timeout=5.0):
    """One GET /info on a new connection; its latency in ms, or None when it failed."""
    began = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET /info?k={code} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
    except OSError:
        return None
    return (time.perf_counter() - began) * 1000 if reply.startswith(b"HTTP/1.1 200 ") else None


def normal_client(port, code, requests, gap=0.02):
    latencies, failed = [], 0
    for _ in range(requests):
        ms = get_info(port, code)
        if ms is None:
            failed += 1
        else:
            latencies.append(ms)
        time.sleep(gap)
    return latencies, failed


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, math.ceil(p / 100 * len(ordered)) - 1)] if ordered else float("nan")


def run_attack(args, kind, home):
    service, port, code = start_service(args.binary, str(home))
    try:
        for _ in range(20):
            get_info(port, code)
        before = rss_mb(service.pid)
        count = args.heads_count if kind == "heads" else args.idle_count
        sources = [f"127.0.0.{2 + i}" for i in range(args.hosts)]
        processes = math.ceil(count / PER_PROCESS)
        attackers = []
        for p in range(processes):
            share = count // processes + (1 if p < count % processes else 0)
            attackers.append(subprocess.Popen(
                [sys.executable, __file__, "--attacker", str(port), str(share), kind, ",".join(sources)],
                stdout=subprocess.PIPE, text=True))
        for a in attackers:
            a.stdout.readline()  # "attacking"
        sampler = RSSSampler(service.pid)
        sampler.start()
        latencies, failed = normal_client(port, code, args.requests)
        sampler.running = False
        sampler.join()
        for a in attackers:
            a.terminate()
        for a in attackers:
            a.wait()
        time.sleep(args.settle)
        after = rss_mb(service.pid)
        print(f"{kind}: {count} connections from {args.hosts} host(s); normal client {len(latencies)} ok, "
              f"{failed} failed, p50 {percentile(latencies, 50):.1f} ms, p99 {percentile(latencies, 99):.1f} ms, "
              f"worst {max(latencies, default=float('nan')):.1f} ms (target p99 < 100 ms); "
              f"RSS before {before:.0f} MB, during at most {sampler.peak:.0f} MB (target < 150), "
              f"after {after:.0f} MB (target < 60)", flush=True)
    finally:
        service.send_signal(signal.SIGINT)
        try:
            service.wait(timeout=5)
        except subprocess.TimeoutExpired:
            service.kill()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--attacker":
        port, count, kind, sources = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5].split(",")
        asyncio.run(attack(port, count, sources, HEAD if kind == "heads" else b""))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build" / "pallimor"))
    ap.add_argument("--attack", nargs="+", choices=["heads", "idle"], default=["heads", "idle"])
    ap.add_argument("--heads-count", type=int, default=10000)
    ap.add_argument("--idle-count", type=int, default=20000)
    ap.add_argument("--hosts", type=int, default=1, help="attacking loopback addresses, from 127.0.0.2")
    ap.add_argument("--requests", type=int, default=300, help="the normal client's requests during the attack")
    ap.add_argument("--settle", type=float, default=5, help="seconds after the attack before memory is read")
    args = ap.parse_args()
    for kind in args.attack:
        with tempfile.TemporaryDirectory() as work:
            home = Path(work) / "home"
            home.mkdir()
            run_attack(args, kind, home)


if __name__ == "__main__":
    main()
