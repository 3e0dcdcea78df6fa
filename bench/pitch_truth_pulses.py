"""A second family of synthetic speech with a known f0, from another source
model than bench/pitch_truth.py.

Seventeen voices every 20 Hz from 80 to 400 Hz, each at 8 and 16 kHz. The
source of an utterance is one of five, in turn by voice and category:

    rosenberg   glottal flow pulses of Rosenberg's shape (opening 40 %,
                closing 16 % of the period), differentiated
    polynomial  flow pulses a t^2 - b t^3 over an open phase of 60 %, which
                close abruptly, differentiated
    sharp       asymmetric pulses (opening 65 %, closing 5 %), differentiated
    sine        harmonics falling 12 dB per octave, all in sine phase
    random      the same harmonics in random phases

drawn as a function of the phase of the (jittered) cycle, so every pulse sits
between samples where the f0 puts it; then a cascade of four resonators
whose formants move from one vowel to another within each voiced stretch
(coefficients updated every 2.5 ms). Every speaker has one utterance per
category:

    phrase         three stretches with declination, fricatives and digital
                   silence between them
    missing_first  the phrase with its first harmonic taken out of the source
    weak_10dB, weak_20dB, weak_30dB
                   the phrase with its first harmonic 10, 20 or 30 dB down
    highpass       the phrase through a high-pass at 1.8 times the voice
                   (8th-order Butterworth magnitude, no phase)
    short          voiced stretches of 40 to 90 ms, each between fricative
                   noise and digital silence
    glide          a glide over the whole range: from the voice to 400 Hz,
                   down to 80 Hz and back to the voice
    jump           genuine octave jumps held 0.4 s
    breathy        the phrase with aspiration noise during the open phase
                   (12 dB below the voice)
    telephone      the phrase through a 300-3400 Hz band (steep, no phase)
    noise          the phrase in brown-tilted noise at 10 dB

The first harmonic of a pulse source is taken out by demodulation: the source
times exp(-i theta), theta the phase of the cycles, averaged over one cycle
of theta, is the first harmonic's complex amplitude; twice its real part
turned back is subtracted (twice over, for what the moving pitch leaves).

    write_corpus(corpus_dir, truth_dir, seed)

writes the same files as bench/pitch_truth.py (speaker folders v<f0>_<k>k,
one utterance per category, a truth table per utterance with the columns
frame, voiced, f0_hz, jump, cycles_hz on the 25 ms / 10 ms frames). The
truth of a frame is that of bench/pitch_truth.py (pitch_truth.frame_truth).
"""
import os

import numpy as np
from scipy.signal import lfilter

import pitch_truth

VOICES = [80.0 + 20.0 * i for i in range(17)]
RATES = [8000, 16000]
SOURCES = ["rosenberg", "polynomial", "sharp", "sine", "random"]
CATEGORIES = ["phrase", "missing_first", "weak_10dB", "weak_20dB", "weak_30dB", "highpass", "short", "glide", "jump",
              "breathy", "telephone", "noise"]
# The categories bench/pitch_accuracy also scores without, and what they are.
LEFT_OUT = (["noise"], "added noise")
PEAK = 12000.0
LOWEST_F0, HIGHEST_F0 = 80.0, 400.0
# Vowel targets: four formants (Hz) and their bandwidths.
VOWELS = [([730, 1090, 2440, 3400], [80, 90, 120, 180]), ([270, 2290, 3010, 3700], [60, 100, 150, 200]),
          ([570, 840, 2410, 3400], [70, 80, 120, 180]), ([440, 1020, 2240, 3300], [70, 90, 120, 180]),
          ([300, 870, 2240, 3300], [60, 80, 120, 180]), ([660, 1720, 2410, 3500], [80, 100, 130, 190])]
BLOCK_SECONDS = 0.0025


def flow(shape, u):
    """Glottal flow of one cycle at phases u in [0, 1)."""
    if shape == "rosenberg":
        tp, tn = 0.40, 0.16
    elif shape == "sharp":
        tp, tn = 0.65, 0.05
    else:  # polynomial: a t^2 - b t^3 over the open phase, peak at 2/3 of it
        t = u / 0.6
        return np.where(u < 0.6, 27.0 / 4.0 * (t * t - t * t * t), 0.0)
    rise = 0.5 * (1.0 - np.cos(np.pi * u / tp))
    fall = np.cos(0.5 * np.pi * (u - tp) / tn)
    return np.where(u < tp, rise, np.where(u < tp + tn, fall, 0.0))


def cycle_average(z, cycles):
    """The mean of z over one cycle around every sample: over the samples
    whose cycle position lies within half a cycle of the sample's."""
    c = np.concatenate([[0.0], np.cumsum(z)])
    lo = np.searchsorted(cycles, cycles - 0.5, "left")
    hi = np.searchsorted(cycles, cycles + 0.5, "right")
    return (c[hi] - c[lo]) / np.maximum(hi - lo, 1)


