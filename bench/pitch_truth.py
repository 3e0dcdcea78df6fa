"""Synthetic speech with a known f0 for every analysis frame.

Six voices (110 to 309 Hz), each at 8 and 16 kHz, as twelve speakers of a
corpus: phrases with declination and pauses, steady tones in noise, glides
spanning more than an octave, genuine octave jumps held for half a second,
a weak or a removed first harmonic, noise-like unvoiced stretches. Every
utterance is a harmonic signal whose instantaneous f0 is known per sample.

    write_corpus(corpus_dir, truth_dir, seed)

writes corpus_dir/<speaker>/<utterance>.wav (16-bit mono PCM) and
truth_dir/<speaker>/<utterance>.tsv with one row per 25 ms analysis frame
(every 10 ms, the frame geometry of redarazeruva):
    frame   0-based analysis frame
    voiced  1 every sample of the frame voiced, 0 none, -1 mixed or an f0
            step inside the frame (left out of every figure)
    f0_hz   the f0 at the frame centre (0 where not voiced)
    jump    1 when the whole frame lies in a genuine octave jump
"""
import os
import wave

import numpy as np

VOICES = [110.0, 140.0, 175.0, 220.0, 262.0, 309.0]
RATES = [8000, 16000]
PEAK = 9000.0


class Utterance:
    """Samples built segment by segment, with the f0 and jump flag per sample."""

    def __init__(self, fs, rng):
        self.fs, self.rng = fs, rng
        self.parts, self.f0, self.jump = [], [], []
        self.phase = 0.0

    def _append(self, x, f0, jump):
        self.parts.append(x)
        self.f0.append(f0)
        self.jump.append(jump)

    def pause(self, seconds, level=15.0):
        n = int(seconds * self.fs)
        self._append(self.rng.normal(0.0, level, n), np.zeros(n), np.zeros(n, bool))

    def unvoiced(self, seconds, level=1500.0):
        """Fricative-like noise: white noise tilted upwards, with soft edges."""
        n = int(seconds * self.fs)
        w = self.rng.normal(0.0, 1.0, n + 1)
        x = (w[1:] - 0.6 * w[:-1]) * level * ramp(n, self.fs)
        self._append(x, np.zeros(n), np.zeros(n, bool))

    def voiced(self, f0, formants, first=1.0, snr_db=None, jump=None, level=1.0):
        """Harmonics of the contour f0 (Hz per sample) shaped by formants
        [(centre, bandwidth)]; first scales the first harmonic (0: removed);
        jump marks samples of a genuine octave jump."""
        f0 = np.asarray(f0, float)
        n = len(f0)
        phase = self.phase + np.cumsum(2.0 * np.pi * f0 / self.fs)
        self.phase = float(phase[-1]) % (2.0 * np.pi)
        x = np.zeros(n)
        kmax = int(0.45 * self.fs / f0.min())
        for k in range(1, kmax + 1):
            fk = k * f0
            amp = envelope(fk, formants) / k
            amp[fk > 0.45 * self.fs] = 0.0
            if k == 1:
                amp = amp * first
            x += amp * np.sin(k * phase)
        x *= level * PEAK / max(np.abs(x).max(), 1e-9)
        x *= ramp(n, self.fs)
        if snr_db is not None:
            rms = np.sqrt(np.mean(x ** 2))
            x = x + self.rng.normal(0.0, rms / 10 ** (snr_db / 20.0), n)
        self._append(x, f0, np.zeros(n, bool) if jump is None else jump)

    def samples(self):
        x = np.concatenate(self.parts)
        return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def ramp(n, fs, seconds=0.02):
    """Raised-cosine onset and offset."""
    r = np.ones(n)
    m = min(int(seconds * fs), n // 2)
    if m > 0:
        edge = 0.5 - 0.5 * np.cos(np.pi * np.arange(m) / m)
        r[:m], r[n - m:] = edge, edge[::-1]
    return r


def envelope(f, formants):
    e = np.full_like(f, 0.05)
    for centre, bw in formants:
        e += 1.0 / (1.0 + ((f - centre) / bw) ** 2)
    return e


VOWELS = [[(700, 110), (1200, 130), (2600, 200)], [(300, 70), (2300, 150), (3000, 200)],
          [(500, 90), (900, 100), (2400, 200)], [(400, 80), (1900, 140), (2600, 200)]]


def contour(fs, seconds, start, end, wobble=0.0, rate_hz=3.0):
    """Log-linear f0 path from start to end Hz with an optional slow wobble."""
    n = int(seconds * fs)
    t = np.arange(n) / fs
    f = start * (end / start) ** (t / seconds)
    if wobble:
        f *= 1.0 + wobble * np.sin(2 * np.pi * rate_hz * t)
    return f


def utterances(base, fs, rng):
    """The utterances of one voice, by name."""
    out = {}

    u = Utterance(fs, rng)  # a phrase: three words with pauses and fricatives
    u.pause(0.2)
    u.voiced(contour(fs, 0.55, base * 1.15, base * 1.0, 0.03), VOWELS[0])
    u.unvoiced(0.12)
    u.voiced(contour(fs, 0.45, base * 1.05, base * 0.92, 0.04), VOWELS[1])
    u.pause(0.25)
    u.unvoiced(0.10)
    u.voiced(contour(fs, 0.7, base * 1.0, base * 0.82, 0.05), VOWELS[2], level=0.7)
    u.pause(0.3)
    out["phrase"] = u

    u = Utterance(fs, rng)  # steady tones in noise, one with a weak first harmonic
    u.pause(0.15)
    u.voiced(contour(fs, 1.0, base, base), VOWELS[3], snr_db=15.0)
    u.pause(0.2)
    u.voiced(contour(fs, 1.0, base * 0.95, base * 0.95), VOWELS[0], first=0.1, snr_db=20.0)
    u.unvoiced(0.15)
    u.pause(0.2)
    out["steady"] = u

    u = Utterance(fs, rng)  # a glide over more than an octave, up and back down
    lo, hi = base * 0.87, base * 1.9
    u.pause(0.15)
    u.voiced(contour(fs, 1.2, lo, hi), VOWELS[2])
    u.voiced(contour(fs, 1.0, hi, lo * 1.1), VOWELS[2])
    u.pause(0.2)
    out["glide"] = u

    u = Utterance(fs, rng)  # genuine octave jumps inside voiced stretches
    factor = 2.0 if base < 200 else 0.5
    # Up (or down) for 0.5 s and back, then once more to the end of a stretch.
    for parts in ([(0.5, 1.0), (0.5, factor), (0.4, 1.0)], [(0.35, 1.0), (0.45, factor)]):
        f0 = np.concatenate([np.full(int(s * fs), base * k) for s, k in parts])
        f0 *= 1.0 + 0.02 * np.sin(2 * np.pi * 2.0 * np.arange(len(f0)) / fs)
        jump = np.concatenate([np.full(int(s * fs), k != 1.0) for s, k in parts])
        u.pause(0.2)
        u.voiced(f0, VOWELS[1], jump=jump)
    u.pause(0.2)
    out["jump"] = u

    u = Utterance(fs, rng)  # no first harmonic, and a noisy phrase end
    u.pause(0.15)
    u.voiced(contour(fs, 0.9, base * 1.1, base * 0.9, 0.03), VOWELS[3], first=0.0)
    u.unvoiced(0.15)
    u.voiced(contour(fs, 0.6, base, base * 0.8), VOWELS[1], snr_db=10.0, level=0.6)
    u.pause(0.25)
    out["nofund"] = u
    return out


def frame_truth(u, fs):
    """Rows (frame, voiced, f0_hz, jump) per analysis frame."""
    f0 = np.concatenate(u.f0)
    jump = np.concatenate(u.jump)
    length, shift = int(fs * 25.0 / 1000.0), int(fs * 10.0 / 1000.0)
    rows = []
    for k in range((len(f0) - length) // shift + 1):
        w = f0[k * shift:k * shift + length]
        voiced_all, voiced_any = bool((w > 0).all()), bool((w > 0).any())
        centre = float(f0[k * shift + length // 2])
        if voiced_all:
            state = 1 if w.max() / w.min() < 1.1 else -1
        else:
            state = -1 if voiced_any else 0
        in_jump = int(bool(jump[k * shift:k * shift + length].all()))
        rows.append((k, state, centre if state == 1 else 0.0, in_jump))
    return rows


def write_wav(path, fs, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(fs)
        w.writeframes(samples.astype("<i2").tobytes())


def speaker_name(base, fs):
    return "v%d_%dk" % (round(base), fs // 1000)


def write_corpus(corpus_dir, truth_dir, seed=1):
    rng = np.random.default_rng(seed)
    seconds = 0.0
    for fs in RATES:
        for base in VOICES:
            name = speaker_name(base, fs)
            os.makedirs(os.path.join(corpus_dir, name))
            os.makedirs(os.path.join(truth_dir, name))
            for utt, u in utterances(base, fs, rng).items():
                x = u.samples()
                seconds += len(x) / fs
                write_wav(os.path.join(corpus_dir, name, utt + ".wav"), fs, x)
                with open(os.path.join(truth_dir, name, utt + ".tsv"), "w") as f:
                    f.write("frame\tvoiced\tf0_hz\tjump\n")
                    for k, state, hz, j in frame_truth(u, fs):
                        f.write("%d\t%d\t%.4f\t%d\n" % (k, state, hz, j))
    return seconds
