"""End to end: the trainer and RERIvoz on a synthesised corpus, one thread
against all cores, and the same scoring work done by the kernel alone and by
scikit-learn's score_samples (peer.py, both BLAS variants).

Corpus (espeak-ng voices and pitches, 8 kHz): SPEAKERS training speakers
with one utterance each, and TEST_SPEAKERS of them with a long test
utterance (TEST_SECONDS). Steps:
  1. RERIvoz-train on the first TRAIN_SUBSET speakers with -j 1 and with
     -j <cores> (timed; console without wall times, and every file below
     Proc_Train, compared);
  2. RERIvoz-train -j <cores> on all speakers: the models;
  3. RERIvoz with OMP_NUM_THREADS=1 and with every core (best of REPEATS,
     console, Results.txt and Proc_Test compared), minus the time the
     extractor takes on the same utterances (timed alone, best of REPEATS);
  4. the kernel (bench_score) and score_samples on the test frames RERIvoz
     read and the model files it scored.
usage: e2e.py BIN_DIR WORK_DIR [SPEAKERS] [STATES]
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import time

import numpy as np

import peer

TEST_SPEAKERS = 16
TEST_SECONDS = 60
TRAIN_SUBSET = 22
REPEATS = 3
ONE_THREAD_ROUNDS = 5
D = 26
TRAIN_TEXT = ("The north wind and the sun were disputing which was the stronger, when a traveller came along "
              "wrapped in a warm cloak.")
TEST_TEXT = ("They agreed that the one who first succeeded in making the traveller take his cloak off should be "
             "considered stronger than the other. Then the north wind blew as hard as he could, but the more he "
             "blew the more closely did the traveller fold his cloak around him; and at last the north wind gave "
             "up the attempt. Then the sun shined out warmly, and immediately the traveller took off his cloak. "
             "And so the north wind was obliged to confess that the sun was the stronger of the two. ")
VOICES = ["en+m1", "en+m2", "en+m3", "en+m4", "en+m5", "en+m6", "en+m7", "en+f1", "en+f2", "en+f3", "en+f4",
          "en+f5"]
EXTRACTOR_OPTIONS = ["-mswav", "yes", "-wlen", "0.023200", "-nfilt", "31", "-lowerf", "200.000000", "-upperf",
                     "3500.000000", "-nfft", "256", "-srate", "8000.000000", "-ncep", "26"]


def make_corpus(corpus, speakers):
    stamp = "%d %d %d" % (speakers, TEST_SPEAKERS, TEST_SECONDS)
    made = os.path.join(corpus, ".made")
    if os.path.exists(made) and open(made).read() == stamp:
        return
    shutil.rmtree(corpus, ignore_errors=True)
    raw = os.path.join(corpus, "raw.wav")
    for s in range(1, speakers + 1):
        name = "s%02d" % s
        voice, pitch, rate = VOICES[s % len(VOICES)], 20 + (s * 7) % 70, 120 + (s * 13) % 80
        for part, text, seconds in (("train", TRAIN_TEXT, None), ("test", TEST_TEXT * 4, TEST_SECONDS)):
            if part == "test" and s > TEST_SPEAKERS:
                continue
            folder = os.path.join(corpus, part, name)
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(rate), "-w", raw, text], check=True)
            trim = ["trim", "0", str(seconds)] if seconds else []
            subprocess.run(["sox", "-D", "-R", "-V1", raw, "-r", "8000", "-c", "1", "-b", "16",
                            os.path.join(folder, "a.wav")] + trim, check=True)
    os.remove(raw)
    open(made, "w").write(stamp)


def timed(cmd, cwd, env=None):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    return time.perf_counter() - t0, r


def processor_time():
    """User and system time of the children waited for so far (their own
    children, the extractors, included)."""
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime


def without_times(text):
    return re.sub(r"^(Speaker .*), [0-9.]+ s$", r"\1, <time> s", text, flags=re.M)


def files_below(folder):
    out = {}
    for base, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            out[os.path.relpath(p, folder)] = open(p, "rb").read()
    return out


def fresh_run_folder(run, bin_dir):
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    os.symlink(os.path.join(bin_dir, "wave2feat"), os.path.join(run, "wave2feat"))


def read_model(path):
    """The model file's numbers as float32 (what loadParams reads)."""
    v = np.array(open(path).read().split(), dtype=np.float64)
    d, k = int(v[0]), int(v[1])
    v = v[2:].astype(np.float32)
    priors, means = v[:k], v[k:k + k * d].reshape(k, d)
    cov = v[k + k * d:k + k * d + k * d * d].reshape(k, d, d)
    return priors, means, np.array([np.diag(c) for c in cov])


