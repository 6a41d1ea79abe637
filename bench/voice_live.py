#!/usr/bin/env python3
"""Live dictation: how soon the words come while speaking, and the final text after the end.

Makes notes of about 10 s, 60 s and 5 minutes from sentences spoken by flite (voice kal16),
streams each over the phone's secure WebSocket of a freshly started service as a phone does
("H" with the code, "S" with 100 ms of 16 kHz PCM every 100 ms, "E" at the end), and reports
per length:
  - final: the time from sending "E" to the final text (p50, p95, max);
  - partial lag: for each sentence, from the moment its last word had been sent to the
    first words-so-far message that had as many words as the final text has up to that
    sentence's end (the sentences aligned with the final text word by word, so the engine's
    own slips do not add up over a long note; when no message had quite that many, the first
    with one word less, counted apart as "short"), p50 / p95 / max;
  - upload: POST /transcribe of the same recording afterwards (answered from the live
    result), its time and whether it gave the same text;
  - WER of the final text against the sentences (lower case, no punctuation) and the
    service's CPU time per second of speech while it listened (RTF of the live decoding).

  bench/voice_live.py [--binary build/pallimor] [--short 6] [--minute 3] [--long 2] [--fast-long 0]

--fast-long N also streams N five-minute notes as fast as the socket takes them (not in real
time), reported apart: what the final's wait is when the decoder has a backlog to work off.
"""

import argparse
import base64
import json
import os
import re
import select
import socket
import ssl
import statistics
import sys
import tempfile
import threading
import time
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from http_vs_nginx import start_service  # noqa: E402
from voice_notes import SENTENCES as UPLOAD_SENTENCES, cpu_seconds, edit_distance, rss_mib, transcribe, words  # noqa: E402
from websocket_frames import frame  # noqa: E402

SENTENCES = UPLOAD_SENTENCES + [
    "Buy a birthday present for my sister",
    "The car needs new tyres before the winter",
    "Remind me to call the bank about the loan",
    "We should plan the holiday for August",
    "Bring the blue folder to the office",
    "Order more coffee and tea for the kitchen",
]
CHUNK = 1600  # samples: 100 ms
GAP = 0.35    # seconds of silence between sentences


def spoken(sentence, folder, index):
    path = Path(folder) / f"v{index}.wav"
    os.system(f"flite -voice kal16 -t {json.dumps(sentence)} -o {path}")
    with wave.open(str(path)) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        return w.readframes(w.getnframes())


def note(clips, seconds, start):
    """PCM of about `seconds` of sentences from `start` on; and each sentence's (end time, words so far)."""
    pcm, marks, count, i = b"", [], 0, start
    while len(pcm) / 32000 < seconds:
        if pcm:
            pcm += b"\0\0" * int(GAP * 16000)
        sentence, clip = clips[i % len(clips)]
        pcm += clip
        count += len(words(sentence))
        marks.append((len(pcm) / 32000, count, sentence))
        i += 1
    # The note ends with its last word (and flite's own short tail): "E" comes at once, as
    # when the person stops recording as they finish speaking.
    return pcm, marks


def aligned_counts(reference, heard):
    """For each prefix length of `reference` (words), how many words of `heard` it aligns with."""
    n, m = len(reference), len(heard)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        for j in range(m + 1):
            if i == 0 or j == 0:
                cost[i][j] = i + j
            else:
                cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                                 cost[i - 1][j - 1] + (reference[i - 1] != heard[j - 1]))
    counts = [0] * (n + 1)
    i, j = n, m
    counts[n] = m
    while i > 0:
        if j > 0 and cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1] != heard[j - 1]):
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i - 1][j] + 1:
            i -= 1
        else:
            j -= 1
            continue
        counts[i] = j
    return counts


def wav_of(pcm):
    size = len(pcm)
    head = (b"RIFF" + (36 + size).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
            (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + (16000).to_bytes(4, "little") +
            (32000).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little") +
            b"data" + size.to_bytes(4, "little"))
    return head + pcm


class Phone:
    def __init__(self, port, code):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        self.tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port + 3), timeout=30))
        key = base64.b64encode(os.urandom(16)).decode()
        self.tls.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.tls.recv(4096)
        assert answer.startswith(b"HTTP/1.1 101"), answer
        self.buffer = answer.split(b"\r\n\r\n", 1)[1]
        self.tls.sendall(frame(0x2, b"H" + code.encode()))
        self.tls.setblocking(False)

    def messages(self, wait):
        """Text messages that arrive within `wait` seconds (fewer when none come)."""
        out = []
        ready = bool(self.tls.pending()) or select.select([self.tls], [], [], max(0, wait))[0]
        while ready:
            try:
                more = self.tls.recv(65536)
            except (ssl.SSLWantReadError, BlockingIOError):
                break
            if not more:
                raise ConnectionError("closed")
            self.buffer += more
            ready = bool(self.tls.pending())
        while len(self.buffer) >= 2:
            length, at = self.buffer[1] & 0x7F, 2
            if length == 126:
                length, at = int.from_bytes(self.buffer[2:4], "big"), 4
            elif length == 127:
                length, at = int.from_bytes(self.buffer[2:10], "big"), 10
            if len(self.buffer) < at + length:
                break
            opcode, payload = self.buffer[0] & 0x0F, self.buffer[at:at + length]
            self.buffer = self.buffer[at + length:]
            if opcode == 0x1:
                out.append((time.monotonic(), json.loads(payload)))
        return out

    def send(self, message):
        data = frame(0x2, message)
        while data:
            try:
                data = data[self.tls.send(data):]
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                select.select([], [self.tls], [], 1)

    def close(self):
        self.tls.close()