def scale_first_harmonic(s, cycles, gain):
    """s with its first harmonic (relative to the cycle count cycles, one per
    period) scaled by gain."""
    turn = np.exp(-2j * np.pi * cycles)
    out = s.astype(float)
    for _ in range(2):
        first = 2.0 * np.real(cycle_average(out * turn, cycles) * np.conj(turn))
        out = out - (1.0 - gain) * first
        gain = 1.0 if gain > 0.0 else 0.0  # a second pass only takes out what the first left
    return out


def resonators(x, fs, formants, bandwidths):
    """x through a cascade of two-pole resonators whose formants move
    linearly from formants[0] to formants[1] (per resonator) over x."""
    n = len(x)
    block = max(1, int(BLOCK_SECONDS * fs))
    y = x.astype(float)
    for (f_start, f_end), bw in zip(formants, bandwidths):
        if max(f_start, f_end) > 0.45 * fs:
            continue
        out = np.zeros(n)
        state = np.zeros(2)
        for a in range(0, n, block):
            b = min(n, a + block)
            f = f_start + (f_end - f_start) * (a + b) / 2.0 / max(n, 1)
            r = np.exp(-np.pi * bw / fs)
            den = [1.0, -2.0 * r * np.cos(2.0 * np.pi * f / fs), r * r]
            num = [1.0 - r]
            out[a:b], state = lfilter(num, den, y[a:b], zi=state)
        y = out
    return y


class Utterance:
    """Segments with the f0, the cycles' own f0 and the jump flag per
    sample, as pitch_truth.frame_truth reads them."""

    def __init__(self, fs, rng, source, first=1.0, jitter=0.005, shimmer=0.04, breath_db=None):
        self.fs, self.rng, self.source = fs, rng, source
        self.first, self.jitter, self.shimmer, self.breath_db = first, jitter, shimmer, breath_db
        self.parts, self.f0, self.played, self.jump = [], [], [], []
        self.phases = rng.uniform(0.0, 2.0 * np.pi, 200)

    def _append(self, x, f0, jump, played=None):
        self.parts.append(x)
        self.f0.append(f0)
        self.played.append(f0 if played is None else played)
        self.jump.append(jump)

    def silence(self, seconds):
        n = int(seconds * self.fs)
        self._append(np.zeros(n), np.zeros(n), np.zeros(n, bool))

    def fricative(self, seconds, level=1200.0):
        """Noise above 2.5 kHz (above 0.3 of the rate at 8 kHz), soft edges."""
        n = int(seconds * self.fs)
        edge = min(2500.0, 0.3 * self.fs)
        x = pitch_truth.spectrum_shaped(self.rng.normal(0.0, 1.0, n), self.fs,
                                        lambda f: 1.0 / np.sqrt(1.0 + (edge / np.maximum(f, 1.0)) ** 8))
        x *= level / max(np.sqrt(np.mean(x ** 2)), 1e-9) * pitch_truth.ramp(n, self.fs, 0.01)
        self._append(x, np.zeros(n), np.zeros(n, bool))

    def _per_cycle(self, cycles, spread):
        if spread <= 0.0:
            return np.ones(len(cycles))
        index = np.floor(cycles).astype(int)
        draws = 1.0 + spread * self.rng.normal(0.0, 1.0, index.max() + 1)
        return draws[index]

    def voiced(self, f0, vowel_from, vowel_to, jump=None, level=1.0):
        f0 = np.asarray(f0, float)
        n = len(f0)
        fs = self.fs
        played = f0 * np.clip(self._per_cycle(np.cumsum(f0 / fs), self.jitter), 0.9, 1.1)
        cycles = np.cumsum(played / fs) + self.rng.uniform()
        if self.source in ("sine", "random"):
            s = np.zeros(n)
            kmax = int(0.45 * fs / f0.min())
            for k in range(1, kmax + 1):
                amp = np.where(k * f0 < 0.45 * fs, 1.0 / (k * k), 0.0) * (self.first if k == 1 else 1.0)
                # A differentiated source: 6 dB per octave up, so the flow's
                # 12 dB fall is a 6 dB fall at the lips.
                phase = 0.0 if self.source == "sine" else self.phases[k % len(self.phases)]
                s += k * amp * np.sin(2.0 * np.pi * k * cycles + phase)
        else:
            g = flow(self.source, cycles - np.floor(cycles))
            s = np.diff(np.concatenate([[0.0], g]))
            if self.first != 1.0:
                s = scale_first_harmonic(s, cycles, self.first)
            if self.breath_db is not None:
                # Aspiration while the glottis is open.
                noise = self.rng.normal(0.0, 1.0, n) * (g > 0.05)
                noise *= np.sqrt(np.mean(s ** 2)) / max(np.sqrt(np.mean(noise ** 2)), 1e-9) * 10 ** (
                    -self.breath_db / 20.0)
                s = s + noise
        s *= self._per_cycle(cycles, self.shimmer)
        formants = list(zip(vowel_from[0], vowel_to[0]))
        bandwidths = [0.5 * (a + b) for a, b in zip(vowel_from[1], vowel_to[1])]
        x = resonators(s, fs, formants, bandwidths)
        x *= level * PEAK / max(np.abs(x).max(), 1e-9) * pitch_truth.ramp(n, fs, 0.01)
        self._append(x, f0, np.zeros(n, bool) if jump is None else jump, played)

    def signal(self):
        return np.concatenate(self.parts)