def main():
    bin_dir, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    speakers = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    states = int(sys.argv[4]) if len(sys.argv) > 4 else 32
    for tool in ("espeak-ng", "sox"):
        if shutil.which(tool) is None:
            print("e2e: %s is missing; skipping" % tool)
            return 0
    cores = len(os.sched_getaffinity(0))
    corpus = os.path.join(work, "corpus")
    os.makedirs(work, exist_ok=True)
    make_corpus(corpus, speakers)
    status = 0
    env_one = dict(os.environ, OMP_NUM_THREADS="1")
    env_all = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}

    # 1. The trainer on a subset, one job against every core.
    subset = os.path.join(work, "train_subset")
    shutil.rmtree(subset, ignore_errors=True)
    os.makedirs(subset)
    names = sorted(os.listdir(os.path.join(corpus, "train")))
    for n in names[:TRAIN_SUBSET]:
        shutil.copytree(os.path.join(corpus, "train", n), os.path.join(subset, n))
    run = os.path.join(work, "GMM_Train")
    results = {}
    for jobs in ("1", str(cores)):
        best, kept = float("inf"), None
        for _ in range(REPEATS if jobs != "1" else 1):
            fresh_run_folder(run, bin_dir)
            t, r = timed([os.path.join(bin_dir, "RERIvoz-train"), "-j", jobs, subset, "0.01", str(states)], run,
                         env_all)
            if t < best:
                best = t
            kept = (without_times(r.stdout), r.returncode, files_below(os.path.join(run, "Proc_Train")))
        results[jobs] = (best, kept)
    same = results["1"][1] == results[str(cores)][1]
    status |= 0 if same else 1
    if results["1"][1][1] != 0:
        print("e2e: training failed:\n" + results["1"][1][0])
        return 1
    t1, tn = results["1"][0], results[str(cores)][0]
    print("trainer %d speakers x %d states: -j 1 %.2f s, -j %d %.2f s: %.1fx faster; console (wall times aside), "
          "status and every Proc_Train file %s" % (len(names[:TRAIN_SUBSET]), states, t1, cores, tn, t1 / tn,
                                                   "identical" if same else "DIFFER"), flush=True)

    # 2. The models.
    fresh_run_folder(run, bin_dir)
    r = subprocess.run([os.path.join(bin_dir, "RERIvoz-train"), os.path.join(corpus, "train"), "0.01", str(states)],
                       cwd=run, capture_output=True, text=True, env=env_all)
    if r.returncode != 0:
        print("e2e: training failed:\n" + r.stdout)
        return 1

    # 3. RERIvoz, one thread against every core, in turns. The one-thread run,
    # the extractor alone and the kernel alone also take turns on one pinned
    # processor in every round, so that each round's ratio of the run to the
    # kernel plus the extractor compares times taken at the same clock (a lone
    # busy core's clock moves by tens of per cent between rounds).
    test = os.path.join(corpus, "test")
    pin = ["taskset", "-c", str(sorted(os.sched_getaffinity(0))[-1])] if shutil.which("taskset") else []

    cpu = {"one thread": [], "all cores": []}  # processor time of each timed run

    def identify(env, pinned, label=None):
        shutil.rmtree(os.path.join(run, "Proc_Test"), ignore_errors=True)
        if os.path.exists(os.path.join(run, "Results.txt")):
            os.remove(os.path.join(run, "Results.txt"))
        c0 = processor_time()
        t, r = timed((pin if pinned else []) + [os.path.join(bin_dir, "RERIvoz"), test, "0.01"], run, env)
        if label is not None:
            cpu[label].append(processor_time() - c0)
        return t, (r.stdout, r.returncode, files_below(os.path.join(run, "Proc_Test")),
                   open(os.path.join(run, "Results.txt"), "rb").read())

    identify(env_one, True)  # warms the file cache and writes the frames read below
    texts = sorted(p for p in files_below(os.path.join(run, "Proc_Test")) if p.endswith("_test.txt"))
    frames = np.concatenate([np.array(open(os.path.join(run, "Proc_Test", p)).read().split(), dtype=np.float32)
                             .reshape(-1, D) for p in texts])
    frames_path = os.path.join(work, "test_frames.f32")
    frames.tofile(frames_path)
    model_names = sorted(os.listdir(os.path.join(run, "Proc_Train")))
    model_paths = [os.path.join(run, "Proc_Train", n, n + "_GMM.txt") for n in model_names]
    models = len(model_paths)
    units = frames.shape[0] * models * states
    ext_dir = os.path.join(work, "extractor")
    os.makedirs(ext_dir, exist_ok=True)
    utterances = [os.path.join(test, s, "a.wav") for s in sorted(os.listdir(test))]

    def extract_alone():
        t0 = time.perf_counter()
        for i, u in enumerate(utterances):
            subprocess.run(pin + [os.path.join(bin_dir, "wave2feat")] + EXTRACTOR_OPTIONS +
                           ["-i", u, "-o", os.path.join(ext_dir, "%d.mfc" % i)], check=True, capture_output=True)
        return time.perf_counter() - t0

    def kernel_alone():
        out = subprocess.run(pin + [os.path.join(bin_dir, "bench_score"), "--no-vectors", frames_path, str(D), "2"] +
                             model_paths, check=True, capture_output=True, text=True).stdout
        fields = dict(line.split(None, 1) for line in out.splitlines() if not line.startswith("mean_loglik"))
        return float(fields["kernel_ns_per_frame_state"]) * units * 1e-9

    rerivoz = {"one thread": (float("inf"), None), "all cores": (float("inf"), None)}
    turns = []  # (run, extractor, kernel) of each round, one pinned processor
    free_one = float("inf")  # the one-thread run left to the scheduler
    for _ in range(ONE_THREAD_ROUNDS):
        t1, kept1 = identify(env_one, True, "one thread")
        tn, keptn = identify(env_all, False, "all cores")
        free_one = min(free_one, identify(env_one, False)[0])
        turns.append((t1, extract_alone(), kernel_alone()))
        if t1 < rerivoz["one thread"][0]:
            rerivoz["one thread"] = (t1, kept1)
        if tn < rerivoz["all cores"][0]:
            rerivoz["all cores"] = (tn, keptn)
    same = rerivoz["one thread"][1] == rerivoz["all cores"][1]
    status |= 0 if same else 1
    accuracy = [l for l in rerivoz["one thread"][1][0].splitlines() if l.startswith("Accuracy")]
    ext = min(t[1] for t in turns)
    per_round = sorted(t[0] / (t[1] + t[2]) for t in turns)

    # 4. The same scoring work: the frames RERIvoz read, the models it scored.
    arrays = {"count": len(model_paths)}
    for m, path in enumerate(model_paths):
        p, mu, var = read_model(path)
        arrays.update({"w%d" % m: p.astype(np.float64), "mu%d" % m: mu.astype(np.float64),
                       "var%d" % m: var.astype(np.float64)})
    npz = os.path.join(work, "e2e_models.npz")
    np.savez(npz, **arrays)
    ours_rounds, peer_rounds = [], []
    for _ in range(REPEATS):  # the kernel and the peer in turns
        out = subprocess.run([os.path.join(bin_dir, "bench_score"), "--threads", str(cores), frames_path, str(D),
                              str(REPEATS)] + model_paths, check=True, capture_output=True, text=True).stdout
        ours_rounds.append(dict(line.split(None, 1) for line in out.splitlines() if not line.startswith("mean_loglik")))
        peer_rounds.append(peer.run_variants(["score", npz, frames_path, D, REPEATS], cores))
    ours = peer.best_of_ours(ours_rounds)
    runs = peer.merge_best(peer_rounds)
    kernel1 = float(ours["kernel_ns_per_frame_state"])
    kerneln = float(ours["threaded_kernel_ns_per_frame_state"])
    print(peer.describe(runs), flush=True)
    print(peer.processor_line(ours["kernel"].strip()), flush=True)

    r1, rn = rerivoz["one thread"][0], rerivoz["all cores"][0]
    e1 = (r1 - ext) * 1e9 / units
    single = ["score_samples %.2f ns on %s: RERIvoz %.2fx faster" % (float(v["ns_per_frame_state"]), blas,
                                                                      float(v["ns_per_frame_state"]) / e1)
              for label, blas, v, _ in runs if label != runs[1][0]]
    print("RERIvoz %d test speakers, %d test frames (%d s utterances), %d models x %d states, one thread: %.3f s, "
          "extractor alone %.3f s; without it %.2f ns per (test frame x model x state) = %.2fx the kernel's own "
          "%.2f ns; %s; %s" % (len(utterances), frames.shape[0], TEST_SECONDS, models, states, r1, ext, e1,
                               e1 / kernel1, kernel1, "; ".join(single), accuracy[0] if accuracy else "?"),
          flush=True)
    print("one thread on processor %s, %d rounds in turns (the run, the extractor alone, the kernel alone): the run "
          "takes %.2fx the kernel plus the extractor in the best round, %.2fx in the median one (least times: run "
          "%.3f s, extractor %.3f s, kernel %.3f s)"
          % (pin[-1] if pin else "any", len(turns), per_round[0], per_round[len(per_round) // 2],
             min(t[0] for t in turns), ext, min(t[2] for t in turns)), flush=True)
    label, blas, v, _ = runs[1]
    sk = float(v["ns_per_frame_state"])
    # On all cores the speakers' extractions run beside the scoring, so the
    # extractor's own time is not subtracted: the whole run is compared.
    wn = rn * 1e9 / units
    print("RERIvoz all %d cores: %.3f s, %.1fx faster than one thread on one pinned processor, %.1fx faster than one "
          "thread left to the scheduler (%.3f s); the whole run (extraction included, as it overlaps the scoring) "
          "%.2f ns per (test frame x model x state); kernel alone %.2f ns; score_samples %.2f ns on %s: RERIvoz's whole "
          "run %.2fx faster; console, Results.txt and Proc_Test %s"
          % (cores, rn, r1 / rn, free_one / rn, free_one, wn, kerneln, sk, blas, sk / wn,
             "identical" if same else "DIFFER"),
          flush=True)

    c1, cn = sorted(cpu["one thread"]), sorted(cpu["all cores"])
    print("processor time (user + system, the extractors included), least and median of %d rounds: one thread "
          "%.3f / %.3f s, all %d cores %.3f / %.3f s (%.2fx / %.2fx the one-thread time); load average %s"
          % (len(c1), c1[0], c1[len(c1) // 2], cores, cn[0], cn[len(cn) // 2], cn[0] / c1[0],
             cn[len(cn) // 2] / c1[len(c1) // 2], " ".join(open("/proc/loadavg").read().split()[:3])), flush=True)

    if shutil.which("perf"):
        shutil.rmtree(os.path.join(run, "Proc_Test"), ignore_errors=True)
        os.remove(os.path.join(run, "Results.txt"))
        data = os.path.join(work, "perf.data")
        subprocess.run(["perf", "record", "-q", "-o", data] + pin + [os.path.join(bin_dir, "RERIvoz"), test, "0.01"],
                       cwd=run, env=env_one, capture_output=True)
        rep = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso,symbol", "--stdio"],
                             capture_output=True, text=True).stdout
        top = [l for l in rep.splitlines() if re.match(r"^ +[0-9]", l)][:12]
        with open(os.path.join(work, "profile.txt"), "w") as f:
            f.write("\n".join(top) + "\n")
        print("profile of the one-thread identification run (self time, top entries): %s"
              % os.path.join(work, "profile.txt"))
        for line in top:
            print("  " + re.sub(r"\s+", " ", line.strip()))
        # The same samples split three ways: the kernel's own functions, the
        # extractor processes, everything else.
        rep = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "comm,symbol", "-g", "none",
                              "--stdio"], capture_output=True, text=True).stdout
        kernel = extractor = 0.0
        for line in rep.splitlines():
            m = re.match(r"^ +([0-9.]+)% +(\S+) +(.*)$", line)
            if m is None:
                continue
            share, comm, symbol = float(m.group(1)), m.group(2), m.group(3)
            if comm == "wave2feat":
                extractor += share
            elif re.search(r"(Fma|Div|Scalar)Rows", symbol):
                kernel += share
        if kernel + extractor > 0:
            print("by that profile: the kernel %.1f %%, the extractor %.1f %%, the rest %.1f %%: the run takes %.2fx "
                  "the kernel plus the extractor" % (kernel, extractor, 100 - kernel - extractor,
                                                     100 / (kernel + extractor)), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
