#!/usr/bin/env python3
"""A second family of verification material, from another generator than
make_corpus.py: voices made of glottal pulses through a cascade of formant
resonators (the sources and resonators of bench/pitch_truth_pulses.py),
8 kHz 16-bit mono, in the same layout:

  OUT/background/<voice>/b*.wav        voices of the background model
  OUT/<part>/train/<speaker>/s*.wav    enrolment sentences (part: dev, eval)
  OUT/<part>/test/<speaker>/t*.wav     other sentences, enrolled and unknown
                                       speakers alike
  OUT/<part>/enrolled.txt              the part's enrolled speaker names
  OUT/competing/<voice>/c*.wav         voices in no set, for competing speech

A voice is drawn as a vocal tract length (every formant scaled by one
factor, 0.82-1.20), its own shift of each formant of each vowel (a log-normal
factor of spread 0.05: an accent), formant bandwidths (0.7-1.5 times), a
pulse shape (four kinds), breathiness, jitter and shimmer, a pitch (60-250
Hz, higher for shorter tracts) with its liveliness, and a speaking rate
(0.8-1.25). A sentence is a fixed string of syllables (an optional fricative
or closure, then a vowel gliding to the next), the same string for every
voice that speaks it, drawn from the sentence's own number; the test
sentences are never training sentences. Every file is the same on every run
of one seed.

Usage: make_corpus_formant.py OUT [--seed N]   (OUT must not exist)
"""
import os
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_corpus  # noqa: E402
import pitch_truth  # noqa: E402
import pitch_truth_pulses  # noqa: E402

RATE = 8000
DEFAULT_SEED = 31
# Voices per set: more enrolled and unknown speakers than make_corpus.py's,
# with more test sentences each.
COUNTS = {"background": 24, "competing": 6, "dev_enrolled": 14, "dev_unknown": 8, "eval_enrolled": 14,
          "eval_unknown": 8}
SENTENCES = {"train": 8, "test": 12, "background": 6, "competing": 4}
# Vowel targets of a long vocal tract: four formants (Hz) and bandwidths.
VOWELS = [([730, 1090, 2440, 3300], [80, 90, 120, 180]), ([270, 2290, 3010, 3600], [60, 100, 150, 200]),
          ([570, 840, 2410, 3300], [70, 80, 120, 180]), ([440, 1020, 2240, 3200], [70, 90, 120, 180]),
          ([300, 870, 2240, 3200], [60, 80, 120, 180]), ([660, 1720, 2410, 3400], [80, 100, 130, 190]),
          ([390, 1990, 2550, 3500], [60, 100, 140, 190]), ([530, 1840, 2480, 3450], [70, 100, 130, 190]),
          ([490, 1350, 1690, 3300], [70, 90, 110, 180]), ([640, 1190, 2390, 3350], [80, 90, 120, 180])]
SOURCES = ["rosenberg", "polynomial", "sharp", "sine"]
PEAK = 20000.0


def draw_voice(rng):
    tract = rng.uniform(0.82, 1.20)
    pitch = float(np.exp(rng.uniform(np.log(80.0), np.log(190.0)))) * tract ** 1.5
    return {
        "tract": tract,
        "accent": np.exp(rng.normal(0.0, 0.05, (len(VOWELS), 4))).tolist(),
        "bandwidth": rng.uniform(0.7, 1.5),
        "source": SOURCES[rng.integers(len(SOURCES))],
        "breath_db": None if rng.uniform() < 0.5 else float(rng.uniform(8.0, 20.0)),
        "jitter": rng.uniform(0.002, 0.015),
        "shimmer": rng.uniform(0.02, 0.08),
        "pitch": pitch,
        "lively": rng.uniform(0.5, 1.6),
        "rate": rng.uniform(0.8, 1.25),
    }


