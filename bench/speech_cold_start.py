#!/usr/bin/env python3
"""Voice notes: what loading the speech engine on demand costs the first recording.

The service loads its speech engine only when the Voice view opens or a recording comes.
For each run a fresh service is started and a 5 s clip (flite, voice kal16) is sent to
POST /transcribe three ways:
  - cold: the first recording after start, the engine not loaded yet;
  - warm: the same clip again, the engine loaded;
  - prepared: on another fresh service, POST /transcribe?prepare=1 first (what the page
    sends when the Voice view opens), then the clip once the engine has had time to load.
Prints the median and worst of each and the cold start's cost over warm, and the
service's resident memory before and after the engine loaded.

  bench/speech_cold_start.py [--runs 5] [--binary build/pallimor]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from http_vs_nginx import start_service  # noqa: E402
from voice_notes import rss_mib, transcribe  # noqa: E402

CLIP = "Remember to buy milk and bread tomorrow morning, and call the doctor about Friday"


def five_second_clip(folder):
    path = Path(folder) / "clip.wav"
    subprocess.run(["flite", "-voice", "kal16", "-t", CLIP, "-o", str(path)], check=True)
    # Padded with silence to 5 s, as a person pauses before and after.
    padded = Path(folder) / "clip5.wav"
    subprocess.run(["sox", str(path), str(padded), "pad", "0.5", "0", "trim", "0", "5"], check=True)
    return padded.read_bytes()


def prepare(port, code):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/transcribe?k={code}&prepare=1", data=b"", method="POST")
    with urllib.request.urlopen(request, timeout=30) as reply:
        reply.read()


def fresh_service(binary, home):
    proc, port, code = start_service(binary, home)
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    return proc, port, code


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(Path(__file__).parent.parent / "build" / "pallimor"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    cold, warm, prepared, before, after = [], [], [], [], []
    with tempfile.TemporaryDirectory() as work:
        clip = five_second_clip(work)
        for run in range(args.runs):
            with tempfile.TemporaryDirectory() as home:
                proc, port, code = fresh_service(args.binary, home)
                try:
                    before.append(rss_mib(proc.pid))
                    text, took = transcribe(port, code, clip)
                    if not text:
                        sys.exit("the service heard nothing: is the speech model installed?")
                    cold.append(took)
                    after.append(rss_mib(proc.pid))
                    warm.append(transcribe(port, code, clip)[1])
                finally:
                    proc.terminate()
                    proc.wait()
            with tempfile.TemporaryDirectory() as home:
                proc, port, code = fresh_service(args.binary, home)
                try:
                    prepare(port, code)
                    time.sleep(3)  # the person presses record and speaks for 5 s: the load is done by then
                    prepared.append(transcribe(port, code, clip)[1])
                finally:
                    proc.terminate()
                    proc.wait()
            print(f"run {run + 1}: cold {cold[-1]:.2f} s, warm {warm[-1]:.2f} s, prepared {prepared[-1]:.2f} s", flush=True)

    def line(name, values):
        print(f"{name:10} median {statistics.median(values):5.2f} s   worst {max(values):5.2f} s")

    print(f"\n5 s clip, {args.runs} runs, load average {os.getloadavg()[0]:.1f}")
    line("cold", cold)
    line("warm", warm)
    line("prepared", prepared)
    print(f"cold - warm: median {statistics.median(c - w for c, w in zip(cold, warm)):.2f} s")
    print(f"resident memory: {statistics.median(before):.0f} MB before the engine, {statistics.median(after):.0f} MB with it")


if __name__ == "__main__":
    main()
