"""A third family of synthetic speech with a known f0, from a third
generator: utterances of espeak-ng resynthesised at a chosen f0.

espeak-ng speaks an English sentence; the sound is read at the family's rate
and cut into frames every 5 ms (30 ms Hann windows). Per frame the spectral
envelope is the cepstrally smoothed magnitude spectrum (quefrencies below
2 ms, so the harmonics of espeak-ng's own voice fall out), and the frame is
called voiced where it is within 35 dB of the loudest frame and more than
half of its energy lies below 1 kHz (vowels, nasals, liquids), unvoiced
otherwise; voiced runs shorter than 40 ms become unvoiced and unvoiced gaps
shorter than 20 ms voiced. The sound is then made anew:

    voiced     harmonics of a chosen f0 contour (the voice's own pitch, with
               declination and two slow wobbles; 0.5 % jitter and 4 %
               shimmer per cycle), each with the amplitude of the frame's
               envelope at its frequency, interpolated between frames; in
               random phases for half of the voices, in sine phase for the
               others; plus an aperiodic part (noise through the same
               envelope) 20 dB below the harmonics
    unvoiced   noise through the frame's envelope, at espeak-ng's level
               (fricatives, bursts); digital silence where espeak-ng is
               silent

so the timing, the formants and their movement, the voicing pattern and the
levels are those of a rule-based speech synthesiser, not of a designed
phrase, while the f0 of every voiced sample is known. Eight voices (espeak-ng
variants, male and female) at 85 to 340 Hz, each at 8 and 16 kHz, one
utterance per category:

    phrase         a sentence
    missing_first  the sentence without its first harmonic
    telephone      the sentence through a 300-3400 Hz channel (129-tap
                   windowed sinc)
    white_10dB     the sentence in white noise at 10 dB
    competing      the sentence beside another voice of the family speaking
                   another sentence, 10 dB below it, its pitch 0.6 to 0.75 or
                   1.35 to 1.7 times the voice's
    rough          the sentence with 2.5 % jitter and 15 % shimmer

The seed draws the sentences, the contours' wobbles, the phases, the jitter,
the noise and the competing voice.

    write_corpus(corpus_dir, truth_dir, seed)

writes the same files as bench/pitch_truth.py (speaker folders v<f0>_<k>k,
one utterance per category, a truth table per utterance with the columns
frame, voiced, f0_hz, jump, cycles_hz on the 25 ms / 10 ms frames). The
truth of a frame is that of bench/pitch_truth.py (pitch_truth.frame_truth).
Needs espeak-ng (Debian's espeak-ng).
"""
import os
import shutil
import subprocess
import tempfile
import wave

import numpy as np
from scipy.signal import istft, resample_poly, stft

import pitch_truth

# (f0 of the voice, espeak-ng voice); the female variants for the higher voices.
VOICES = [(85.0, "en+m1"), (105.0, "en-us+m3"), (130.0, "en+m5"), (160.0, "en-us+m7"), (195.0, "en+f1"),
          (235.0, "en-us+f2"), (285.0, "en+f4"), (340.0, "en-us+f5")]
RATES = [8000, 16000]
CATEGORIES = ["phrase", "missing_first", "telephone", "white_10dB", "competing", "rough"]
# The categories bench/pitch_accuracy also scores without, and what they are.
LEFT_OUT = (["white_10dB", "competing"], "added noise or a competing voice")
SENTENCES = [
    "The north wind and the sun were disputing which was the stronger.",
    "When the sunlight strikes raindrops in the air, they act as a prism.",
    "A rainbow is a division of white light into many beautiful colours.",
    "She sells sea shells by the sea shore every summer morning.",
    "Please call Stella and ask her to bring these things with her.",
    "We also need a small plastic snake and a big toy frog for the kids.",
    "The birch canoe slid on the smooth planks of the old wooden dock.",
    "Glue the sheet to the dark blue background before the paint dries.",
]
ESPEAK_RATE = 22050
HOP_SECONDS, WINDOW_SECONDS, LIFTER_SECONDS = 0.005, 0.030, 0.002
VOICED_DB, LOW_SHARE, LOW_HZ = 35.0, 0.5, 1000.0
SILENT_DB = 50.0
MIN_VOICED_FRAMES, MIN_GAP_FRAMES = 8, 4
APERIODIC_DB = 20.0
PEAK = 16000.0


def espeak(voice, text, folder):
    """espeak-ng's samples of text (its rate), cached in folder."""
    path = os.path.join(folder, "%s_%d.wav" % (voice.replace("+", "_"), SENTENCES.index(text)))
    if not os.path.exists(path):
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with wave.open(path) as w:
        assert w.getframerate() == ESPEAK_RATE and w.getnchannels() == 1
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(float)


