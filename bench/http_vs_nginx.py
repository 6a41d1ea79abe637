#!/usr/bin/env python3
"""Side-by-side load test: GET /info on the service against a 1 KB file on nginx.

Starts both on free loopback ports, runs wrk against each in turn (one request per
connection, 64 connections, 2 threads), alternating ROUNDS times, and prints per round and
as medians: requests/s, p99 latency and the CPU time each server spent per request (from
/proc, all nginx processes counted). nginx is set up as it ships in production: two
workers, sendfile, tcp_nodelay, a listen backlog of 4096, 8192 connections per worker.

Then the service alone: its p99 while another client fetches 30 different app icons in a
loop (slow work must stay off the requests' way), and its rate with 1,000 slow clients
holding half-sent request heads, each against its baseline.

    bench/http_vs_nginx.py [--binary build/pallimor] [--before OLD_BINARY] [--rounds 3] [--duration 10]

With --before, an older build runs in the same rounds too (before, after, nginx in turn),
so a change is measured against its predecessor on the same machine at the same time.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def free_port(room=4):
    """A port whose next `room` ports are also free (the service uses port + 2 and + 3).
    Drawn below the system's ephemeral range, which a flood of client connections can fill
    with closing sockets for a minute."""
    for _ in range(200):
        port = random.randrange(20000, 32000)
        ok = True
        for p in range(port, port + room):
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the service binds
                try:
                    s.bind(("0.0.0.0", p))
                except OSError:
                    ok = False
        if ok:
            return port
    sys.exit("no free port")


def wait_listening(port, timeout=10):
    until = time.time() + timeout
    while time.time() < until:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listens on {port}")


def start_service(binary, home):
    port = free_port()
    proc = subprocess.Popen([binary, "--port", str(port)], env={**os.environ, "HOME": home},
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        if "/#k=" in line and "http://" in line and "https" not in line:
            code = line.strip().split("/#k=")[1]
        if line.startswith("Ctrl-C to quit."):
            break
    return proc, port, code


def start_nginx(workdir):
    port = free_port(1)
    root = Path(workdir) / "www"
    root.mkdir()
    os.chmod(workdir, 0o755)  # nginx's workers drop to an unprivileged user
    (root / "file.txt").write_bytes(b"x" * 1024)
    conf = Path(workdir) / "nginx.conf"
    conf.write_text(f"""
