"""Training side by side: MyInitEM + MyDoEM (bench_train) against
scikit-learn's diagonal GaussianMixture.fit (peer.py) on the same frames, for
the same number of iterations: one thread against one thread (scikit-learn
on the installed BLAS and on the reference BLAS), and scikit-learn on every
core. Ours and the peer run in turns (five rounds for the speakers' models,
three for the background model's size); every figure is the least of its
rounds. Prints the ratio lines per K and the load average before and after.
usage: train.py BIN_DIR WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

import peer

D = 26
# (states, frames, iteration limit or None for the trainer's 200, rounds):
# the speakers' models, then a background model's size on every core.
CASES = [(16, 5000, None, 5), (32, 5000, None, 5), (64, 200000, 10, 3), (256, 200000, 10, 3)]
# Calls of MyDoEM per round of ours (the least kept): the small cases take a
# few milliseconds each.
SMALL_REPEATS = 10


def load_line(when):
    return "load average %s: %.2f %.2f %.2f (1, 5, 15 min)" % ((when,) + os.getloadavg())


def parse(out):
    return dict(line.split() for line in out.splitlines() if len(line.split()) == 2)


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    if not peer.have_sklearn("train"):
        return 0
    os.makedirs(work, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    rng = np.random.default_rng(7)
    print(load_line("before"), flush=True)
    described = False
    failures = 0
    for k, n, limit, rounds in CASES:
        means = rng.normal(0.0, 2.0, (k, D))
        sd = np.sqrt(rng.uniform(0.3, 3.0, (k, D)))
        states = rng.integers(0, k, n)
        x = (means[states] + sd[states] * rng.normal(size=(n, D))).astype(np.float32)
        path = os.path.join(work, "train_K%d_N%d.f32" % (k, n))
        x.tofile(path)
        big = limit is not None
        # Ours (one thread and, for the large cases, every core) and the
        # peer in turns; the least time of each.
        ours_rounds, all_rounds, peer_rounds = [], [], []
        for _ in range(rounds):
            args = [os.path.join(bin_dir, "bench_train"), path, str(D), str(k), "1" if big else str(SMALL_REPEATS)]
            ours_rounds.append(parse(subprocess.run(args + ["1"] + ([str(limit)] if big else []), check=True,
                                                    capture_output=True, text=True).stdout))
            if big:
                all_rounds.append(parse(subprocess.run(args + [str(cores), str(limit)], check=True,
                                                       capture_output=True, text=True).stdout))
            steps = int(ours_rounds[-1]["iterations"]) if not big else limit
            peer_rounds.append(peer.run_variants(["train", path, D, k, steps], cores, reference=not big))
        ours = peer.best_of_ours(ours_rounds)
        ours_ns = float(ours["ns_per_frame_state_iter"])
        runs = peer.merge_best(peer_rounds)
        if not described:
            print(peer.describe(runs), flush=True)
            print(peer.processor_line(ours["kernel"]), flush=True)
            described = True
        single = ["sklearn diag fit %.2f ns on %s: ours %.2fx faster"
                  % (float(v["ns_per_frame_state_iter"]), blas, float(v["ns_per_frame_state_iter"]) / ours_ns)
                  for label, blas, v, _ in runs if label != runs[1][0]]
        print("train K=%d D=%d N=%d, one thread: MyDoEM %.2f ns per (frame x state x iteration) over %d iterations; %s"
              % (k, D, n, ours_ns, steps, "; ".join(single)), flush=True)
        label, blas, v, _ = runs[1]
        sk = float(v["ns_per_frame_state_iter"])
        if big:
            every = peer.best_of_ours(all_rounds)
            every_ns = float(every["ns_per_frame_state_iter"])
            same = every["model_hash"] == ours["model_hash"]
            failures += 0 if same else 1
            print("train K=%d D=%d N=%d, all %d cores: MyDoEM on %d threads %.2f ns (%.1fx its one thread; %d "
                  "iterations %.2f s), sklearn diag fit %.2f ns on %s (%.1fx its one thread): ours %.2fx faster; "
                  "model %s on 1 and %d threads"
                  % (k, D, n, cores, cores, every_ns, ours_ns / every_ns, limit, float(every["seconds"]), sk, blas,
                     float(runs[0][2]["ns_per_frame_state_iter"]) / sk, sk / every_ns,
                     "identical" if same else "DIFFERS", cores), flush=True)
        else:
            print("train K=%d D=%d N=%d, all %d cores: sklearn diag fit %.2f ns on %s, %.2fx its one-thread speed; "
                  "MyDoEM (one thread; the trainer uses the cores for speakers side by side) %.2fx faster"
                  % (k, D, n, cores, sk, blas, float(runs[0][2]["ns_per_frame_state_iter"]) / sk, sk / ours_ns),
                  flush=True)
    print(load_line("after"), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