class Analysis:
    """Per frame of a sound at fs: the envelope (amplitude per STFT bin), the
    level in dB and the voicing decision."""

    def __init__(self, x, fs):
        self.fs, self.n = fs, len(x)
        self.hop = int(round(HOP_SECONDS * fs))
        self.window = int(round(WINDOW_SECONDS * fs))
        self.nfft = 1 << int(np.ceil(np.log2(2 * self.window)))
        self.freqs, _, stft_values = stft(x, fs, window="hann", nperseg=self.window,
                                          noverlap=self.window - self.hop, nfft=self.nfft, boundary="even",
                                          padded=True)
        mag = np.abs(stft_values).T  # frames x bins
        power = mag ** 2
        self.level_db = 10.0 * np.log10(power.sum(axis=1) + 1e-9)
        low = power[:, self.freqs < LOW_HZ].sum(axis=1) / (power.sum(axis=1) + 1e-9)
        loud = self.level_db.max()
        voiced = (self.level_db > loud - VOICED_DB) & (low > LOW_SHARE)
        self.voiced = self._clean(voiced)
        self.silent = self.level_db < loud - SILENT_DB
        # Cepstral smoothing of the log magnitude.
        log_mag = np.log(mag + 1e-3 * mag.max() + 1e-9)
        cep = np.fft.irfft(log_mag, self.nfft, axis=1)
        keep = int(LIFTER_SECONDS * fs)
        cep[:, keep + 1:self.nfft - keep] = 0.0
        self.envelope = np.exp(np.fft.rfft(cep, self.nfft, axis=1).real)
        self.times = np.arange(len(self.level_db)) * self.hop / fs

    @staticmethod
    def _clean(voiced):
        v = voiced.copy()

        def runs(value):
            out, a = [], 0
            while a < len(v):
                b = a
                while b < len(v) and v[b] == v[a]:
                    b += 1
                if v[a] == value:
                    out.append((a, b))
                a = b
            return out

        for a, b in runs(False):
            if 0 < a and b < len(v) and b - a < MIN_GAP_FRAMES:
                v[a:b] = True
        for a, b in runs(True):
            if b - a < MIN_VOICED_FRAMES:
                v[a:b] = False
        return v


def shaped_noise(analysis, gain, rng):
    """White noise through each frame's envelope times gain per frame."""
    a = analysis
    _, _, stft_values = stft(rng.normal(0.0, 1.0, a.n), a.fs, window="hann", nperseg=a.window,
                             noverlap=a.window - a.hop, nfft=a.nfft, boundary="even", padded=True)
    m = min(stft_values.shape[1], len(gain))
    stft_values = stft_values[:, :m] * (a.envelope[:m] * gain[:m, None]).T
    _, y = istft(stft_values, a.fs, window="hann", nperseg=a.window, noverlap=a.window - a.hop, nfft=a.nfft,
                 boundary=True)
    out = np.zeros(a.n)
    out[:min(a.n, len(y))] = y[:a.n]
    return out


def per_cycle(cycles, spread, rng):
    index = np.floor(cycles - cycles[0]).astype(int)
    return 1.0 + spread * rng.normal(0.0, 1.0, index.max() + 1)[index]


