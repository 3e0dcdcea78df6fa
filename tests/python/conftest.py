"""Fixtures of the module and corpus-preparation tests.

The build passes SPEAKERKIT_BIN (the programs) and puts the module on
PYTHONPATH; signals are synthetic, from fixed seeds.
"""
import ctypes
import os
import subprocess
import wave

import numpy as np
import pytest

BIN = os.environ.get("SPEAKERKIT_BIN", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

_libc = ctypes.CDLL(None)
_libc.strtof.restype = ctypes.c_float
_libc.strtof.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]


def program(name):
    path = os.path.join(BIN, name)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not built (SPEAKERKIT_BIN must name the programs' folder)")
    return path


def voice(f0, seconds, rate, seed, pauses=True):
    """A voiced sound: harmonics of a gliding f0 with a timbre of its own,
    a little noise, and (pauses) silent stretches, as int16 samples."""
    rng = np.random.RandomState(seed)
    n = int(seconds * rate)
    t = np.arange(n) / rate
    glide = f0 * (1.0 + 0.08 * np.sin(2 * np.pi * 0.7 * t + seed))
    phase = 2 * np.pi * np.cumsum(glide) / rate
    weights = rng.uniform(0.2, 1.0, size=12) / np.arange(1, 13)
    x = sum(w * np.sin((k + 1) * phase) for k, w in enumerate(weights) if (k + 1) * f0 < rate / 2)
    x = x / np.max(np.abs(x)) * 0.5 + rng.normal(0.0, 0.01, size=n)
    if pauses:
        x[(t % 1.0) > 0.8] *= 0.001
    return np.round(x * 32767).astype(np.int16)


def write_wav(path, samples, rate, bits=16):
    """A PCM WAVE file of one channel; 8-bit files take uint8 samples."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(samples).astype("<i2" if bits == 16 else "u1").tobytes())


def to_uint8(samples):
    return (samples.astype(np.int32) // 256 + 128).astype(np.uint8)


def read_features(path):
    """A feature file: the value count big-endian, then little-endian floats."""
    data = open(path, "rb").read()
    count = int.from_bytes(data[:4], "big")
    return np.frombuffer(data, dtype="<f4", count=count, offset=4)


def read_text_frames(path, dim=26):
    """The frames of a _test.txt or _train.txt file, each number read by strtof
    as the programs read them."""
    values = [_libc.strtof(tok, None) for tok in open(path, "rb").read().split()]
    return np.array(values, dtype=np.float32).reshape(-1, dim)


def run(args, cwd=None):
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert done.returncode == 0, f"{args} ended with {done.returncode}: {done.stdout.decode(errors='replace')}"
    return done.stdout.decode(errors="replace")


SPEAKERS = {"ann": 210.0, "bob": 115.0, "cyd": 160.0}


@pytest.fixture(scope="module")
def corpus_runs(tmp_path_factory):
    """A corpus of three speakers (train: two utterances, test: one, 8 kHz,
    cyd's 8-bit),
    with the trainer, RERIvoz and redarazeruva run over it once."""
    root = tmp_path_factory.mktemp("corpus")
    for part, seeds in (("train", (1, 2)), ("test", (3,))):
        for i, (name, f0) in enumerate(SPEAKERS.items()):
            os.makedirs(root / part / name)
            for seed in seeds:
                samples = voice(f0, 2.5, 8000, seed * 10 + i)
                if part == "test" and name == "cyd":  # one 8-bit utterance
                    write_wav(root / part / name / f"u{seed}.wav", to_uint8(samples), 8000, bits=8)
                else:
                    write_wav(root / part / name / f"u{seed}.wav", samples, 8000)
    work = root / "GMM_Train"
    os.makedirs(work)
    os.symlink(program("wave2feat"), work / "wave2feat")
    run([program("RERIvoz-train"), "../train", "0.01", "8", "--copies", "0"], cwd=work)
    run([program("RERIvoz"), "../test", "0.01"], cwd=work)
    run([program("redarazeruva"), "test", "pitch"], cwd=root)
    return root
