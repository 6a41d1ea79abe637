#!/usr/bin/env python3
"""Voice notes: word error rate per voice, clean and in brown noise, on voices never tuned on.

Speaks two sets of everyday sentences with several synthetic voices (flite's and espeak-ng's),
pads each with half a second of silence on either side as a phone's recording has, and makes a
noisy copy with brown noise (sox) mixed in at 15 dB SNR: the noise is scaled so that the speech's
RMS over the noise's RMS is 15 dB. Each recording is sent to POST /transcribe of a freshly started
service (the real recogniser path: WAV decoding, resampling, preprocessing, decoder settings), and
the script prints WER per voice, clean and noisy, then overall for the voices the settings were
tuned on and for the held-out ones, with the real-time factor (upload to answer over the
recording's length).

Tuning used only the "tune" voices on sentence set A; every other voice is held out, and all
voices are scored on sets A and B.

  bench/voice_accuracy.py [--binary build/pallimor] [--voices awb,espeak:en-gb] [--words]

--words also lists the reference words each group got wrong most often, and which of them the
recogniser's dictionary does not know.
"""

import argparse
import array
import collections
import json
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from http_vs_nginx import start_service  # noqa: E402
from voice_notes import SENTENCES as SET_A, edit_distance, transcribe, words  # noqa: E402

SET_B = [
    "Move the dentist appointment to next Tuesday afternoon",
    "Buy eggs butter and cheese at the market",
    "Tell Sarah the party starts at seven tonight",
    "Renew the car insurance before the end of June",
    "Take the dog for a walk after dinner",
    "Email the photos from the holiday to my sister",
    "Clean the kitchen and take out the rubbish",
    "The flight leaves at half past nine on Sunday",
    "Remind me to call my mother on her birthday",
    "Print the tickets for the concert on Thursday",
    "Order new running shoes online this week",
    "Fix the leaking tap in the bathroom",
]

# (name, tool, voice, tuned on)
VOICES = [
    ("kal16", "flite", "kal16", True),
    ("espeak en-us", "espeak-ng", "en-us", True),
    ("kal (8 kHz)", "flite", "kal", False),
    ("awb", "flite", "awb", False),
    ("rms", "flite", "rms", False),
    ("slt", "flite", "slt", False),
    ("espeak en-gb", "espeak-ng", "en-gb", False),
    ("espeak en-us+f3", "espeak-ng", "en-us+f3", False),
]

SNR_DB = 15.0
PAD_SECONDS = 0.5
DICTIONARY = Path("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict")
HINTED = {"quorvel", "vazo"}


def read_wav(path):
    with wave.open(str(path)) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        rate = w.getframerate()
        samples = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        samples.byteswap()
    return rate, samples


def write_wav(path, rate, samples):
    data = array.array("h", samples)
    if sys.byteorder == "big":
        data.byteswap()
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def rms(samples):
    return math.sqrt(sum(float(s) * s for s in samples) / max(1, len(samples)))


def speak(tool, voice, sentence, path):
    if tool == "flite":
        command = ["flite", "-voice", voice, "-t", sentence, "-o", str(path)]
    else:
        command = ["espeak-ng", "-v", voice, "-w", str(path), sentence]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def brown_noise(rate, count, seed, folder):
    path = Path(folder) / f"noise{seed}.wav"
    # -R: the same noise on every run, so runs compare.
    subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-c", "1", "-b", "16", str(path), "synth",
                    f"{count / rate + 0.1:.3f}", "brownnoise"], check=True)
    _, noise = read_wav(path)
    path.unlink()
    return noise[:count]


def make_recordings(folder, voices):
    """(voice name, tuned, set, sentence, condition, wav bytes, seconds) for every recording."""
    out = []
    seed = 0
    for name, tool, voice, tuned in voices:
        for set_name, sentences in (("A", SET_A), ("B", SET_B)):
            for sentence in sentences:
                seed += 1
                raw = Path(folder) / "speech.wav"
                speak(tool, voice, sentence, raw)
                rate, speech = read_wav(raw)
                pad = array.array("h", [0]) * int(rate * PAD_SECONDS)
                clean = pad + speech + pad
                noise = brown_noise(rate, len(clean), seed, folder)
                gain = rms(speech) / (rms(noise) * 10 ** (SNR_DB / 20))
                noisy = [max(-32768, min(32767, round(s + n * gain))) for s, n in zip(clean, noise)]
                for condition, samples in (("clean", clean), ("noisy", noisy)):
                    path = Path(folder) / "clip.wav"
                    write_wav(path, rate, samples)
                    out.append((name, tuned, set_name, sentence, condition, path.read_bytes(), len(samples) / rate))
    return out


