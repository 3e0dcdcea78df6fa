"""The scikit-learn side of the side-by-side runs, in a process of its own so
that each run can have its own BLAS and thread count (chosen by the caller
through the environment: LD_LIBRARY_PATH for the BLAS library,
OPENBLAS_NUM_THREADS / OMP_NUM_THREADS for the threads). Prints which BLAS
numpy runs and with how many threads (threadpoolctl, which scikit-learn
ships), then the timing.

usage:
  peer.py score MODELS.npz FRAMES.f32 DIM REPEATS
      score_samples of every model on the frames, best of REPEATS, at its
      best piece size (all frames at once, 4096 or 1024 at a time); prints
      "ns_per_frame_state X" and "piece P"
  peer.py llr MODELS.npz FRAMES.f32 DIM UTTERANCE_FRAMES REPEATS
      mean log-likelihood ratio of every utterance against every model
      and the background model (model 0), score_samples per utterance;
      prints "ns_per_frame_model_state X" and "llr_U_M X" lines
  peer.py train FRAMES.f32 DIM STATES ITERATIONS
      diagonal GaussianMixture.fit from MyInitEM's means; per iteration =
      (time of n iterations - time of 1) / (n - 1); prints
      "ns_per_frame_state_iter X"

run_variants() runs it for the callers (score.py, train.py, e2e.py) in each
BLAS variant: the BLAS numpy is installed with (OpenBLAS when Debian's
libopenblas0-pthread provides the BLAS alternative) on one thread and on
every core, and Debian's reference BLAS (LD_LIBRARY_PATH pointing at its
libblas and liblapack, so numpy and scipy both load it; one thread).
OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, when set, are removed from the
peer's environment only (they make OpenBLAS pick a slower kernel); the line
"blas ..." tells which kernel then runs.
"""
import os
import re
import subprocess
import sys
import sysconfig
import time
import warnings

import numpy as np

OPENBLAS_SETTINGS = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")
# Piece sizes score_samples is timed with (None: every frame at once).
PIECES = (None, 4096, 1024)


def reference_blas_dirs():
    arch = sysconfig.get_config_var("MULTIARCH") or "x86_64-linux-gnu"
    dirs = ["/usr/lib/%s/blas" % arch, "/usr/lib/%s/lapack" % arch]
    return dirs if os.path.exists(os.path.join(dirs[0], "libblas.so.3")) else None


def run_variants(args, cores, python=sys.executable, reference=True):
    """Runs peer.py ARGS in each variant; returns a list of
    (label, blas text, {key: value}, library file) in the order: installed BLAS one thread,
    installed BLAS all cores, reference BLAS one thread (when installed and reference is true)."""
    base = dict(os.environ)
    removed = [v for v in OPENBLAS_SETTINGS if v in base]
    for v in OPENBLAS_SETTINGS:
        base.pop(v, None)
    variants = [("1 thread", 1, None), ("%d threads" % cores, cores, None)]
    ref = reference_blas_dirs() if reference else None
    if ref:
        variants.append(("reference BLAS", 1, ref))
    results = []
    for label, threads, libdirs in variants:
        env = dict(base)
        env["OPENBLAS_NUM_THREADS"] = env["OMP_NUM_THREADS"] = env["MKL_NUM_THREADS"] = str(threads)
        if libdirs:
            env["LD_LIBRARY_PATH"] = ":".join(libdirs + ([env["LD_LIBRARY_PATH"]] if env.get("LD_LIBRARY_PATH") else []))
        out = subprocess.run([python, os.path.abspath(__file__)] + [str(a) for a in args], env=env,
                             check=True, capture_output=True, text=True).stdout
        values, blas, library = {}, "?", "?"
        for line in out.splitlines():
            key, _, rest = line.partition(" ")
            if key == "blas":
                blas, _, library = rest.partition(" | ")
            else:
                values[key] = rest
        if removed:
            library += " (%s unset for this run)" % " and ".join(removed)
        results.append((label, blas, values, library))
    return results


