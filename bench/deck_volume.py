#!/usr/bin/env python3
"""How soon a tap on "Volume up" or "Volume down" changes the output's volume.

Starts the service on a free loopback port with its own home and a private PulseAudio daemon
(a null sink), follows the daemon's sink events with `pactl subscribe`, and taps TAPS times,
one after another, alternating up and down from 50 %: each time from sending POST /launch to
the sound server telling that the sink changed. Prints p50, p99 and the worst, and checks at
the end that the volume is where the taps left it.

    bench/deck_volume.py [--binary build/pallimor] [--taps 200]
"""
import argparse
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from camera_fanout import ROOT, start_pulse, start_service


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=str(ROOT / "build" / "pallimor"))
    parser.add_argument("--taps", type=int, default=200)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        pulse, server = start_pulse(folder)
        service = None
        events = None
        try:
            subprocess.run(["pactl", f"--server={server}", "set-sink-volume", "BlackHole", "50%"], check=True)
            events = subprocess.Popen(["pactl", f"--server={server}", "subscribe"], stdout=subprocess.PIPE, text=True)
            changes = queue.Queue()

            def follow():
                for line in events.stdout:
                    if "'change' on sink #" in line:
                        changes.put(time.perf_counter())

            threading.Thread(target=follow, daemon=True).start()
            service, port, code = start_service(args.binary, folder, server)
            threading.Thread(target=lambda: [None for _ in service.stdout], daemon=True).start()
            time.sleep(0.5)  # the subscription is in place
            while not changes.empty():
                changes.get()

            delays = []
            for tap in range(args.taps):
                path = "pallimor:volume-up" if tap % 2 == 0 else "pallimor:volume-down"
                request = urllib.request.Request(f"http://127.0.0.1:{port}/launch?k={code}",
                                                 data=f"path={path}".encode(), method="POST")
                sent = time.perf_counter()
                with urllib.request.urlopen(request, timeout=5) as answer:
                    answer.read()
                try:
                    changed = changes.get(timeout=5)
                except queue.Empty:
                    sys.exit(f"tap {tap}: the volume did not change within 5 s")
                delays.append((changed - sent) * 1000)
                # A second event for the same change (some servers send two) is not the next tap's.
                time.sleep(0.005)
                while not changes.empty():
                    changes.get()

            volume = subprocess.run(["pactl", f"--server={server}", "get-sink-volume", "BlackHole"],
                                    capture_output=True, text=True).stdout
            delays.sort()
            pick = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))]
            print(f"{len(delays)} taps, POST /launch to the sink's change: p50 {pick(0.5):.2f} ms, "
                  f"p99 {pick(0.99):.2f} ms, worst {delays[-1]:.2f} ms")
            print("volume at the end:", re.findall(r"\d+%", volume)[0], "(expected 50%)")
        finally:
            for proc in (service, events, pulse):
                if proc:
                    proc.terminate()
                    proc.wait()


if __name__ == "__main__":
    main()