worker_processes 2;
pid {workdir}/nginx.pid;
error_log {workdir}/error.log;
events {{ worker_connections 8192; }}
http {{
    access_log off;
    sendfile on;
    tcp_nodelay on;
    client_body_temp_path {workdir}/body; proxy_temp_path {workdir}/proxy;
    fastcgi_temp_path {workdir}/fastcgi; uwsgi_temp_path {workdir}/uwsgi; scgi_temp_path {workdir}/scgi;
    server {{ listen 127.0.0.1:{port} backlog=4096; root {root}; }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", workdir, "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return proc, port


def cpu_seconds(pid):
    """User and system time of a process and of its children that are still running."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state, ppid, ... utime and stime are the 12th and 13th.
        if int(entry.name) == pid or int(fields[1]) == pid:
            total += (int(fields[11]) + int(fields[12])) / tick
    return total


def wrk(url, duration, pid=None):
    """rate, p99 in ms, socket errors, and microseconds of `pid`'s CPU per request."""
    before = cpu_seconds(pid) if pid else 0.0
    out = subprocess.run(["wrk", "-t2", "-c64", f"-d{duration}s", "--latency", "-H", "Connection: close", url],
                         capture_output=True, text=True, check=True).stdout
    spent = cpu_seconds(pid) - before if pid else 0.0
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    done = int(re.search(r"(\d+) requests in", out).group(1))
    m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out)
    p99_ms = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if non2xx:
        sys.exit(f"{url}: {non2xx.group(1)} failed answers\n{out}")
    return rate, p99_ms, errors.group(1) if errors else "", spent * 1e6 / max(done, 1)


def write_icon_apps(home, count=30):
    """Desktop entries for `count` apps, each with its own icon file from the system's
    themes; returns their paths."""
    folder = home / ".local" / "share" / "applications"
    folder.mkdir(parents=True)
    pictures = sorted(p for p in Path("/usr/share/icons").rglob("*.png") if p.stat().st_size > 1024)
    pictures += sorted(Path("/usr/share/icons").rglob("*.svg"))
    paths = set()
    for i, picture in enumerate(pictures[:count]):
        entry = folder / f"bench-icon-{i:02}.desktop"
        entry.write_text(f"[Desktop Entry]\nType=Application\nName=Icon {i:02}\nExec=/bin/true\nIcon={picture}\n")
        paths.add(str(entry))
    return paths


def get_json(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    return json.loads(reply.split(b"\r\n\r\n", 1)[1])


class IconLoop(threading.Thread):
    """Fetches the icons of `paths` one after another, round and round, until stopped."""

    def __init__(self, port, code, paths):
        super().__init__(daemon=True)
        self.port, self.code, self.paths = port, code, paths
        self.running, self.fetched = True, 0

    def run(self):
        while self.running and self.paths:
            for path in self.paths:
                target = f"/icon?k={self.code}&path={urllib.parse.quote(path, safe='')}"
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                    s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                    while s.recv(65536):
                        pass
                self.fetched += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build" / "pallimor"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--duration", type=int, default=10)
    ap.add_argument("--slow", type=int, default=1000)
    ap.add_argument("--before", help="an older build to measure in the same rounds")
    args = ap.parse_args()
    for tool in ("wrk", "nginx"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install {tool}")

    with tempfile.TemporaryDirectory() as work:
        home = Path(work) / "home"
        home.mkdir()
        icon_apps = write_icon_apps(home)
        service, sport, code = start_service(args.binary, str(home))
        nginx, nport = start_nginx(work)
        old = None
        if args.before:
            old_home = Path(work) / "old-home"
            old_home.mkdir()
            old, oport, ocode = start_service(args.before, str(old_home))
        ours, theirs, olds = [], [], []
        try:
            url = f"http://127.0.0.1:{sport}/info?k={code}"
            for r in range(args.rounds):
                if old:
                    olds.append(wrk(f"http://127.0.0.1:{oport}/info?k={ocode}", args.duration, old.pid))
                    print(f"round {r + 1}: before {olds[-1][0]:.0f} req/s p99 {olds[-1][1]:.2f} ms "
                          f"cpu {olds[-1][3]:.1f} us/req", flush=True)
                ours.append(wrk(url, args.duration, service.pid))
                theirs.append(wrk(f"http://127.0.0.1:{nport}/file.txt", args.duration, nginx.pid))
                print(f"round {r + 1}: pallimor {ours[-1][0]:.0f} req/s p99 {ours[-1][1]:.2f} ms "
                      f"cpu {ours[-1][3]:.1f} us/req | nginx {theirs[-1][0]:.0f} req/s p99 {theirs[-1][1]:.2f} ms "
                      f"cpu {theirs[-1][3]:.1f} us/req", flush=True)
            rate, p99, cpu = (statistics.median(o[i] for o in ours) for i in (0, 1, 3))
            if old:
                orate, op99, ocpu = (statistics.median(o[i] for o in olds) for i in (0, 1, 3))
                print(f"median before: {orate:.0f} req/s, p99 {op99:.2f} ms, cpu {ocpu:.1f} us/req")
                old.send_signal(signal.SIGINT)
                old.wait(timeout=5)
                old = None
            nrate, np99, ncpu = (statistics.median(t[i] for t in theirs) for i in (0, 1, 3))
            print(f"median: pallimor {rate:.0f} req/s, p99 {p99:.2f} ms, cpu {cpu:.1f} us/req; "
                  f"nginx {nrate:.0f} req/s, p99 {np99:.2f} ms, cpu {ncpu:.1f} us/req")
            print(f"rate ratio {rate / nrate:.2f} (target >= 1.0), p99 ratio {p99 / np99:.2f} (target <= 1.0), "
                  f"cpu ratio {cpu / ncpu:.2f} (target <= 1.0)")

            paths = [app["path"] for app in get_json(sport, f"/launcher?k={code}")["all"]
                     if app["path"] in icon_apps]
            fetching = IconLoop(sport, code, paths)
            fetching.start()
            busy = [wrk(url, args.duration)[1] for _ in range(args.rounds)]
            fetching.running = False
            fetching.join()
            bp99 = statistics.median(busy)
            print(f"while a client fetches {len(paths)} icons in a loop ({fetching.fetched} fetched): "
                  f"p99 {bp99:.2f} ms, {bp99 / p99:.2f} of the idle p99 (target <= 1.5)")

            slow = subprocess.Popen([sys.executable, str(Path(__file__).parent / "slow_clients.py"),
                                     str(sport), str(args.slow)], stdout=subprocess.PIPE, text=True)
            print(slow.stdout.readline().strip(), flush=True)  # "holding N"
            loaded = [wrk(url, args.duration)[0] for _ in range(args.rounds)]
            slow.terminate()
            slow.wait()
            lrate = statistics.median(loaded)
            print(f"with {args.slow} slow clients: pallimor {lrate:.0f} req/s, "
                  f"{lrate / rate:.2f} of its baseline (target >= 0.9)")
        finally:
            if old:
                old.kill()
            for proc in (service, nginx):
                proc.send_signal(signal.SIGINT if proc is service else signal.SIGQUIT)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()


if __name__ == "__main__":
    main()