def merge_best(rounds):
    """Runs of several rounds (lists as run_variants returns them) merged:
    every timing (keys starting with "ns_") the least over the rounds."""
    merged = []
    for i, (label, blas, values, library) in enumerate(rounds[0]):
        best = dict(values)
        for other in rounds[1:]:
            for key, v in other[i][2].items():
                if key.startswith("ns_"):
                    best[key] = "%.4f" % min(float(best[key]), float(v))
        merged.append((label, blas, best, library))
    return merged


def best_of_ours(outputs):
    """The key/value lines of several runs of one of our programs: every
    timing (keys containing "ns_per") the least over the runs."""
    best = dict(outputs[0])
    for other in outputs[1:]:
        for key, v in other.items():
            if "ns_per" in key:
                best[key] = "%.4f" % min(float(best[key]), float(v))
    return best


def describe(runs):
    """One line naming the library file of every variant."""
    return "peer BLAS: " + "; ".join("%s: %s" % (blas, library) for _, blas, _, library in runs)


def have_sklearn(who):
    """True when scikit-learn can be imported; otherwise says that who skips
    the peer."""
    try:
        import sklearn  # noqa: F401
    except ImportError:
        print("%s: scikit-learn is not installed (Debian's python3-sklearn); skipping the peer" % who)
        return False
    return True


def processor_line(kernel):
    """The processor's vector features that the kernel paths use, and the
    path that ran ("avx512", "avx2+fma", ...)."""
    flags = set()
    for line in open("/proc/cpuinfo"):
        if line.startswith("flags"):
            flags = set(line.split(":", 1)[1].split())
            break
    wanted = ["sse2", "avx", "avx2", "fma", "avx512f", "avx512dq", "avx512bw", "avx512vl"]
    have = [f for f in wanted if f in flags]
    missing = [f for f in wanted if f not in flags]
    return "processor: %s; vector features %s%s; kernel path %s" % (
        model_name(), " ".join(have), (" (not: %s)" % " ".join(missing)) if missing else "", kernel)


def model_name():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "?"


def blas_description():
    """The BLAS library numpy's matrix products run in, its kernel (OpenBLAS's
    core type) and its thread count, then the library file: "TEXT | PATH"."""
    import threadpoolctl
    maps = open("/proc/self/maps").read()
    paths = sorted(set(re.findall(r"(/\S*/libblas\.so\S*)", maps)))
    info = [i for i in threadpoolctl.threadpool_info() if i.get("user_api") == "blas"]
    if info:
        i = info[0]
        n = i.get("num_threads")
        name = "OpenBLAS" if i.get("internal_api") == "openblas" else i.get("internal_api")
        text = "%s %s, %s kernel, %d thread%s" % (name, i.get("version"), i.get("architecture"), n,
                                                 "" if n == 1 else "s")
    else:
        text = "reference BLAS, 1 thread"
    return "%s | %s" % (text, paths[0] if paths else "?")


def load_frames(path, dim):
    return np.fromfile(path, dtype=np.float32).reshape(-1, dim).astype(np.float64)


def load_gmms(models_path):
    """The diagonal models of an npz file (count, w<m>, mu<m>, var<m>) as
    fitted GaussianMixture objects."""
    from sklearn.mixture import GaussianMixture
    data = np.load(models_path)
    gmms = []
    for m in range(int(data["count"])):
        g = GaussianMixture(n_components=data["w%d" % m].shape[0], covariance_type="diag")
        g.weights_ = data["w%d" % m]
        g.means_ = data["mu%d" % m]
        g.covariances_ = data["var%d" % m]
        g.precisions_cholesky_ = 1.0 / np.sqrt(g.covariances_)
        gmms.append(g)
    return gmms