def dictate(port, code, pcm, marks, real_time=True):
    """Streams one note; the partial lags, the final's wait, the final message."""
    phone = Phone(port, code)
    got = []
    start = time.monotonic()
    for n, at in enumerate(range(0, len(pcm), CHUNK * 2)):
        phone.send(b"S" + pcm[at:at + CHUNK * 2])
        due = start + (n + 1) * CHUNK / 16000 if real_time else time.monotonic()
        got += phone.messages(due - time.monotonic())
        while real_time and time.monotonic() < due:
            got += phone.messages(due - time.monotonic())
    ended = time.monotonic()
    phone.send(b"Een-GB")
    final = None
    while final is None:
        for at, message in phone.messages(60):
            got.append((at, message))
            if "partial" not in message:
                final = (at, message)
        if time.monotonic() - ended > 600:
            raise TimeoutError("no final text")
    phone.close()
    lags, short = [], 0
    if real_time:
        partials = [(at, len(words(m["partial"]))) for at, m in got if "partial" in m]
        counts = aligned_counts(words(" ".join(s for _, _, s in marks)), words(final[1].get("final", "")))
        for end, spoken_count, _ in marks:
            count = counts[spoken_count]
            caught = next((at for at, n in partials if n >= count), None)
            if caught is None:
                short += 1
                caught = next((at for at, n in partials if n >= count - 1), final[0])
            lags.append(max(0.0, caught - (start + end)))
    return lags, short, final[0] - ended, final[1]


def upload(port, code, wav):
    # A five-minute note takes a while to send and decode when it is not the one just heard.
    return transcribe(port, code, wav, timeout=600)


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))] if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(Path(__file__).parent.parent / "build" / "pallimor"))
    parser.add_argument("--short", type=int, default=6, help="10-second notes")
    parser.add_argument("--minute", type=int, default=3, help="60-second notes")
    parser.add_argument("--long", type=int, default=2, help="5-minute notes in real time")
    parser.add_argument("--fast-long", type=int, default=0, help="5-minute notes streamed faster than real time")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        clips = [(s, spoken(s, home, i)) for i, s in enumerate(SENTENCES)]
        proc, port, code = start_service(args.binary, home)
        threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
        try:
            # The engine loads on first use: one short note first, not counted.
            pcm, marks = note(clips, 3, 0)
            dictate(port, code, pcm, marks, real_time=False)

            plan = [("10 s", 10, args.short, True), ("60 s", 60, args.minute, True), ("5 min", 300, args.long, True),
                    ("5 min fast", 300, args.fast_long, False)]
            summary = []
            print(f"{'note':11} {'sec':>6} {'final s':>8} {'lag p50':>8} {'lag max':>8} {'upload s':>9} {'same':>5} "
                  f"{'WER':>5} {'RTF':>6}")
            for name, seconds, count, real_time in plan:
                finals, lags, uploads, same, errors, total, cpu, audio, shorts = [], [], [], 0, 0, 0, 0.0, 0.0, 0
                for i in range(count):
                    pcm, marks = note(clips, seconds, i * 5)
                    reference = " ".join(s for _, _, s in marks)
                    before = cpu_seconds(proc.pid)
                    lag, short, final_wait, final = dictate(port, code, pcm, marks, real_time)
                    shorts += short
                    used = cpu_seconds(proc.pid) - before
                    text = final.get("final", "")
                    heard, took = upload(port, code, wav_of(pcm))
                    e = edit_distance(words(reference), words(text))
                    finals.append(final_wait)
                    lags += lag
                    uploads.append(took)
                    same += heard == text
                    errors += e
                    total += len(words(reference))
                    cpu += used
                    audio += len(pcm) / 32000
                    print(f"{name:11} {len(pcm) / 32000:6.1f} {final_wait:8.3f} "
                          f"{(statistics.median(lag) if lag else float('nan')):8.3f} "
                          f"{(max(lag) if lag else float('nan')):8.3f} {took:9.3f} {str(heard == text):>5} "
                          f"{e / len(words(reference)):5.2f} {used / (len(pcm) / 32000):6.3f}"
                          + ("" if "final" in final else f"  {final}"))
                if count:
                    summary.append(
                        f"{name:11} n={count}: final p50 {pct(finals, 50):.3f} s, p95 {pct(finals, 95):.3f} s, "
                        f"max {max(finals):.3f} s; partial lag p50 {pct(lags, 50):.2f} s, p95 {pct(lags, 95):.2f} s"
                        f" ({shorts} of {len(lags)} short)"
                        f"{'' if lags else ' (not in real time: not measured)'}; upload p50 {pct(uploads, 50):.3f} s, "
                        f"same text {same}/{count}; WER {errors / total:.3f}; RTF (CPU) {cpu / audio:.3f}")
            print()
            for line in summary:
                print(line)
            print(f"service RSS afterwards {rss_mib(proc.pid):.0f} MiB")
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
