#!/usr/bin/python3
"""The background model's EM through the module beside scikit-learn's
diagonal GaussianMixture.fit on the same frames, one thread against one and
every core against every core, in interleaved rounds:

  ours  speakerkit.train_background(frames, states, max_frames=len(frames)):
        MyInitEM, then MyDoEM for the trainer's 20 expectation and
        maximisation steps (the module's iterations attribute is 21, the
        iteration that stops), on the threads OMP_NUM_THREADS gives
  peer  GaussianMixture(covariance_type="diag", max_iter=20, tol=0,
        reg_covar=1e-5) started from MyInitEM's model (uniform weights, the
        rows (len // states) * i as means, unit variances); fit runs 20
        steps and one more expectation for its labels, on the threads
        OPENBLAS_NUM_THREADS / OMP_NUM_THREADS give, with the frames in
        float64 as scikit-learn keeps them

Each side runs in a process of its own per round (peer.py's environment for
the peer: OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE removed, the kernel named
by threadpoolctl). Two families of frames: "mixture" (draws from a random
1024-state diagonal mixture, as side_by_side/train.py makes them) and
"voices" (the module's features of synthetic voices: harmonics of a gliding
f0 with pauses and noise, several speakers). Every figure is the least of
its rounds; the model's bytes of one thread and of every core are compared.

  background_em.py MODULE_DIR WORK [ROUNDS [FRAMES,...]] [--families F,...]
                   [--no-peer] [--no-peer-one-thread-above N] [--baseline MODULE_DIR2]

--baseline runs a second build of the module in the same rounds (its
models must be the same bytes). ROUNDS defaults to 2, FRAMES to 100000,360000 (one hour of 10 ms frames).
Prints one line per family and frame count, and the load average before and
after. "busy" is the CPU time of our all-core run over its time on every
thread: the rest its threads waited (for one another, or for a processor
the machine's other work held).
"""
import hashlib
import os
import resource
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "side_by_side"))
import peer  # noqa: E402

STATES = 1024
STEPS = 20  # the trainer's iteration limit (kUbmEmOptions)
RATE = 16000


def load_line(when):
    return "load average %s: %.2f %.2f %.2f (1, 5, 15 min)" % ((when,) + os.getloadavg())


def mixture_frames(n, dim, seed):
    rng = np.random.default_rng(seed)
    means = rng.normal(0.0, 2.0, (STATES, dim))
    sd = np.sqrt(rng.uniform(0.3, 3.0, (STATES, dim)))
    states = rng.integers(0, STATES, n)
    return (means[states] + sd[states] * rng.normal(size=(n, dim))).astype(np.float32)


def voice(seconds, seed):
    """Harmonics of a gliding f0 with pauses and a little noise (int16)."""
    rng = np.random.RandomState(seed)
    t = np.arange(int(seconds * RATE)) / RATE
    base = rng.uniform(90.0, 240.0)
    f0 = base * (1.0 + 0.15 * np.sin(2 * np.pi * rng.uniform(0.2, 0.7) * t))
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    s = sum(rng.uniform(0.2, 1.0) / h * np.sin(h * phase) for h in range(1, 12))
    s *= (np.sin(2 * np.pi * rng.uniform(0.3, 0.9) * t) > -0.3)
    s += 0.01 * rng.normal(size=t.size)
    return (s / np.max(np.abs(s)) * 12000).astype(np.int16)


def voice_frames(sk, n, seed):
    """Features of synthetic voices, one after another, until n frames."""
    out, have, speaker = [], 0, 0
    while have < n:
        f = np.asarray(sk.features(voice(60.0, seed * 1000 + speaker), RATE), dtype=np.float32)
        out.append(f)
        have += f.shape[0]
        speaker += 1
    return np.ascontiguousarray(np.concatenate(out)[:n])


def child_ours(module_dir, path, dim):
    sys.path.insert(0, module_dir)
    import speakerkit as sk
    x = np.fromfile(path, dtype=np.float32).reshape(-1, dim)
    r0 = resource.getrusage(resource.RUSAGE_SELF)
    t0 = time.perf_counter()
    g = sk.train_background(x, STATES, max_frames=x.shape[0])
    seconds = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    print("cpu %.4f" % (r1.ru_utime + r1.ru_stime - r0.ru_utime - r0.ru_stime))
    digest = hashlib.sha256()
    for a in (g.priors, g.means, g.variances):
        digest.update(np.ascontiguousarray(a).tobytes())
    print("seconds %.4f" % seconds)
    print("iterations %d" % g.iterations)
    print("model %s" % digest.hexdigest()[:16])