def draw_sentence(number):
    """The syllables of sentence number: (onset, onset seconds, vowel from,
    vowel to, vowel seconds, stressed, pause after)."""
    rng = np.random.default_rng([7, number])
    syllables = []
    for _ in range(int(rng.integers(8, 13))):
        onset = ["fricative", "closure", None][rng.integers(3)]
        syllables.append((onset, rng.uniform(0.05, 0.11), int(rng.integers(len(VOWELS))),
                          int(rng.integers(len(VOWELS))), rng.uniform(0.10, 0.26), rng.uniform() < 0.4,
                          rng.uniform(0.08, 0.18) if rng.uniform() < 0.3 else 0.0))
    return syllables


def vowel_of(voice, k):
    formants, bandwidths = VOWELS[k]
    scale = voice["accent"][k]
    return ([min(f * s / voice["tract"], 3800.0) for f, s in zip(formants, scale)],
            [b * voice["bandwidth"] for b in bandwidths])


def synth(job):
    voice, number, path, noise_seed = job
    rng = np.random.default_rng(noise_seed)
    u = pitch_truth_pulses.Utterance(RATE, rng, voice["source"], jitter=voice["jitter"], shimmer=voice["shimmer"],
                                     breath_db=voice["breath_db"])
    syllables = draw_sentence(number)
    rate = voice["rate"]
    base = voice["pitch"]
    u.silence(0.15)
    for k, (onset, onset_s, v_from, v_to, vowel_s, stressed, pause) in enumerate(syllables):
        if onset == "fricative":
            u.fricative(onset_s / rate, level=700.0)
        elif onset == "closure":
            u.silence(onset_s / rate)
        # Declination over the sentence, a rise on stressed syllables.
        at = base * (1.12 - 0.25 * k / len(syllables)) * (1.0 + 0.08 * voice["lively"] * stressed)
        f0 = pitch_truth_pulses.contour(RATE, vowel_s / rate, at, at * (1.0 - 0.05 * voice["lively"]),
                                        0.02 * voice["lively"], phase=rng.uniform(0, 6))
        u.voiced(f0, vowel_of(voice, v_from), vowel_of(voice, v_to), level=1.0 if stressed else 0.6)
        if pause:
            u.silence(pause / rate)
    u.silence(0.2)
    x = u.signal()
    x *= PEAK / max(np.abs(x).max(), 1e-9)
    pitch_truth.write_wav(path, RATE, np.clip(np.round(x), -32768, 32767).astype(np.int16))


def main():
    a = make_corpus.parse_arguments("make_corpus_formant.py", DEFAULT_SEED)
    if a is None:
        return 1
    out = a.out
    rng = np.random.default_rng(a.seed)
    sets = {name: [draw_voice(rng) for _ in range(n)] for name, n in COUNTS.items()}
    # Sentence numbers: each kind of sentence a range of its own.
    first = {}
    at = 0
    for kind, n in SENTENCES.items():
        first[kind] = at
        at += n
    jobs = []

    def add(folder, speaker, voice, kind, stem):
        os.makedirs(os.path.join(out, folder, speaker), exist_ok=True)
        for k in range(SENTENCES[kind]):
            path = os.path.join(out, folder, speaker, f"{stem}{k + 1}.wav")
            jobs.append((voice, first[kind] + k, path, [a.seed, len(jobs)]))

    make_corpus.lay_out(out, sets, add)
    with open(os.path.join(out, "voices.tsv"), "w") as f:
        f.write("set\ttract\tbandwidth\tsource\tbreath_db\tjitter\tshimmer\tpitch_hz\tlively\trate\n")
        for name, vs in sets.items():
            for v in vs:
                f.write("\t".join([name] + [f"{v[k]:.3f}" if isinstance(v[k], float) else str(v[k]) for k in
                                            ("tract", "bandwidth", "source", "breath_db", "jitter", "shimmer",
                                             "pitch", "lively", "rate")]) + "\n")
    with ProcessPoolExecutor(max_workers=min(6, os.cpu_count() or 1)) as ex:
        list(ex.map(synth, jobs, chunksize=8))
    print(f"Verification corpus (formant voices): {len(jobs)} utterances of {sum(COUNTS.values())} voices in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
