"""Synthetic speech with a known f0 for every analysis frame.

Eight voices (62 Hz creaky to 450 Hz high), each at 8 and 16 kHz, as
sixteen speakers of a corpus. Every speaker has one utterance per category:

    phrase         three words with declination, pauses and fricatives
    steady         steady vowels in white noise at 15 and 20 dB
    weak_first     a phrase whose first harmonic is 20 dB down
    missing_first  a phrase without its first harmonic
    glide          a glide over more than an octave, up and back down
    jump           genuine octave jumps held for 0.45-0.5 s
    short          voiced stretches of 50-150 ms between fricatives and pauses
    white_10dB     a phrase in white noise at 10 dB
    pink           a phrase in pink noise, 0 to 20 dB by voice
    babble         a phrase in the babble of four other voices, 0 to 20 dB by voice
    reverb         a phrase in a room (reverberation time 0.3 to 0.6 s by voice)
    jitter         a phrase with 2 % jitter and 15 % shimmer per period
    telephone      (8 kHz only) a phrase through a 300-3400 Hz channel filter
    tel_white      (8 kHz only) the telephone phrase in white noise added
                   after the channel, 10 to 20 dB by voice
    tel_pink       (8 kHz only) a phrase in pink noise, 5 to 20 dB by voice,
                   through the channel
    tel_babble     (8 kHz only) a phrase in babble, 5 to 20 dB by voice,
                   through the channel

The three telephone categories with noise also have three low voices of
their own (68, 76 and 85 Hz, speakers v68_8k, v76_8k and v85_8k, the 68 Hz
one with 1 % jitter and 10 % shimmer; their pitch wobbles twice as much as
the others' and their formants are half as wide): through the channel
their first harmonic in band is the fourth or fifth. These categories draw from a
generator of their own per speaker, so the other categories' audio and
truth are the same as without them.

The 62 Hz voice is creaky throughout (4 % jitter, 25 % shimmer). Every
utterance is a harmonic signal whose smooth f0 is known per sample (jitter
moves single periods around it).

    write_corpus(corpus_dir, truth_dir, seed)

writes corpus_dir/<speaker>/<category>.wav (16-bit mono PCM) and
truth_dir/<speaker>/<category>.tsv with one row per 25 ms analysis frame
(every 10 ms, the frame geometry of redarazeruva):
    frame   0-based analysis frame
    voiced  1 every sample of the frame voiced, 0 none, -1 mixed or an f0
            step inside the frame (left out of every figure)
    f0_hz   the f0 at the frame centre (0 where not voiced)
    jump    1 when the whole frame lies in a genuine octave jump
    cycles_hz  the mean frequency of the cycles played in the frame: with
            jitter the cycles scatter around the smooth f0 (0 where not
            voiced)
The seed draws the noise, the fricatives, the babble, the room and the
jitter; the contours are the same for every seed.
"""
import os
import wave

import numpy as np

VOICES = [62.0, 110.0, 140.0, 175.0, 220.0, 262.0, 309.0, 450.0]
# Low voices that only speak the noisy telephone categories.
LOW_VOICES = [68.0, 76.0, 85.0]
LOW_ROUGH = 68.0
NOISY_TELEPHONE = ["tel_white", "tel_pink", "tel_babble"]
# The categories bench/pitch_accuracy also scores without, and what they are.
LEFT_OUT = (NOISY_TELEPHONE, "a noisy telephone channel")
TELEPHONE_RATE = 8000
RATES = [8000, 16000]
PEAK = 9000.0
CREAKY = 62.0
HIGHEST_F0 = 500.0


class Utterance:
    """Samples built segment by segment, with the f0 and jump flag per sample."""

    def __init__(self, fs, rng, jitter=0.0, shimmer=0.0):
        self.fs, self.rng = fs, rng
        self.jitter, self.shimmer = jitter, shimmer
        self.parts, self.f0, self.played, self.jump = [], [], [], []
        self.phase = 0.0

    def _append(self, x, f0, jump, played=None):
        self.parts.append(x)
        self.f0.append(f0)
        self.played.append(f0 if played is None else played)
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

    def _per_period(self, f0, spread):
        """A factor 1 + spread * N(0, 1) held for one period at a time."""
        n = len(f0)
        out = np.ones(n)
        if spread <= 0.0:
            return out
        i = 0
        while i < n:
            step = max(1, int(self.fs / f0[i]))
            out[i:i + step] = 1.0 + spread * self.rng.normal()
            i += step
        return out

    def voiced(self, f0, formants, first=1.0, snr_db=None, jump=None, level=1.0):
        """Harmonics of the contour f0 (Hz per sample) shaped by formants
        [(centre, bandwidth)]; first scales the first harmonic (0: removed);
        jump marks samples of a genuine octave jump."""
        f0 = np.asarray(f0, float)
        n = len(f0)
        played = f0 * np.clip(self._per_period(f0, self.jitter), 0.8, 1.2)
        phase = self.phase + np.cumsum(2.0 * np.pi * played / self.fs)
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
        x *= np.clip(self._per_period(f0, self.shimmer), 0.2, 2.0)
        x *= level * PEAK / max(np.abs(x).max(), 1e-9)
        x *= ramp(n, self.fs)
        if snr_db is not None:
            rms = np.sqrt(np.mean(x ** 2))
            x = x + self.rng.normal(0.0, rms / 10 ** (snr_db / 20.0), n)
        self._append(x, f0, np.zeros(n, bool) if jump is None else jump, played)

    def signal(self):
        return np.concatenate(self.parts)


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