def child_peer(path, dim):
    from sklearn.mixture import GaussianMixture
    from sklearn.exceptions import ConvergenceWarning
    import warnings
    warnings.simplefilter("ignore", ConvergenceWarning)
    x = np.fromfile(path, dtype=np.float32).reshape(-1, dim).astype(np.float64)
    n = x.shape[0]
    g = GaussianMixture(n_components=STATES, covariance_type="diag", max_iter=STEPS, tol=0.0, reg_covar=1e-5,
                        weights_init=np.full(STATES, 1.0 / STATES), means_init=x[[(n // STATES) * i for i in range(STATES)]],
                        precisions_init=np.ones((STATES, dim)))
    t0 = time.perf_counter()
    g.fit(x)
    seconds = time.perf_counter() - t0
    print("seconds %.4f" % seconds)
    print("iterations %d" % g.n_iter_)
    print("blas %s" % peer.blas_description())


def run(args, threads, peer_side):
    env = dict(os.environ)
    if peer_side:
        for v in peer.OPENBLAS_SETTINGS:
            env.pop(v, None)
    env["OPENBLAS_NUM_THREADS"] = env["OMP_NUM_THREADS"] = env["MKL_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, os.path.abspath(__file__)] + args, env=env, check=True,
                         capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, rest = line.partition(" ")
        values[key] = rest
    return values


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--ours":
        child_ours(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        child_peer(sys.argv[2], int(sys.argv[3]))
        return 0
    argv = list(sys.argv[1:])
    if any(a in ("-h", "--help") for a in argv):
        print(__doc__.strip())
        return 0
    peer_one_limit = None
    families = ("mixture", "voices")
    if "--families" in argv:
        i = argv.index("--families")
        families = tuple(argv[i + 1].split(","))
        del argv[i:i + 2]
    baseline = None
    if "--baseline" in argv:
        i = argv.index("--baseline")
        baseline = argv[i + 1]
        del argv[i:i + 2]
    with_peer = "--no-peer" not in argv
    argv = [a for a in argv if a != "--no-peer"]
    if "--no-peer-one-thread-above" in argv:
        i = argv.index("--no-peer-one-thread-above")
        peer_one_limit = int(argv[i + 1])
        del argv[i:i + 2]
    if len(argv) < 2 or any(a.startswith("--") for a in argv):
        print("usage: background_em.py MODULE_DIR WORK [ROUNDS [FRAMES,...]] [--families F,...] [--no-peer]\n"
              "       [--no-peer-one-thread-above N] [--baseline MODULE_DIR2]   (--help: the whole text)",
              file=sys.stderr)
        return 2
    module_dir, work = argv[0], argv[1]
    rounds = int(argv[2]) if len(argv) > 2 else 2
    sizes = [int(v) for v in argv[3].split(",")] if len(argv) > 3 else [100000, 360000]
    with_peer = with_peer and peer.have_sklearn("background_em")
    sys.path.insert(0, module_dir)
    import speakerkit as sk
    os.makedirs(work, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    print(load_line("before"), flush=True)
    failures = 0
    described = False
    for family in families:
        for n in sizes:
            path = os.path.join(work, "%s_%d.f32" % (family, n))
            if not os.path.exists(path):
                x = mixture_frames(n, 26, 11) if family == "mixture" else voice_frames(sk, n, 5)
                x.tofile(path + ".tmp")
                os.replace(path + ".tmp", path)
            dim = 26
            best = {}
            busy = {}
            models = {}
            for _ in range(rounds):
                for threads in (1, cores):
                    if baseline is not None:
                        v = run(["--ours", baseline, path, str(dim)], threads, False)
                        key = ("baseline", threads)
                        best[key] = min(best.get(key, 1e30), float(v["seconds"]))
                        models.setdefault(threads, set()).add(v["model"])
                    v = run(["--ours", module_dir, path, str(dim)], threads, False)
                    key = ("ours", threads)
                    if float(v["seconds"]) < best.get(key, 1e30):
                        busy[threads] = float(v["cpu"]) / (float(v["seconds"]) * threads)
                    best[key] = min(best.get(key, 1e30), float(v["seconds"]))
                    models.setdefault(threads, set()).add(v["model"])
                    iterations = int(v["iterations"])
                    if not with_peer or (threads == 1 and peer_one_limit is not None and n > peer_one_limit):
                        continue
                    v = run(["--peer", path, str(dim)], threads, True)
                    key = ("peer", threads)
                    best[key] = min(best.get(key, 1e30), float(v["seconds"]))
                    if not described:
                        print("peer: scikit-learn on %s" % v["blas"], flush=True)
                        print(peer.processor_line("auto"),
                              flush=True)
                        described = True
            same = len(models[1]) == 1 and models[1] == models[cores]
            failures += 0 if same else 1
            one, every = best[("ours", 1)], best[("ours", cores)]
            text = ("background EM %s K=%d D=%d N=%d, %d steps (iterations %d): ours 1 thread %.2f s, %d threads "
                    "%.2f s (%.1fx its one thread; its threads busy %.0f%% of the time); model %s"
                    % (family, STATES, dim, n, STEPS, iterations, one, cores, every, one / every, 100 * busy[cores],
                       "identical on 1 and %d threads" % cores if same else "DIFFERS"))
            if ("peer", 1) in best:
                text += "; sklearn 1 thread %.2f s (ours %.1fx faster)" % (best[("peer", 1)], best[("peer", 1)] / one)
            if ("peer", cores) in best:
                p = best[("peer", cores)]
                text += "; sklearn %d threads %.2f s (ours %.1fx faster)" % (cores, p, p / every)
            if baseline is not None:
                b1, bn = best[("baseline", 1)], best[("baseline", cores)]
                text += "; baseline module 1 thread %.2f s, %d threads %.2f s (%.1fx its one thread)" % (
                    b1, cores, bn, b1 / bn)
            print(text, flush=True)
    print(load_line("after"), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
