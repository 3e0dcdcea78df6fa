#!/usr/bin/python3
"""Time of the module speakerkit beside the programs for the same work, one
thread against one, best of interleaved rounds:

  features     one minute of 16 kHz audio: speakerkit.features against a
               wave2feat run on the same file (the program reads the file
               and writes the feature file)
  pitch_track  the same minute: speakerkit.pitch_track against a
               redarazeruva run over a corpus of that one utterance
  score        ten minutes of frames against a 16-state model:
               GaussianMixture.score against the same scoring timed in
               C++ (score_frames_bench: ScoreFrames, as RERIvoz scores, and
               ScoreFiniteFrames, which also tests every piece of frames
               for infinities and NaNs right after the kernel has read it,
               as the module does), and bench_score's scorer (DiagScorer::ProbBatch)
               and kernel (DiagProbBatch) alone, without the logarithms

  module_speed.py BIN MODULE_DIR WORK [ROUNDS]
BIN holds wave2feat, redarazeruva, bench_score and score_frames_bench (a -DBUILD_BENCHMARKS=ON
build); MODULE_DIR the module. Prints one line per comparison with the
ratio module / program.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time
import wave

import numpy as np


def voice(seconds, rate, seed):
    """Harmonics of a gliding f0 with pauses (int16), as the tests make them."""
    rng = np.random.RandomState(seed)
    n = int(seconds * rate)
    t = np.arange(n) / rate
    f0 = 140.0 * (1.0 + 0.15 * np.sin(2 * np.pi * 0.4 * t))
    phase = 2 * np.pi * np.cumsum(f0) / rate
    x = sum(w * np.sin((k + 1) * phase) for k, w in enumerate(rng.uniform(0.2, 1.0, 20) / np.arange(1, 21)))
    x = x / np.max(np.abs(x)) * 0.5 + rng.normal(0.0, 0.01, n)
    x[(t % 1.3) > 1.0] *= 0.001
    return np.round(x * 32767).astype(np.int16)


def best_interleaved(rounds, **runs):
    best = {name: float("inf") for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            t0 = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - t0)
    return best


def main():
    bin_dir, module_dir, work = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    os.environ["OMP_NUM_THREADS"] = "1"
    sys.path.insert(0, module_dir)
    import speakerkit as sk

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "corpus", "spk"))
    rate = 16000
    x = voice(60.0, rate, seed=1)
    wav_path = os.path.join(work, "corpus", "spk", "minute.wav")
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(x.astype("<i2").tobytes())
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")

    def wave2feat():
        subprocess.run([os.path.join(bin_dir, "wave2feat"), "-mswav", "yes", "-wlen", "0.023200", "-nfilt", "31",
                        "-lowerf", "200.000000", "-upperf", "3500.000000", "-nfft", "256", "-srate", f"{rate:f}",
                        "-ncep", "26", "-i", wav_path, "-o", os.path.join(work, "minute.mfc")], check=True, env=env)

    def redarazeruva():
        out = os.path.join(work, "pitch")
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run([os.path.join(bin_dir, "redarazeruva"), os.path.join(work, "corpus"), out], check=True,
                       env=env, stdout=subprocess.DEVNULL)

    best = best_interleaved(rounds, module_features=lambda: sk.features(x, rate), wave2feat=wave2feat,
                            module_pitch=lambda: sk.pitch_track(x, rate), redarazeruva=redarazeruva)
    print(f"features 60 s at 16 kHz: module {best['module_features']:.4f} s, wave2feat {best['wave2feat']:.4f} s, "
          f"ratio {best['module_features'] / best['wave2feat']:.3f}")
    print(f"pitch_track 60 s at 16 kHz: module {best['module_pitch']:.4f} s, redarazeruva {best['redarazeruva']:.4f} s, "
          f"ratio {best['module_pitch'] / best['redarazeruva']:.3f}")

    frames = sk.features(x, rate)
    model_path = os.path.join(work, "model_GMM.txt")
    sk.train(frames, 16).save(model_path)
    model = sk.GaussianMixture.load(model_path)
    frames = np.ascontiguousarray(np.tile(frames, (10, 1)))  # ten minutes of frames
    frames_path = os.path.join(work, "frames.f32")
    frames.tofile(frames_path)
    units = frames.shape[0] * model.n_states
    times = {"module": [], "score_frames": [], "score_finite_frames": [], "scorer": [], "kernel": []}
    for _ in range(rounds):
        t = best_interleaved(3, score=lambda: model.score(frames))["score"]
        times["module"].append(t * 1e9 / units)
        out = subprocess.run([os.path.join(bin_dir, "score_frames_bench"), frames_path, "26", "3", model_path],
                             stdout=subprocess.PIPE, text=True, check=True, env=env).stdout
        fields = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
        assert fields["score"] == f"{model.score(frames):.9g}", "the module's score differs from ScoreFrames"
        times["score_frames"].append(float(fields["score_frames_ns_per_frame_state"]))
        times["score_finite_frames"].append(float(fields["score_finite_frames_ns_per_frame_state"]))
        out = subprocess.run([os.path.join(bin_dir, "bench_score"), frames_path, "26", "3", model_path],
                             stdout=subprocess.PIPE, text=True, check=True, env=env).stdout
        fields = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
        times["scorer"].append(float(fields["scorer_ns_per_frame_state"]))
        times["kernel"].append(float(fields["kernel_ns_per_frame_state"]))
    b = {k: min(v) for k, v in times.items()}
    print(f"score {frames.shape[0]} frames x 16 states, ns per frame and state: module {b['module']:.3f}, "
          f"ScoreFrames {b['score_frames']:.3f} (kernel, logarithms, sum), ScoreFiniteFrames "
          f"{b['score_finite_frames']:.3f} (and the test of the values), scorer alone {b['scorer']:.3f}, "
          f"kernel alone {b['kernel']:.3f}; ratio module / ScoreFrames {b['module'] / b['score_frames']:.3f}, "
          f"module / ScoreFiniteFrames {b['module'] / b['score_finite_frames']:.3f}, "
          f"module / kernel {b['module'] / b['kernel']:.3f} (load average {os.getloadavg()[0]:.1f})")
    # On a busy machine the best times of separate processes drift apart; the
    # ratios of the runs of one round, which ran next to each other, drift less.
    def per_round(a, b):
        return statistics.median(x / y for x, y in zip(times[a], times[b]))
    print(f"score, median over the rounds of the ratio within a round: module / ScoreFrames "
          f"{per_round('module', 'score_frames'):.3f}, ScoreFiniteFrames / ScoreFrames "
          f"{per_round('score_finite_frames', 'score_frames'):.3f}, module / kernel {per_round('module', 'kernel'):.3f}, "
          f"ScoreFrames / kernel {per_round('score_frames', 'kernel'):.3f}")

if __name__ == "__main__":
    main()
