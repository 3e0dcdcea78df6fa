"""Training side by side: MyInitEM + MyDoEM (bench_train) against
scikit-learn's diagonal GaussianMixture.fit on the same frames, for the same
number of iterations, one thread each. Prints one ratio line per K.
usage: train.py BIN_DIR WORK_DIR
"""
import os
import subprocess
import sys
import time
import warnings

import numpy as np

D = 26
N = 5000


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    try:
        from sklearn.mixture import GaussianMixture
        from sklearn.exceptions import ConvergenceWarning
    except ImportError:
        print("train: scikit-learn is not installed (Debian's python3-sklearn); skipping the peer")
        return 0
    warnings.simplefilter("ignore", ConvergenceWarning)
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(7)
    for k in (16, 32):
        means = rng.normal(0.0, 2.0, (k, D))
        sd = np.sqrt(rng.uniform(0.3, 3.0, (k, D)))
        states = rng.integers(0, k, N)
        x = (means[states] + sd[states] * rng.normal(size=(N, D))).astype(np.float32)
        path = os.path.join(work, "train_K%d.f32" % k)
        x.tofile(path)
        out = subprocess.run([os.path.join(bin_dir, "bench_train"), path, str(D), str(k), "3"],
                             check=True, capture_output=True, text=True).stdout
        ours = dict(line.split() for line in out.splitlines())
        n = int(ours["iterations"])
        ours_ns = float(ours["ns_per_frame_state_iter"])

        x64 = x.astype(np.float64)
        init = x64[[(N // k) * i for i in range(k)]]  # MyInitEM's rows

        def fit_seconds(iters):
            best = float("inf")
            for _ in range(3):
                g = GaussianMixture(n_components=k, covariance_type="diag", max_iter=iters, tol=0.0,
                                    reg_covar=1e-5, means_init=init, init_params="random_from_data",
                                    random_state=0)
                t0 = time.perf_counter()
                g.fit(x64)
                best = min(best, time.perf_counter() - t0)
            return best

        iters = max(n, 2)
        sk_ns = (fit_seconds(iters) - fit_seconds(1)) * 1e9 / (N * k * (iters - 1))
        print("train K=%d D=%d N=%d: MyDoEM %.2f ns per (frame x state x iteration) over %d iterations, "
              "sklearn diag fit %.2f ns (same iterations, single thread): ours %.2fx faster"
              % (k, D, N, ours_ns, n, sk_ns, sk_ns / ours_ns), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
