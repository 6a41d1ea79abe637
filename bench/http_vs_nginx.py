#!/usr/bin/env python3
"""Side-by-side load test: GET /info on the service against a 1 KB file on nginx.

Starts both on free loopback ports, runs wrk against each in turn (one request per
connection, 64 connections, 2 threads), alternating ROUNDS times, and prints the median
requests/s, the median p99 latency and the ratios. Then runs the service again with
1,000 slow clients holding half-sent request heads and compares its rate with the
baseline.

    bench/http_vs_nginx.py [--binary build/pallimor] [--rounds 3] [--duration 10]
"""
import argparse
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
import time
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
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {workdir}/body; proxy_temp_path {workdir}/proxy;
    fastcgi_temp_path {workdir}/fastcgi; uwsgi_temp_path {workdir}/uwsgi; scgi_temp_path {workdir}/scgi;
    server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", workdir, "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return proc, port


def wrk(url, duration):
    out = subprocess.run(["wrk", "-t2", "-c64", f"-d{duration}s", "--latency", "-H", "Connection: close", url],
                         capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out)
    p99_ms = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if non2xx:
        sys.exit(f"{url}: {non2xx.group(1)} failed answers\n{out}")
    return rate, p99_ms, errors.group(1) if errors else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build" / "pallimor"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--duration", type=int, default=10)
    ap.add_argument("--slow", type=int, default=1000)
    args = ap.parse_args()
    for tool in ("wrk", "nginx"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install {tool}")

    with tempfile.TemporaryDirectory() as work:
        home = Path(work) / "home"
        home.mkdir()
        service, sport, code = start_service(args.binary, str(home))
        nginx, nport = start_nginx(work)
        ours, theirs = [], []
        try:
            url = f"http://127.0.0.1:{sport}/info?k={code}"
            for r in range(args.rounds):
                ours.append(wrk(url, args.duration))
                theirs.append(wrk(f"http://127.0.0.1:{nport}/file.txt", args.duration))
                print(f"round {r + 1}: pallimor {ours[-1][0]:.0f} req/s p99 {ours[-1][1]:.2f} ms | "
                      f"nginx {theirs[-1][0]:.0f} req/s p99 {theirs[-1][1]:.2f} ms", flush=True)
            rate, p99 = statistics.median(o[0] for o in ours), statistics.median(o[1] for o in ours)
            nrate, np99 = statistics.median(t[0] for t in theirs), statistics.median(t[1] for t in theirs)
            print(f"median: pallimor {rate:.0f} req/s, p99 {p99:.2f} ms; nginx {nrate:.0f} req/s, p99 {np99:.2f} ms")
            print(f"rate ratio {rate / nrate:.2f} (target >= 0.8), p99 ratio {p99 / np99:.2f} (target <= 1.5)")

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
            for proc in (service, nginx):
                proc.send_signal(signal.SIGINT if proc is service else signal.SIGQUIT)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()


if __name__ == "__main__":
    main()
