#!/usr/bin/env python3
"""Voice notes: word error rate and real-time factor of the service's recogniser.

Speaks a set of sentences with flite (voice kal16), sends each to POST /transcribe of a
freshly started service, and prints per sentence and overall:
  - word error rate against the sentence (words compared lower case, no punctuation),
  - real-time factor: the time from upload to answer divided by the recording's length,
  - the service's CPU time per second of speech and its resident memory afterwards.
Then sends all recordings at once and reports the same for the burst.

  bench/voice_notes.py [--binary build/pallimor]
"""

import argparse
import json
import os
import re
import sys
import tempfile
import threading
import time
import urllib.request
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from http_vs_nginx import start_service  # noqa: E402

SENTENCES = [
    "Remember to buy milk and bread tomorrow morning",
    "Call the doctor about the appointment on Friday",
    "The meeting with the design team moved to three o'clock",
    "Pick up the children from school at four",
    "Send the report to my manager before lunch",
    "Book a table for two at the Italian restaurant",
    "Water the plants in the garden this evening",
    "Pay the electricity bill by the end of the month",
    "Ask the neighbours to feed the cat next week",
    "Open Quorvel on the tablet",
    "Check the train times for the trip to the coast",
    "Return the library books on Saturday",
]


def words(text):
    return re.sub(r"[^a-z0-9' ]", " ", text.lower()).split()


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]


def speak(sentence, folder, index):
    path = Path(folder) / f"s{index}.wav"
    os.system(f"flite -voice kal16 -t {json.dumps(sentence)} -o {path}")
    with wave.open(str(path)) as w:
        seconds = w.getnframes() / w.getframerate()
    return path.read_bytes(), seconds


def transcribe(port, code, audio, timeout=300):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/transcribe?k={code}", data=audio,
                                     headers={"Content-Type": "audio/wav"}, method="POST")
    start = time.perf_counter()
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            text = json.loads(reply.read())["text"]
    except urllib.error.HTTPError as e:
        text = None
        e.read()
    return text, time.perf_counter() - start


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(Path(__file__).parent.parent / "build" / "pallimor"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        clips = [speak(s, home, i) for i, s in enumerate(SENTENCES)]
        proc, port, code = start_service(args.binary, home)
        threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
        try:
            # The engine loads in the background: wait until a recording is heard at all.
            for _ in range(300):
                text, _ = transcribe(port, code, clips[0][0])
                if text:
                    break
                time.sleep(0.1)

            errors = total_words = 0
            decode = audio = 0.0
            cpu_before = cpu_seconds(proc.pid)
            print(f"{'sentence':52} {'sec':>5} {'RTF':>6} {'WER':>5}  heard")
            for sentence, (clip, seconds) in zip(SENTENCES, clips):
                text, took = transcribe(port, code, clip)
                e = edit_distance(words(sentence), words(text or ""))
                errors += e
                total_words += len(words(sentence))
                decode += took
                audio += seconds
                print(f"{sentence[:52]:52} {seconds:5.2f} {took / seconds:6.3f} {e / len(words(sentence)):5.2f}  {text!r}")
            cpu = cpu_seconds(proc.pid) - cpu_before
            print(f"\none at a time: WER {errors / total_words:.3f} ({errors}/{total_words} words), "
                  f"RTF {decode / audio:.3f}, CPU {cpu / audio:.3f} s per second of speech, "
                  f"service RSS {rss_mib(proc.pid):.0f} MiB")

            results = [None] * len(clips)
            def send(i):
                results[i] = transcribe(port, code, clips[i][0])
            threads = [threading.Thread(target=send, args=(i,)) for i in range(len(clips))]
            start = time.perf_counter()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            wall = time.perf_counter() - start
            refused = sum(1 for text, _ in results if text is None)
            print(f"all {len(clips)} at once: {wall:.2f} s for {audio:.1f} s of speech "
                  f"(RTF {wall / audio:.3f}), {refused} refused")
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
