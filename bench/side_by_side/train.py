"""Training side by side: MyInitEM + MyDoEM (bench_train) against
scikit-learn's diagonal GaussianMixture.fit (peer.py) on the same frames, for
the same number of iterations: one thread against one thread (scikit-learn
on the installed BLAS and on the reference BLAS), and scikit-learn on every
core. Ours and the peer run in turns, three rounds; every figure is the least
of its rounds. Prints the ratio lines per K.
usage: train.py BIN_DIR WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

import peer

D = 26
N = 5000
ROUNDS = 3


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    try:
        import sklearn  # noqa: F401
    except ImportError:
        print("train: scikit-learn is not installed (Debian's python3-sklearn); skipping the peer")
        return 0
    os.makedirs(work, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    rng = np.random.default_rng(7)
    described = False
    for k in (16, 32):
        means = rng.normal(0.0, 2.0, (k, D))
        sd = np.sqrt(rng.uniform(0.3, 3.0, (k, D)))
        states = rng.integers(0, k, N)
        x = (means[states] + sd[states] * rng.normal(size=(N, D))).astype(np.float32)
        path = os.path.join(work, "train_K%d.f32" % k)
        x.tofile(path)
        # Ours and the peer in turns, ROUNDS times; the least time of each.
        ours_rounds, peer_rounds = [], []
        for _ in range(ROUNDS):
            out = subprocess.run([os.path.join(bin_dir, "bench_train"), path, str(D), str(k), "3"],
                                 check=True, capture_output=True, text=True).stdout
            ours_rounds.append(dict(line.split() for line in out.splitlines()))
            n = int(ours_rounds[-1]["iterations"])
            peer_rounds.append(peer.run_variants(["train", path, D, k, n], cores))
        ours = peer.best_of_ours(ours_rounds)
        ours_ns = float(ours["ns_per_frame_state_iter"])
        runs = peer.merge_best(peer_rounds)
        if not described:
            print(peer.describe(runs), flush=True)
            described = True
        single = ["sklearn diag fit %.2f ns on %s: ours %.2fx faster"
                  % (float(v["ns_per_frame_state_iter"]), blas, float(v["ns_per_frame_state_iter"]) / ours_ns)
                  for label, blas, v, _ in runs if label != runs[1][0]]
        print("train K=%d D=%d N=%d, one thread: MyDoEM %.2f ns per (frame x state x iteration) over %d iterations; %s"
              % (k, D, N, ours_ns, n, "; ".join(single)), flush=True)
        label, blas, v, _ = runs[1]
        sk = float(v["ns_per_frame_state_iter"])
        print("train K=%d D=%d N=%d, all %d cores: sklearn diag fit %.2f ns on %s, %.2fx its one-thread speed; "
              "MyDoEM (one thread; the trainer uses the cores for speakers side by side) %.2fx faster"
              % (k, D, N, cores, sk, blas, float(runs[0][2]["ns_per_frame_state_iter"]) / sk, sk / ours_ns), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
