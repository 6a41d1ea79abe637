#!/usr/bin/env python3
"""The camera relay under load, and the microphone's delay.

Starts the service on free loopback ports with its own home and a private PulseAudio daemon
(a null sink named BlackHole), builds the load client (bench/camera_fanout.cpp) and runs it:
pictures of BYTES bytes at 30 per second over the secure WebSocket, fanned out to 1, 100 and
300 motion-JPEG viewers plus 10 that never read, alternating the viewer counts ROUNDS times.
Prints each run's pictures per second per viewer (min, median), how many viewers held 29+ fps,
the delay from a picture's last byte in to its last byte out (p50, p99), and the service's
memory with and without the stalled viewers. Then the microphone's delay, chunk in to sink.

    bench/camera_fanout.py [--binary build/pallimor] [--rounds 2] [--seconds 10] [--viewers 1,100,300] [--client PATH]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from http_vs_nginx import free_port

ROOT = Path(__file__).resolve().parent.parent


def start_pulse(folder):
    run = Path(folder) / "run"
    run.mkdir()
    script = Path(folder) / "daemon.pa"
    script.write_text(f"load-module module-native-protocol-unix socket={run}/native auth-anonymous=1\n"
                      "load-module module-null-sink sink_name=BlackHole sink_properties=device.description=BlackHole "
                      "rate=16000 channels=1 format=float32le norewinds=1\n")
    env = {**os.environ, "HOME": folder, "XDG_RUNTIME_DIR": str(run), "XDG_CONFIG_HOME": f"{folder}/.config"}
    proc = subprocess.Popen(["pulseaudio", "-n", "-F", str(script), "--daemonize=no", "--exit-idle-time=-1",
                             "--use-pid-file=no", "--system=no", "--disable-shm=yes"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = f"unix:{run}/native"
    for _ in range(300):
        if subprocess.run(["pactl", f"--server={server}", "info"], capture_output=True).returncode == 0:
            return proc, server
        time.sleep(0.05)
    sys.exit("pulseaudio did not start")


def start_service(binary, home, pulse):
    port = free_port()
    proc = subprocess.Popen([binary, "--port", str(port)], env={**os.environ, "HOME": home, "PULSE_SERVER": pulse},
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        if line.startswith("Ctrl-C to quit."):
            break
    code = (Path(home) / ".pallimor" / "token").read_text().strip()
    return proc, port, code


def rss_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def thread_cpu(pid):
    """CPU seconds so far of each of `pid`'s threads, by thread id."""
    tick = os.sysconf("SC_CLK_TCK")
    times = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        times[task.name] = (int(fields[11]) + int(fields[12])) / tick
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=str(ROOT / "build" / "pallimor"))
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--bytes", type=int, default=100_000)
    parser.add_argument("--viewers", default="1,100,300")
    parser.add_argument("--client", help="a load client already built (default: build it)")
    args = parser.parse_args()
    client = args.client
    if not client:
        build = Path(args.binary).parent
        subprocess.run(["cmake", "--build", str(build), "--target", "camera_fanout"], check=True,
                       stdout=subprocess.DEVNULL)
        client = str(build / "camera_fanout")

    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as pulse_home:
        pulse, server = start_pulse(pulse_home)
        service, port, code = start_service(args.binary, home, server)
        try:
            print(f"service rss at start: {rss_mb(service.pid):.1f} MB")
            for round_ in range(args.rounds):
                for viewers in [int(v) for v in args.viewers.split(",")]:
                    for stalled in (10, 0) if viewers == 100 else (10,):
                        result = subprocess.Popen([client, str(port), code, str(viewers), str(stalled),
                                                   str(args.seconds), str(args.bytes)],
                                                  stdout=subprocess.PIPE, text=True)
                        # CPU over the run, as a share of one core: the service's, and each of the
                        # client's threads (its reader must not be what limits the count).
                        peak, began, served = 0.0, time.monotonic(), sum(thread_cpu(service.pid).values())
                        client_threads = {}
                        while result.poll() is None:
                            peak = max(peak, rss_mb(service.pid))
                            try:
                                client_threads.update(thread_cpu(result.pid))  # a thread that ended keeps its last figure
                            except OSError:
                                pass
                            time.sleep(0.2)
                        took = time.monotonic() - began
                        served = sum(thread_cpu(service.pid).values()) - served
                        client_cpu = " + ".join(f"{t / took:.0%}" for t in sorted(client_threads.values(), reverse=True))
                        print(f"round {round_ + 1}: {result.stdout.read().strip()}; service rss peak {peak:.1f} MB; "
                              f"cpu: service {served / took:.0%}, client threads {client_cpu}", flush=True)
                        time.sleep(1)
            subprocess.run([client, "--audio", str(port), code, server])
        finally:
            service.terminate()
            service.wait()
            pulse.terminate()
            pulse.wait()


if __name__ == "__main__":
    main()
