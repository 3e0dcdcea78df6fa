"""Corpus for the pitch-speed bench: SPEAKERS folders of FILES utterances of
SECONDS seconds each at 16 kHz (16-bit mono), from two generators.

    make_corpus.py OUT_DIR FAMILY [SPEAKERS] [FILES] [SECONDS]

FAMILY espeak: espeak-ng reading a text over and over in six voices at
several rates and pitches (resampled by sox without dither, so every run
makes the same files). FAMILY harmonic: the harmonic voices of
bench/pitch_truth.py (62 to 450 Hz, phrases, steady vowels, glides, noise,
babble, reverberation), each utterance the categories of one voice one
after another, repeated to length. Reuses an existing corpus made with the
same settings.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import pitch_truth  # noqa: E402

RATE = 16000
TEXT = ("The north wind and the sun were disputing which was the stronger, when a traveller came along "
        "wrapped in a warm cloak. They agreed that the one who first succeeded in making the traveller take "
        "his cloak off should be considered stronger than the other. Then the north wind blew as hard as he "
        "could, but the more he blew the more closely did the traveller fold his cloak around him; and at "
        "last the north wind gave up the attempt. Then the sun shined out warmly, and immediately the "
        "traveller took off his cloak. And so the north wind was obliged to confess that the sun was the "
        "stronger of the two. ")
VOICES = ["en+m3", "en+f2", "en+m7", "en+f4", "en+m1", "en+f1"]


def to_length(x, n):
    """x repeated (or cut) to n samples."""
    reps = -(-n // len(x))
    return np.tile(x, reps)[:n]


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2")


def espeak(index, seconds):
    voice = VOICES[index % len(VOICES)]
    with tempfile.TemporaryDirectory() as tmp:
        raw, out = os.path.join(tmp, "raw.wav"), os.path.join(tmp, "out.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(130 + 7 * (index % 5)), "-p", str(30 + 6 * (index % 8)),
                        "-w", raw, TEXT * 2], check=True)
        subprocess.run(["sox", "-D", "-R", "-V1", raw, "-r", str(RATE), "-c", "1", "-b", "16", out], check=True)
        return to_length(read_wav(out), int(seconds * RATE))


def harmonic(index, seconds):
    rng = np.random.default_rng([7, index])
    base = pitch_truth.VOICES[index % len(pitch_truth.VOICES)]
    built, samples = pitch_truth.utterances(index % len(pitch_truth.VOICES), base, RATE, rng)
    x = np.concatenate([samples[k] for k in sorted(samples)])
    return to_length(x, int(seconds * RATE))


def main():
    out, family = sys.argv[1], sys.argv[2]
    speakers = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    files = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 60.0
    stamp = "%s %d %d %g\n" % (family, speakers, files, seconds)
    made = os.path.join(out, ".made")
    if os.path.exists(made) and open(made).read() == stamp:
        return 0
    make = {"espeak": espeak, "harmonic": harmonic}[family]
    shutil.rmtree(out, ignore_errors=True)
    for s in range(speakers):
        d = os.path.join(out, "spk%d" % (s + 1))
        os.makedirs(d)
        for u in range(files):
            x = make(s * files + u, seconds)
            with wave.open(os.path.join(d, "utt%d.wav" % (u + 1)), "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(np.asarray(x, "<i2").tobytes())
    with open(made, "w") as f:
        f.write(stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