class Resynthesis:
    """The utterance as pitch_truth.frame_truth reads it: the f0 per sample
    (0 where unvoiced), the cycles' own f0 and the jump flag (never)."""

    def __init__(self, x, fs, base, rng, random_phase, first=1.0, jitter=0.005, shimmer=0.04):
        a = Analysis(x, fs)
        n = len(x)
        t = np.arange(n) / fs
        seconds = n / fs
        # The contour: declination over the sentence and two slow wobbles.
        f0 = base * 2.0 ** (0.25 * (0.5 - t / seconds))
        f0 *= 1.0 + 0.04 * np.sin(2.0 * np.pi * rng.uniform(2.0, 3.5) * t + rng.uniform(0, 6.3))
        f0 *= 1.0 + 0.02 * np.sin(2.0 * np.pi * rng.uniform(5.0, 7.0) * t + rng.uniform(0, 6.3))
        # Voiced samples: the frames' decision at the sample's nearest frame;
        # a raised-cosine onset and offset of 10 ms inside each voiced run.
        frame_of = np.minimum(np.round(t / (a.hop / fs)).astype(int), len(a.voiced) - 1)
        voiced = a.voiced[frame_of]
        gate = np.zeros(n)
        edges = np.flatnonzero(np.diff(np.concatenate([[0], voiced.astype(int), [0]])))
        for start, end in zip(edges[::2], edges[1::2]):
            gate[start:end] = pitch_truth.ramp(end - start, fs, 0.01)
        played = f0 * np.clip(per_cycle(np.cumsum(f0 / fs), jitter, rng), 0.9, 1.1)
        cycles = np.cumsum(played / fs) + rng.uniform()
        phases = rng.uniform(0.0, 2.0 * np.pi, 400) if random_phase else np.zeros(400)
        frame_f0 = np.interp(a.times, t, f0)
        harmonics = np.zeros(n)
        for k in range(1, int(0.45 * fs / f0.min()) + 1):
            if k == 1 and first == 0.0:
                continue
            amp = np.array([np.interp(k * g, a.freqs, e) for g, e in zip(frame_f0, a.envelope)])
            amp *= (k * frame_f0 < 0.45 * fs) * (first if k == 1 else 1.0)
            harmonics += np.interp(t, a.times, amp) * np.sin(2.0 * np.pi * k * cycles + phases[k])
        harmonics *= gate * per_cycle(cycles, shimmer, rng)
        # Levels: the harmonics at espeak-ng's voiced level, its unvoiced
        # frames' noise at its level there, the aperiodic part of the voiced
        # frames APERIODIC_DB below the harmonics.
        rms = lambda y, m: np.sqrt(np.mean(y[m] ** 2)) if m.any() else 0.0  # noqa: E731
        harmonics *= rms(x, voiced) / max(rms(harmonics, voiced), 1e-9)
        unvoiced_frames = ~a.voiced & ~a.silent
        noise = shaped_noise(a, unvoiced_frames.astype(float), rng)
        unvoiced = ~voiced & unvoiced_frames[frame_of]
        noise *= rms(x, unvoiced) / max(rms(noise, unvoiced), 1e-9)
        breath = shaped_noise(a, a.voiced.astype(float), rng) * gate
        breath *= rms(harmonics, voiced) / max(rms(breath, voiced), 1e-9) * 10 ** (-APERIODIC_DB / 20.0)
        self.samples = harmonics + noise + breath
        self.f0 = [np.where(voiced, f0, 0.0)]
        self.played = [np.where(voiced, played, 0.0)]
        self.jump = [np.zeros(n, bool)]


def read_at(voice, text, fs, folder):
    """espeak-ng's text at rate fs."""
    g = np.gcd(fs, ESPEAK_RATE)
    return resample_poly(espeak(voice, text, folder), fs // g, ESPEAK_RATE // g)


def utterance(category, v, fs, rng, folder):
    base, voice = VOICES[v]
    text = SENTENCES[rng.integers(len(SENTENCES))]
    x = read_at(voice, text, fs, folder)
    rough = category == "rough"
    u = Resynthesis(x, fs, base, rng, random_phase=v % 2 == 0, first=0.0 if category == "missing_first" else 1.0,
                    jitter=0.025 if rough else 0.005, shimmer=0.15 if rough else 0.04)
    y = u.samples * PEAK / max(np.abs(u.samples).max(), 1e-9)
    if category == "telephone":
        y = pitch_truth.telephone_band(y, fs)
    elif category == "white_10dB":
        y = pitch_truth.add_noise(y, rng.normal(0.0, 1.0, len(y)), 10.0)
    elif category == "competing":
        others = [w for w in range(len(VOICES)) if w != v]
        w = others[rng.integers(len(others))]
        ratio = rng.uniform(0.6, 0.75) if rng.uniform() < 0.5 else rng.uniform(1.35, 1.7)
        other_text = [s for s in SENTENCES if s != text][rng.integers(len(SENTENCES) - 1)]
        z = read_at(VOICES[w][1], other_text, fs, folder)
        c = Resynthesis(z, fs, base * ratio, rng, random_phase=w % 2 == 0).samples
        c = np.resize(c, len(y)) if len(c) < len(y) else c[:len(y)]
        y = pitch_truth.add_noise(y, c, 10.0)
    peak = np.abs(y).max()
    if peak > 30000:
        y *= 30000 / peak
    return u, np.clip(np.round(y), -32768, 32767).astype(np.int16)


def available():
    return shutil.which("espeak-ng") is not None


def write_corpus(corpus_dir, truth_dir, seed=2):
    """Writes the corpus; returns the seconds of audio per rate."""
    seconds = {fs: 0.0 for fs in RATES}
    folder = tempfile.mkdtemp(prefix="pitch_resynth_")
    try:
        for fs in RATES:
            for v, (base, _) in enumerate(VOICES):
                name = pitch_truth.speaker_name(base, fs)
                os.makedirs(os.path.join(corpus_dir, name), exist_ok=True)
                os.makedirs(os.path.join(truth_dir, name), exist_ok=True)
                for c, category in enumerate(CATEGORIES):
                    rng = np.random.default_rng([seed, fs, v, c, 3])
                    u, x = utterance(category, v, fs, rng, folder)
                    seconds[fs] += len(x) / fs
                    pitch_truth.write_wav(os.path.join(corpus_dir, name, category + ".wav"), fs, x)
                    pitch_truth.write_truth(os.path.join(truth_dir, name, category + ".tsv"), u, fs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return seconds