def phrase(u, base, first=1.0, snr_db=None, lively=1.0, vowels=VOWELS):
    """Three words with pauses and fricatives; lively scales the wobble of
    the pitch."""
    u.pause(0.2)
    u.voiced(contour(u.fs, 0.55, base * 1.15, base * 1.0, 0.03 * lively), vowels[0], first, snr_db)
    u.unvoiced(0.12)
    u.voiced(contour(u.fs, 0.45, base * 1.05, base * 0.92, 0.04 * lively), vowels[1], first, snr_db)
    u.pause(0.25)
    u.unvoiced(0.10)
    u.voiced(contour(u.fs, 0.7, base * 1.0, base * 0.82, 0.05 * lively), vowels[2], first, snr_db, level=0.7)
    u.pause(0.3)
    return u


# Vowels of the low voices: narrow formants (a pressed voice).
NARROW_VOWELS = [[(c, 0.5 * b) for c, b in v] for v in VOWELS]


def spectrum_shaped(x, fs, gain_of_hz):
    """x filtered by a gain per frequency, through one FFT."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / fs)
    return np.fft.irfft(spectrum * gain_of_hz(f), len(x))


def add_noise(x, noise, snr_db):
    """x plus noise scaled so that the voiced power over the noise is snr_db."""
    speech = np.sqrt(np.mean(x[np.abs(x) > 0.05 * np.abs(x).max()] ** 2))
    noise = noise * speech / (np.sqrt(np.mean(noise ** 2)) * 10 ** (snr_db / 20.0))
    return x + noise


def telephone_band(x, fs, taps=129):
    """A channel of 300 to 3400 Hz: a windowed-sinc band-pass filter (taps
    at fs), short like a real channel's response."""
    t = np.arange(taps) - (taps - 1) / 2.0
    band = lambda hz: 2.0 * hz / fs * np.sinc(2.0 * hz / fs * t)  # noqa: E731
    h = (band(3400.0) - band(300.0)) * np.hamming(taps)
    return np.convolve(x, h)[(taps - 1) // 2:(taps - 1) // 2 + len(x)]


def pink(n, fs, rng):
    return spectrum_shaped(rng.normal(0.0, 1.0, n), fs, lambda f: 1.0 / np.sqrt(np.maximum(f, 20.0)))


def babble(n, fs, rng):
    """Four talkers of random pitch and vowels, speaking and pausing."""
    total = np.zeros(n)
    for _ in range(4):
        b = Utterance(fs, rng)
        while sum(len(p) for p in b.parts) < n:
            base = rng.uniform(90.0, 280.0)
            seconds = rng.uniform(0.15, 0.5)
            b.voiced(contour(fs, seconds, base * rng.uniform(0.9, 1.1), base * rng.uniform(0.8, 1.0), 0.04),
                     VOWELS[rng.integers(len(VOWELS))])
            b.pause(rng.uniform(0.02, 0.15), level=0.0)
        total += b.signal()[:n]
    return total


def room(x, fs, rng, rt60):
    """A room: exponentially decaying noise after the direct sound."""
    m = int(rt60 * fs)
    t = np.arange(m) / fs
    ir = rng.normal(0.0, 1.0, m) * np.exp(-6.9 * t / rt60) * 0.25
    ir[:int(0.003 * fs)] = 0.0
    ir[0] = 1.0
    y = np.convolve(x, ir)[:len(x)]
    return y * np.abs(x).max() / np.abs(y).max()


def utterances(index, base, fs, rng):
    """The utterances of one voice, by category; each with its samples."""
    creak = base == CREAKY
    jit, shim = (0.04, 0.25) if creak else (0.0, 0.0)
    make = lambda: Utterance(fs, rng, jit, shim)  # noqa: E731
    out = {}
    out["phrase"] = phrase(make(), base)

    u = make()  # steady vowels in noise
    u.pause(0.15)
    u.voiced(contour(fs, 1.0, base, base), VOWELS[3], snr_db=15.0)
    u.pause(0.2)
    u.voiced(contour(fs, 0.8, base * 0.95, base * 0.95), VOWELS[0], snr_db=20.0)
    u.unvoiced(0.15)
    u.pause(0.2)
    out["steady"] = u

    out["weak_first"] = phrase(make(), base, first=0.1)
    out["missing_first"] = phrase(make(), base, first=0.0)

    u = make()  # a glide over more than an octave, up and back down
    lo, hi = base * 0.87, min(base * 1.9, HIGHEST_F0)
    if hi / lo < 1.6:
        lo = hi / 2.0
    u.pause(0.15)
    u.voiced(contour(fs, 1.2, lo, hi), VOWELS[2])
    u.voiced(contour(fs, 1.0, hi, lo * 1.1), VOWELS[2])
    u.pause(0.2)
    out["glide"] = u

    u = make()  # genuine octave jumps inside voiced stretches
    factor = 2.0 if base < 200 else 0.5
    for parts in ([(0.5, 1.0), (0.5, factor), (0.4, 1.0)], [(0.35, 1.0), (0.45, factor)]):
        f0 = np.concatenate([np.full(int(s * fs), base * k) for s, k in parts])
        f0 *= 1.0 + 0.02 * np.sin(2 * np.pi * 2.0 * np.arange(len(f0)) / fs)
        jump = np.concatenate([np.full(int(s * fs), k != 1.0) for s, k in parts])
        u.pause(0.2)
        u.voiced(f0, VOWELS[1], jump=jump)
    u.pause(0.2)
    out["jump"] = u

    u = make()  # short voiced stretches between fricatives and pauses
    u.pause(0.15)
    for i, seconds in enumerate([0.06, 0.12, 0.05, 0.09, 0.15, 0.07, 0.1, 0.08]):
        u.voiced(contour(fs, seconds, base * (1.05 - 0.02 * i), base * (1.0 - 0.02 * i)), VOWELS[i % 4])
        if i % 2:
            u.pause(rng.uniform(0.08, 0.15))
        else:
            u.unvoiced(rng.uniform(0.06, 0.12))
    u.pause(0.15)
    out["short"] = u

    out["white_10dB"] = phrase(make(), base)
    out["pink"] = phrase(make(), base)
    out["babble"] = phrase(make(), base)
    out["reverb"] = phrase(make(), base)
    out["jitter"] = phrase(Utterance(fs, rng, max(jit, 0.02), max(shim, 0.15)), base)
    if fs == 8000:
        out["telephone"] = phrase(make(), base)

    levels = [0.0, 5.0, 10.0, 20.0]
    samples = {}
    for name, u in out.items():
        x = u.signal()
        if name == "white_10dB":
            x = add_noise(x, rng.normal(0.0, 1.0, len(x)), 10.0)
        elif name == "pink":
            x = add_noise(x, pink(len(x), fs, rng), levels[index % 4])
        elif name == "babble":
            x = add_noise(x, babble(len(x), fs, rng), levels[(index + 2) % 4])
        elif name == "reverb":
            x = room(x, fs, rng, 0.3 + 0.1 * (index % 4))
        elif name == "telephone":
            x = telephone_band(x, fs)
        peak = np.abs(x).max()
        if peak > 30000:
            x *= 30000 / peak
        samples[name] = np.clip(np.round(x), -32768, 32767).astype(np.int16)
    return out, samples


def noisy_telephone(index, base, fs, rng):
    """The noisy telephone utterances of one voice (index among all the
    voices of that rate): white noise after the channel, pink noise and
    babble before it."""
    creak = base == CREAKY
    jit, shim = (0.04, 0.25) if creak else ((0.01, 0.1) if base == LOW_ROUGH else (0.0, 0.0))
    low = base in LOW_VOICES
    out = {name: phrase(Utterance(fs, rng, jit, shim), base, lively=2.0 if low else 1.0,
                        vowels=NARROW_VOWELS if low else VOWELS) for name in NOISY_TELEPHONE}
    samples = {}
    for name, u in out.items():
        x = u.signal()
        if name == "tel_white":
            x = add_noise(telephone_band(x, fs), rng.normal(0.0, 1.0, len(x)), [10.0, 15.0, 20.0][index % 3])
        elif name == "tel_pink":
            x = telephone_band(add_noise(x, pink(len(x), fs, rng), [5.0, 10.0, 20.0][index % 3]), fs)
        else:
            x = telephone_band(add_noise(x, babble(len(x), fs, rng), [20.0, 5.0, 10.0][index % 3]), fs)
        peak = np.abs(x).max()
        if peak > 30000:
            x *= 30000 / peak
        samples[name] = np.clip(np.round(x), -32768, 32767).astype(np.int16)
    return out, samples


def frame_truth(u, fs):
    """Rows (frame, voiced, f0_hz, jump, cycles_hz) per analysis frame:
    f0_hz the smooth contour at the frame centre, cycles_hz the mean
    frequency of the cycles played over the frame (jitter included; the
    same as f0_hz within a hundredth of a cent where there is no jitter)."""
    f0 = np.concatenate(u.f0)
    played = np.concatenate(u.played)
    jump = np.concatenate(u.jump)
    length, shift = int(fs * 25.0 / 1000.0), int(fs * 10.0 / 1000.0)
    rows = []
    for k in range((len(f0) - length) // shift + 1):
        w = f0[k * shift:k * shift + length]
        voiced_all, voiced_any = bool((w > 0).all()), bool((w > 0).any())
        centre = float(f0[k * shift + length // 2])
        mean = float(played[k * shift:k * shift + length].mean())
        if voiced_all:
            state = 1 if w.max() / w.min() < 1.1 else -1
        else:
            state = -1 if voiced_any else 0
        in_jump = int(bool(jump[k * shift:k * shift + length].all()))
        rows.append((k, state, centre if state == 1 else 0.0, in_jump, mean if state == 1 else 0.0))
    return rows


def write_wav(path, fs, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(fs)
        w.writeframes(samples.astype("<i2").tobytes())


def speaker_name(base, fs):
    return "v%d_%dk" % (round(base), fs // 1000)


def write_truth(path, u, fs):
    """Writes the per-frame truth of utterance u at rate fs (frame_truth) as
    the table bench/pitch_accuracy reads."""
    with open(path, "w") as f:
        f.write("frame\tvoiced\tf0_hz\tjump\tcycles_hz\n")
        for k, state, hz, j, cycles in frame_truth(u, fs):
            f.write("%d\t%d\t%.4f\t%d\t%.4f\n" % (k, state, hz, j, cycles))


def write_corpus(corpus_dir, truth_dir, seed=1):
    """Writes the corpus; returns the seconds of audio per rate."""
    rng = np.random.default_rng(seed)
    seconds = {fs: 0.0 for fs in RATES}

    def write(name, fs, built, samples):
        os.makedirs(os.path.join(corpus_dir, name), exist_ok=True)
        os.makedirs(os.path.join(truth_dir, name), exist_ok=True)
        for utt, u in built.items():
            x = samples[utt]
            seconds[fs] += len(x) / fs
            write_wav(os.path.join(corpus_dir, name, utt + ".wav"), fs, x)
            write_truth(os.path.join(truth_dir, name, utt + ".tsv"), u, fs)

    for fs in RATES:
        for index, base in enumerate(VOICES):
            write(speaker_name(base, fs), fs, *utterances(index, base, fs, rng))
    # The noisy telephone categories, each speaker with a generator of its
    # own (the draws above stay those of the other categories).
    for index, base in enumerate(VOICES + LOW_VOICES):
        own = np.random.default_rng([seed, 8000, index])
        write(speaker_name(base, TELEPHONE_RATE), TELEPHONE_RATE, *noisy_telephone(index, base, TELEPHONE_RATE, own))
    return seconds


def write_steps(path, fs, every_s=0.15, seconds=2.0, low_hz=150.0, high_hz=250.0):
    """A voiced tone whose f0 steps between low_hz and high_hz every every_s
    seconds, the first step at every_s + 3 samples; returns the step times."""
    n = int(seconds * fs)
    steps = [every_s * i + 3.0 / fs for i in range(1, int(seconds / every_s))]
    t = np.arange(n) / fs
    f0 = np.array([step_f0(x, steps, low_hz, high_hz) for x in t])
    u = Utterance(fs, np.random.default_rng(0))
    u.voiced(f0, VOWELS[0])
    write_wav(path, fs, np.clip(np.round(u.signal()), -32768, 32767).astype(np.int16))
    return steps


def step_f0(t, steps, low_hz=150.0, high_hz=250.0):
    """The f0 at time t of write_steps."""
    passed = sum(1 for s in steps if t >= s)
    return high_hz if passed % 2 else low_hz
