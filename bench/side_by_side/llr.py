"""Verification scores side by side: the mean per-frame log-likelihood
ratio of every utterance against every speaker model and the background
model, by bench_llr (gmm/llr_scorer.h: exact, every state, and over the
background's best TOP states per frame) and by scikit-learn's score_samples
of the background model and of each model at its best piece size
(peer.py llr). One thread against one thread and all cores against all
cores; ours and the peer in turns, ROUNDS rounds, each figure the least of
its rounds.

The models are a random background model and MODELS speaker models with its
priors and variances and moved means (as MAP adaptation makes them); the
utterances are drawn from the speaker models in turn. Prints per K the
ratio lines and how far the TOP-state ratios lie from the exact ones (and
the exact ones from scikit-learn's).
usage: llr.py BIN_DIR WORK_DIR [SEED]   (SEED of the random models and
frames, 77 by default)
"""
import os
import subprocess
import sys

import numpy as np

import peer
from score import write_model

D = 26
MODELS = 20
UTTERANCES = 8
UTTERANCE_FRAMES = 1000
TOP = 5
REPEATS = 3
ROUNDS = 3


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    if not peer.have_sklearn("llr"):
        return 0
    os.makedirs(work, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    rng = np.random.default_rng(int(sys.argv[3]) if len(sys.argv) > 3 else 77)
    failures = 0
    described = False
    for k in (16, 32, 64, 256):
        w = rng.uniform(0.5, 1.5, k)
        priors = (w / w.sum()).astype(np.float32)
        means = rng.normal(0.0, 2.0, (k, D)).astype(np.float32)
        var = rng.uniform(0.3, 3.0, (k, D)).astype(np.float32)
        paths, models = [], []
        for m in range(MODELS + 1):
            mu = means if m == 0 else (means + rng.normal(0.0, 0.5, (k, D))).astype(np.float32)
            path = os.path.join(work, "%s_K%d_GMM.txt" % ("ubm" if m == 0 else "m%d" % m, k))
            models.append(write_model(path, priors, mu, var))
            paths.append(path)
        x = np.empty((UTTERANCES * UTTERANCE_FRAMES, D), dtype=np.float32)
        for u in range(UTTERANCES):
            p, mu, v = models[1 + u % MODELS]
            q = p.astype(np.float64)
            s = rng.choice(k, size=UTTERANCE_FRAMES, p=q / q.sum())
            x[u * UTTERANCE_FRAMES:(u + 1) * UTTERANCE_FRAMES] = \
                mu[s] + np.sqrt(v[s]) * rng.normal(size=(UTTERANCE_FRAMES, D))
        frames_path = os.path.join(work, "llr_frames_K%d.f32" % k)
        x.tofile(frames_path)
        arrays = {"count": len(models)}
        for m, (p, mu, v) in enumerate(models):
            arrays.update({"w%d" % m: p.astype(np.float64), "mu%d" % m: mu.astype(np.float64),
                           "var%d" % m: v.astype(np.float64)})
        npz = os.path.join(work, "llr_models_K%d.npz" % k)
        np.savez(npz, **arrays)

        ours_rounds, peer_rounds, ratios = [], [], {}
        for _ in range(ROUNDS):
            out = subprocess.run([os.path.join(bin_dir, "bench_llr"), frames_path, str(D), str(UTTERANCE_FRAMES),
                                  str(REPEATS), str(cores), str(TOP)] + paths,
                                 check=True, capture_output=True, text=True).stdout
            values = {}
            for line in out.splitlines():
                f = line.split()
                if f[0].startswith("llr_"):
                    ratios[(f[0], int(f[1]), int(f[2]))] = float(f[3])
                else:
                    values[f[0]] = f[1]
            ours_rounds.append(values)
            peer_rounds.append(peer.run_variants(["llr", npz, frames_path, D, UTTERANCE_FRAMES, REPEATS], cores,
                                                 reference=False))
        ours = peer.best_of_ours(ours_rounds)
        runs = peer.merge_best(peer_rounds)
        if not described:
            print(peer.describe(runs), flush=True)
            print(peer.processor_line(ours["kernel"]), flush=True)
            described = True
        trials = [(u, m) for u in range(UTTERANCES) for m in range(MODELS)]
        sk = {(u, m): float(runs[0][2]["llr_%d_%d" % (u, m)]) for u, m in trials}
        exact = {t: ratios[("llr_exact",) + t] for t in trials}
        top = {t: ratios[("llr_top",) + t] for t in trials}
        vs_peer = max(abs(exact[t] - sk[t]) for t in trials)
        vs_exact = max(abs(top[t] - exact[t]) for t in trials)
        # The decisions a threshold makes: does the best model of each
        # utterance stay the best, and does the order of the trials stay?
        best_same = all(max(range(MODELS), key=lambda m: top[(u, m)]) ==
                        max(range(MODELS), key=lambda m: exact[(u, m)]) for u in range(UTTERANCES))
        order_exact = sorted(trials, key=lambda t: exact[t])
        order_top = sorted(trials, key=lambda t: top[t])
        swaps = sum(1 for a, b in zip(order_exact, order_top) if a != b)
        failures += 0 if ours["thread_mismatches"] == "0" and vs_peer < 1e-6 else 1
        p1 = float(runs[0][2]["ns_per_frame_model_state"])
        pn = float(runs[1][2]["ns_per_frame_model_state"])
        e1, en = float(ours["exact_threads1_ns_per_frame_model_state"]), float(ours["exact_threadsN_ns_per_frame_model_state"])
        t1, tn = float(ours["top_threads1_ns_per_frame_model_state"]), float(ours["top_threadsN_ns_per_frame_model_state"])
        print("llr K=%d D=%d, %d models, %d utterances of %d frames, one thread: exact %.2f ns per (frame x model x "
              "state), best %d states %.3f ns; score_samples %.2f ns (piece %s) on %s: exact %.2fx, best %d %.1fx faster"
              % (k, D, MODELS, UTTERANCES, UTTERANCE_FRAMES, e1, TOP, t1, p1, runs[0][2]["piece"], runs[0][1], p1 / e1,
                 TOP, p1 / t1),
              flush=True)
        print("llr K=%d, all %d cores: exact %.3f ns, best %d states %.4f ns; score_samples %.2f ns (piece %s) on %s: "
              "exact %.2fx, best %d %.1fx faster; ratios identical on 1 and %d threads: %s"
              % (k, cores, en, TOP, tn, pn, runs[1][2]["piece"], runs[1][1], pn / en, TOP, pn / tn, cores,
                 "yes" if ours["thread_mismatches"] == "0" else "NO"), flush=True)
        print("llr K=%d agreement: exact against score_samples within %.1e; best %d states against exact within "
              "%.2e (ratios of %.1f to %.1f), best model of every utterance %s, %d of %d trials change place in "
              "the order" % (k, vs_peer, TOP, vs_exact, min(exact.values()), max(exact.values()),
                             "the same" if best_same else "CHANGED", swaps, len(trials)), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