def contour(fs, seconds, start, end, wobble=0.0, rate_hz=3.5, phase=0.0):
    n = int(seconds * fs)
    t = np.arange(n) / fs
    f = start * (end / start) ** (t / seconds)
    return f * (1.0 + wobble * np.sin(2.0 * np.pi * rate_hz * t + phase))


def vowel(rng):
    return VOWELS[rng.integers(len(VOWELS))]


def phrase(u, base):
    rng = u.rng
    u.silence(0.15)
    u.voiced(contour(u.fs, 0.5, base * 1.12, base * 1.0, 0.03, phase=rng.uniform(0, 6)), vowel(rng), vowel(rng))
    u.fricative(0.1)
    u.voiced(contour(u.fs, 0.4, base * 1.06, base * 0.94, 0.04, phase=rng.uniform(0, 6)), vowel(rng), vowel(rng))
    u.silence(0.2)
    u.fricative(0.08)
    u.voiced(contour(u.fs, 0.6, base * 1.0, base * 0.85, 0.04, phase=rng.uniform(0, 6)), vowel(rng), vowel(rng),
             level=0.6)
    u.silence(0.2)
    return u


def utterance(category, base, fs, source, rng):
    first = {"missing_first": 0.0, "weak_10dB": 10 ** (-0.5), "weak_20dB": 0.1, "weak_30dB": 10 ** (-1.5)}
    u = Utterance(fs, rng, source, first=first.get(category, 1.0), breath_db=12.0 if category == "breathy" else None)
    if category == "short":
        u.silence(0.1)
        for seconds in rng.permutation([0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.045, 0.065]):
            f = base * rng.uniform(0.9, 1.1)
            u.fricative(rng.uniform(0.06, 0.1))
            u.voiced(contour(fs, seconds, f * 1.02, f * 0.98), vowel(rng), vowel(rng))
            u.silence(rng.uniform(0.08, 0.14))
    elif category == "glide":
        u.silence(0.15)
        top, bottom = HIGHEST_F0, LOWEST_F0
        u.voiced(np.concatenate([contour(fs, 0.9 * np.log2(top / base) + 0.05, base, top),
                                 contour(fs, 0.9 * np.log2(top / bottom), top, bottom),
                                 contour(fs, 0.9 * np.log2(base / bottom) + 0.05, bottom, base)]),
                 vowel(rng), vowel(rng))
        u.silence(0.15)
    elif category == "jump":
        factor = 2.0 if base < 200.0 else 0.5
        for parts in ([(0.45, 1.0), (0.4, factor), (0.35, 1.0)], [(0.3, 1.0), (0.4, factor)]):
            f0 = np.concatenate([np.full(int(s * fs), base * k) for s, k in parts])
            f0 *= 1.0 + 0.02 * np.sin(2.0 * np.pi * 1.5 * np.arange(len(f0)) / fs)
            jump = np.concatenate([np.full(int(s * fs), k != 1.0) for s, k in parts])
            u.silence(0.15)
            u.voiced(f0, vowel(rng), vowel(rng), jump=jump)
        u.silence(0.15)
    else:
        phrase(u, base)
    x = u.signal()
    if category == "highpass":
        fc = 1.8 * base
        x = pitch_truth.spectrum_shaped(x, fs, lambda f: 1.0 / np.sqrt(1.0 + (fc / np.maximum(f, 1.0)) ** 16))
    elif category == "telephone":
        x = pitch_truth.spectrum_shaped(
            x, fs, lambda f: 1.0 / np.sqrt((1.0 + (300.0 / np.maximum(f, 1.0)) ** 12) * (1.0 + (f / 3400.0) ** 12)))
    elif category == "noise":
        noise = pitch_truth.spectrum_shaped(rng.normal(0.0, 1.0, len(x)), fs, lambda f: 1.0 / np.maximum(f, 50.0))
        x = pitch_truth.add_noise(x, noise, 10.0)
    peak = np.abs(x).max()
    if peak > 30000:
        x *= 30000 / peak
    return u, np.clip(np.round(x), -32768, 32767).astype(np.int16)


def write_corpus(corpus_dir, truth_dir, seed=2):
    """Writes the corpus; returns the seconds of audio per rate."""
    seconds = {fs: 0.0 for fs in RATES}
    for fs in RATES:
        for v, base in enumerate(VOICES):
            name = pitch_truth.speaker_name(base, fs)
            os.makedirs(os.path.join(corpus_dir, name), exist_ok=True)
            os.makedirs(os.path.join(truth_dir, name), exist_ok=True)
            for c, category in enumerate(CATEGORIES):
                rng = np.random.default_rng([seed, fs, v, c])
                source = SOURCES[(v + c) % len(SOURCES)]
                u, x = utterance(category, base, fs, source, rng)
                seconds[fs] += len(x) / fs
                pitch_truth.write_wav(os.path.join(corpus_dir, name, category + ".wav"), fs, x)
                pitch_truth.write_truth(os.path.join(truth_dir, name, category + ".tsv"), u, fs)
    return seconds