def known_words():
    known = set()
    with open(DICTIONARY, encoding="utf-8", errors="replace") as f:
        for line in f:
            known.add(line.split(" ", 1)[0].split("(", 1)[0])
    return known | HINTED


def aligned_misses(reference, heard):
    """Reference words that the best alignment substitutes or deletes."""
    n, m = len(reference), len(heard)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (reference[i - 1] != heard[j - 1]))
    missed, i, j = [], n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1] != heard[j - 1]):
            if reference[i - 1] != heard[j - 1]:
                missed.append(reference[i - 1])
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            missed.append(reference[i - 1])
            i -= 1
        else:
            j -= 1
    return missed


class Tally:
    def __init__(self):
        self.errors = self.words = 0
        self.took = self.seconds = 0.0
        self.missed = collections.Counter()
        self.inserted = 0

    def add(self, reference, heard, took, seconds):
        self.errors += edit_distance(reference, heard)
        self.words += len(reference)
        self.took += took
        self.seconds += seconds
        self.missed.update(aligned_misses(reference, heard))

    def wer(self):
        return self.errors / max(1, self.words)

    def rtf(self):
        return self.took / max(1e-9, self.seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(Path(__file__).parent.parent / "build" / "pallimor"))
    parser.add_argument("--voices", help="comma-separated voice names to run (default: all)")
    parser.add_argument("--words", action="store_true", help="list the words most often missed")
    parser.add_argument("--show", action="store_true", help="print every recording's text")
    args = parser.parse_args()

    voices = VOICES
    if args.voices:
        wanted = set(args.voices.split(","))
        voices = [v for v in VOICES if v[0] in wanted]

    with tempfile.TemporaryDirectory() as home:
        recordings = make_recordings(home, voices)
        proc, port, code = start_service(args.binary, home)
        threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
        try:
            for _ in range(300):  # the engine loads in the background
                text, _ = transcribe(port, code, recordings[0][5])
                if text:
                    break
                time.sleep(0.1)
            tallies = collections.defaultdict(Tally)
            for name, tuned, set_name, sentence, condition, audio, seconds in recordings:
                text, took = transcribe(port, code, audio)
                reference, heard = words(sentence), words(text or "")
                group = "tuned" if tuned else "held-out"
                family = f"held-out {next(tool for n, tool, _, _ in voices if n == name)}"
                keys = [(name, condition), (group, condition), (group, condition, set_name)]
                for key in keys + ([] if tuned else [(family, condition)]):
                    tallies[key].add(reference, heard, took, seconds)
                if args.show:
                    print(f"{name:16} {condition:5} {edit_distance(reference, heard):2} {sentence!r} -> {text!r}")
        finally:
            proc.terminate()
            proc.wait()

    print(f"{'voice':18} {'clean WER':>9} {'noisy WER':>9} {'RTF':>6}   (15 dB SNR brown noise)")
    for name, _, _, tuned in voices:
        clean, noisy = tallies[(name, "clean")], tallies[(name, "noisy")]
        print(f"{name + ('' if not tuned else ' *'):18} {clean.wer():9.3f} {noisy.wer():9.3f} "
              f"{(clean.took + noisy.took) / (clean.seconds + noisy.seconds):6.3f}")
    print("(* tuned on)")
    for group in ("tuned", "held-out"):
        clean, noisy = tallies[(group, "clean")], tallies[(group, "noisy")]
        if not clean.words:
            continue
        split = ", ".join(f"set {s} {tallies[(group, c, s)].wer():.3f}" for c in ("clean", "noisy") for s in "AB")
        print(f"{group:9} clean WER {clean.wer():.3f} ({clean.errors}/{clean.words}), noisy WER {noisy.wer():.3f} "
              f"({noisy.errors}/{noisy.words}), RTF {clean.rtf():.3f} clean {noisy.rtf():.3f} noisy  [{split}]")
    for family in ("held-out flite", "held-out espeak-ng"):
        clean, noisy = tallies[(family, "clean")], tallies[(family, "noisy")]
        if clean.words:
            print(f"  {family:20} clean WER {clean.wer():.3f} ({clean.errors}/{clean.words}), "
                  f"noisy WER {noisy.wer():.3f} ({noisy.errors}/{noisy.words})")
    if args.words:
        known = known_words()
        for group in ("tuned", "held-out"):
            for condition in ("clean", "noisy"):
                tally = tallies[(group, condition)]
                if not tally.words:
                    continue
                top = ", ".join(f"{w}{'' if w in known else ' (OOV)'} {n}" for w, n in tally.missed.most_common(15))
                print(f"{group} {condition} most missed: {top}")


if __name__ == "__main__":
    main()
