"""Scoring side by side: the same random diagonal models (written as model
parameter files) and the same frames, scored by bench_score (our scorer) and
by scikit-learn's GaussianMixture.score_samples (peer.py): one thread against
one thread (scikit-learn on the installed BLAS and on the reference BLAS),
and all cores against all cores (ours: the frames of every model cut into
pieces shared by the threads; scikit-learn: its BLAS on every core). Ours
and the peer run in turns, three rounds of best-of-5 each; every figure is
the least of its rounds.

Prints two ratio lines per number of states K, and checks that the mean
log-likelihoods agree once the normalising base 6.28318 (instead of 2 pi) and
the density floor at the float 1e-40 are taken into account.
usage: score.py BIN_DIR WORK_DIR
"""
import math
import os
import subprocess
import sys
import time

import numpy as np

import peer

D = 26
MODELS = 6
FRAMES = 12000
REPEATS = 5
ROUNDS = 3
BASE_OFFSET = 0.5 * D * math.log(2.0 * math.pi / 6.28318)  # ours minus exact, per frame
FLOOR = float(np.float32(1e-40))
TOLERANCE = 2e-6  # single-precision steps, far below BASE_OFFSET (1.1e-5)


def write_model(path, priors, means, variances):
    """Writes the model file (%g, "  " after every value) and returns the
    values as the reader will see them."""
    k, d = means.shape
    fmt = lambda v: "%g" % v
    lines = ["%d  %d" % (d, k), "".join(fmt(p) + "  " for p in priors)]
    lines += ["".join(fmt(v) + "  " for v in row) for row in means]
    for s in range(k):
        for i in range(d):
            row = np.zeros(d)
            row[i] = variances[s, i]
            lines.append("".join(fmt(v) + "  " for v in row))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    back = lambda a: np.array([np.float32(float(fmt(v))) for v in np.ravel(a)], dtype=np.float32).reshape(np.shape(a))
    return back(priors), back(means), back(variances)


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    if not peer.have_sklearn("score"):
        return 0
    from sklearn.mixture import GaussianMixture
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(2024)
    failures = 0
    described = False
    for k in (16, 32, 64, 256):
        paths, models = [], []
        for m in range(MODELS):
            means = rng.normal(0.0, 2.0, (k, D)).astype(np.float32)
            var = rng.uniform(0.3, 3.0, (k, D)).astype(np.float32)
            w = rng.uniform(0.5, 1.5, k)
            priors = (w / w.sum()).astype(np.float32)
            path = os.path.join(work, "m%d_K%d_GMM.txt" % (m, k))
            models.append(write_model(path, priors, means, var))
            paths.append(path)
        # Frames drawn from all models in turn, each from a state by prior.
        x = np.empty((FRAMES, D), dtype=np.float32)
        for r in range(FRAMES):
            p, mu, var = models[r % MODELS]
            q = p.astype(np.float64)
            s = rng.choice(k, p=q / q.sum())
            x[r] = mu[s] + np.sqrt(var[s]) * rng.normal(size=D)
        frames_path = os.path.join(work, "frames_K%d.f32" % k)
        x.tofile(frames_path)

        cores = len(os.sched_getaffinity(0))

        def run_ours():
            out = subprocess.run([os.path.join(bin_dir, "bench_score"), "--threads", str(cores), frames_path, str(D),
                                  str(REPEATS)] + paths, check=True, capture_output=True, text=True).stdout
            values, means = {}, []
            for line in out.splitlines():
                f = line.split()
                if f[0] == "mean_loglik":
                    means.append(float(f[2]))
                else:
                    values[f[0]] = f[1]
            return values, means

        x64 = x.astype(np.float64)
        gmms = []
        arrays = {"count": len(models)}
        for m, (p, mu, var) in enumerate(models):
            g = GaussianMixture(n_components=k, covariance_type="diag")
            g.weights_ = p.astype(np.float64)
            g.means_ = mu.astype(np.float64)
            g.covariances_ = var.astype(np.float64)
            g.precisions_cholesky_ = 1.0 / np.sqrt(g.covariances_)
            gmms.append(g)
            arrays.update({"w%d" % m: g.weights_, "mu%d" % m: g.means_, "var%d" % m: g.covariances_})
        models_path = os.path.join(work, "models_K%d.npz" % k)
        np.savez(models_path, **arrays)
        # Ours and the peer in turns, ROUNDS times; the least time of each.
        ours_rounds, peer_rounds = [], []
        for _ in range(ROUNDS):
            values, means_ours = run_ours()
            ours_rounds.append(values)
            peer_rounds.append(peer.run_variants(["score", models_path, frames_path, D, REPEATS], cores))
        ours = peer.best_of_ours(ours_rounds)
        runs = peer.merge_best(peer_rounds)
        if not described:
            print(peer.describe(runs), flush=True)
            print(peer.processor_line(ours["kernel"]), flush=True)
            described = True

        # Agreement: sklearn's per-state log densities, shifted to our base,
        # rounded and floored like ours, weighted in single precision (the
        # floor times a prior is a subnormal float) and mixed in double.
        worst = 0.0
        for g, (p, _, _), ours_mean in zip(gmms, models, means_ours):
            logp = g._estimate_log_prob(x64) + BASE_OFFSET
            dens = np.exp(logp)
            dens = np.where(dens < 1e-40, np.float32(FLOOR), dens.astype(np.float32))
            t = (dens * p[np.newaxis, :]).astype(np.float32)  # prior x density in single precision
            ref = np.mean(np.log(t.astype(np.float64).sum(axis=1)))
            worst = max(worst, abs(ours_mean - ref))
        plain = np.mean(gmms[0].score_samples(x64))
        agree = worst < TOLERANCE
        failures += 0 if agree and ours["kernel_mismatches"] == "0" else 1
        failures += 0 if ours.get("threaded_mismatches", "0") == "0" else 1
        kern = float(ours["kernel_ns_per_frame_state"])
        single = ["score_samples %.2f ns on %s (pieces: %s): ours %.2fx faster"
                  % (float(v["ns_per_frame_state"]), blas, v.get("piece", "?"), float(v["ns_per_frame_state"]) / kern)
                  for label, blas, v, _ in runs if label != runs[1][0]]
        print("score K=%d D=%d, one thread: ours %.2f ns per (frame x state) (kernel %s; DiagScorer %s ns, "
              "MyGetProb %s ns); %s; mean log-likelihoods agree to %.1e (base offset %.2e, sklearn model 0 "
              "plain %.4f) %s"
              % (k, D, kern, ours["kernel"], ours["scorer_ns_per_frame_state"], ours["mygetprob_ns_per_frame_state"],
                 "; ".join(single), worst, BASE_OFFSET, plain, "OK" if agree else "MISMATCH"), flush=True)
        if "threaded_kernel_ns_per_frame_state" in ours:
            threaded = float(ours["threaded_kernel_ns_per_frame_state"])
            label, blas, v, _ = runs[1]
            sk = float(v["ns_per_frame_state"])
            print("score K=%d D=%d, all %d cores: ours %.2f ns of wall time per (frame x state) (%.1fx its one-thread "
                  "time), score_samples %.2f ns on %s: ours %.2fx faster%s"
                  % (k, D, cores, threaded, kern / threaded, sk, blas, sk / threaded,
                     "" if ours.get("threaded_mismatches") == "0" else "; THREADED RESULTS DIFFER"), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