def score(models_path, frames_path, dim, repeats):
    x = load_frames(frames_path, dim)
    gmms = load_gmms(models_path)
    units = sum(x.shape[0] * g.weights_.shape[0] for g in gmms)
    for g in gmms:  # warm-up: thread pool start, first-touch pages
        g.score_samples(x[:64])
    # Its best piece size: the whole frame set at once, or PIECES frames at
    # a time; the least time of REPEATS for each.
    timings = {}
    for piece in PIECES:
        best = float("inf")
        for _ in range(repeats):
            t0 = time.perf_counter()
            for g in gmms:
                if piece is None:
                    g.score_samples(x)
                else:
                    for r in range(0, x.shape[0], piece):
                        g.score_samples(x[r:r + piece])
            best = min(best, time.perf_counter() - t0)
        timings[piece] = best
    piece = min(timings, key=timings.get)
    print("ns_per_frame_state %.4f" % (timings[piece] * 1e9 / units))
    print("piece %s" % ("all" if piece is None else piece))


def train(frames_path, dim, k, iterations):
    from sklearn.mixture import GaussianMixture
    from sklearn.exceptions import ConvergenceWarning
    warnings.simplefilter("ignore", ConvergenceWarning)
    x = load_frames(frames_path, dim)
    n = x.shape[0]
    init = x[[(n // k) * i for i in range(k)]]  # MyInitEM's rows

    def fit_seconds(iters):
        best = float("inf")
        for _ in range(3 if n * k < 10 ** 7 else 1):
            g = GaussianMixture(n_components=k, covariance_type="diag", max_iter=iters, tol=0.0,
                                reg_covar=1e-5, means_init=init, init_params="random_from_data",
                                random_state=0)
            t0 = time.perf_counter()
            g.fit(x)
            best = min(best, time.perf_counter() - t0)
        return best

    iterations = max(iterations, 2)
    fit_seconds(1)  # warm-up
    per = (fit_seconds(iterations) - fit_seconds(1)) / (iterations - 1)
    print("ns_per_frame_state_iter %.4f" % (per * 1e9 / (n * k)))


def llr(models_path, frames_path, dim, utterance, repeats):
    """Mean log-likelihood ratios of every utterance against every model and
    the background model (model 0 of the file): score_samples of the
    background and of each model, at its best piece size (all utterances'
    frames at once, PIECES frames at a time, or one utterance at a time),
    the least time of REPEATS for each; then each utterance's mean of the
    differences."""
    x = load_frames(frames_path, dim)
    gmms = load_gmms(models_path)
    utterances = x.shape[0] // utterance
    x = x[:utterances * utterance]
    for g in gmms:
        g.score_samples(x[:64])
    timings, ratios = {}, None
    for piece in PIECES + (utterance,):
        best = float("inf")
        for _ in range(repeats):
            t0 = time.perf_counter()
            step = x.shape[0] if piece is None else piece
            logs = [np.concatenate([g.score_samples(x[r:r + step]) for r in range(0, x.shape[0], step)])
                    for g in gmms]
            out = [[float(np.mean(logs[m][u * utterance:(u + 1) * utterance] -
                                  logs[0][u * utterance:(u + 1) * utterance])) for m in range(1, len(gmms))]
                   for u in range(utterances)]
            best = min(best, time.perf_counter() - t0)
        timings[piece] = best
        ratios = out
    piece = min(timings, key=timings.get)
    units = utterances * utterance * (len(gmms) - 1) * gmms[0].weights_.shape[0]
    print("ns_per_frame_model_state %.4f" % (timings[piece] * 1e9 / units))
    print("piece %s" % ("all" if piece is None else piece))
    for u, row in enumerate(ratios):
        for m, v in enumerate(row):
            print("llr_%d_%d %.17g" % (u, m, v))


def main():
    what = sys.argv[1]
    try:
        import sklearn  # noqa: F401
    except ImportError:
        print("missing scikit-learn")
        return 0
    if what == "score":
        score(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif what == "llr":
        llr(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    else:
        train(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    print("blas %s" % blas_description())  # after the run: every library is loaded by now
    return 0


if __name__ == "__main__":
    sys.exit(main())
