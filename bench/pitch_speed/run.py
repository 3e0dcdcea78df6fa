"""redarazeruva's whole run beside praat's pitch on the same files, one
thread against one core and every core against praat started on every file
at once, in interleaved rounds; and the YIN pass alone (bench/yin_bench.cpp:
sphinxbase's estimator against ours).

    run.py BIN_DIR WORK_DIR [--rounds N] [--speakers S] [--files F] [--seconds T] [--also PROGRAM]

Two corpora of S speakers x F utterances of T seconds at 16 kHz (default
4 x 4 x 60 s), from espeak-ng and from the harmonic voices of
bench/pitch_truth.py (bench/pitch_speed/make_corpus.py). Per round and
corpus, in turn: redarazeruva with OMP_NUM_THREADS=1; redarazeruva on
every core; praat in one process over every file, pinned to one core with
taskset (To Pitch (ac), 10 ms step, 75-600 Hz, its standard settings;
each pitch saved as a headerless spreadsheet of its PitchTier); praat
started once per file, every process at once. Prints the best and the
median of the rounds per contender, the ratios, and the load average
before and after. --also PROGRAM adds another build of redarazeruva (one
thread and every core) to the rounds, such as one of an older commit.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

PRAAT_SCRIPT = """form Pitch of listed files
  sentence list
endform
lines = Read Strings from raw text file: list$
n = Get number of strings
for i to n
  selectObject: lines
  line$ = Get string: i
  tab = index(line$, tab$)
  wav$ = left$(line$, tab - 1)
  out$ = mid$(line$, tab + 1, 10000)
  sound = Read from file: wav$
  pitch = To Pitch (ac): 0.01, 75, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 600
  tier = Down to PitchTier
  Save as headerless spreadsheet file: out$
  removeObject: sound, pitch, tier
endfor
"""


def option(name, default):
    if name in sys.argv:
        return type(default)(sys.argv[sys.argv.index(name) + 1])
    return default


def median(v):
    s = sorted(v)
    n = len(s)
    return s[n // 2] if n % 2 else 0.5 * (s[n // 2 - 1] + s[n // 2])


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    bin_dir, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = option("--rounds", 5)
    speakers, files, seconds = option("--speakers", 4), option("--files", 4), option("--seconds", 60.0)
    program = os.path.join(bin_dir, "redarazeruva")
    have_praat = shutil.which("praat") is not None
    if not have_praat:
        print("pitch-speed: praat is not installed (Debian's praat); its rows are left out")
    os.makedirs(work, exist_ok=True)
    cores = sorted(os.sched_getaffinity(0))
    pin = ["taskset", "-c", str(cores[-1])] if shutil.which("taskset") else []
    env1 = dict(os.environ, OMP_NUM_THREADS="1")
    envall = {k: v for k, v in os.environ.items() if k not in ("OMP_NUM_THREADS", "OMP_THREAD_LIMIT")}
    corpora = {}
    for family in ("espeak", "harmonic"):
        corpus = os.path.join(work, family)
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, family, str(speakers),
                        str(files), str(seconds)], check=True)
        wavs = sorted(os.path.join(corpus, s, f) for s in os.listdir(corpus) if not s.startswith(".")
                      for f in os.listdir(os.path.join(corpus, s)))
        peer = os.path.join(work, family + "_praat")
        os.makedirs(peer, exist_ok=True)
        script = os.path.join(peer, "pitch.praat")
        with open(script, "w") as f:
            f.write(PRAAT_SCRIPT)
        listing = os.path.join(peer, "all.txt")
        with open(listing, "w") as f:
            for i, w in enumerate(wavs):
                f.write("%s\t%s\n" % (w, os.path.join(peer, "%d.txt" % i)))
        singles = []
        for i, w in enumerate(wavs):
            one = os.path.join(peer, "one%d.txt" % i)
            with open(one, "w") as f:
                f.write("%s\t%s\n" % (w, os.path.join(peer, "p%d.txt" % i)))
            singles.append(one)
        corpora[family] = (corpus, wavs, script, listing, singles)

    def ours(family, env, prog=program):
        corpus = corpora[family][0]
        out = os.path.join(work, family + "_out")
        shutil.rmtree(out, ignore_errors=True)
        return timed(lambda: subprocess.run([prog, corpus, out], env=env, stdout=subprocess.DEVNULL, check=True))

    def praat_pinned(family):
        _, _, script, listing, _ = corpora[family]
        return timed(lambda: subprocess.run(pin + ["praat", "--run", script, listing], check=True))

    def praat_all(family):
        _, _, script, _, singles = corpora[family]

        def run():
            procs = [subprocess.Popen(["praat", "--run", script, s]) for s in singles]
            for p in procs:
                if p.wait() != 0:
                    raise SystemExit("pitch-speed: praat failed")
        return timed(run)

    contenders = [("redarazeruva, one thread (OMP_NUM_THREADS=1)", lambda f: ours(f, env1)),
                  ("redarazeruva, every core", lambda f: ours(f, envall))]
    if have_praat:
        if pin:
            contenders.append(("praat, one process, pinned to one core (%s)" % " ".join(pin), praat_pinned))
        contenders.append(("praat, one process per file, all started at once", praat_all))
    also = option("--also", "")
    if also:
        also = os.path.abspath(also)
        contenders.append(("%s, one thread" % also, lambda f: ours(f, env1, also)))
        contenders.append(("%s, every core" % also, lambda f: ours(f, envall, also)))
    times = {(f, name): [] for f in corpora for name, _ in contenders}
    load = open("/proc/loadavg").read().split()[0]
    for family in corpora:  # warm the page cache and the programs
        for name, run in contenders:
            run(family)
    for _ in range(rounds):
        for family in corpora:
            for name, run in contenders:
                times[(family, name)].append(run(family))
    load += " to " + open("/proc/loadavg").read().split()[0]
    print("pitch-speed: %d cores, load average %s, %d interleaved rounds" % (len(cores), load, rounds))
    for family, (corpus, wavs, _, _, _) in corpora.items():
        print("%s: %d utterances of %g s at 16 kHz (%s)" % (family, len(wavs), seconds, corpus))
        for name, _ in contenders:
            t = times[(family, name)]
            print("  %-58s best %.3f s, median %.3f s" % (name, min(t), median(t)))
        one = times[(family, contenders[0][0])]
        every = times[(family, contenders[1][0])]
        ratios = [a / b for a, b in zip(one, every)]
        print("  every core against one thread: %.1fx best against best, %.1fx median against median, "
              "%.1fx to %.1fx within a round" % (min(one) / min(every), median(one) / median(every), min(ratios),
                                                 max(ratios)))
        if have_praat and pin:
            pinned = times[(family, contenders[2][0])]
            at_once = times[(family, contenders[3][0])]
            print("  one thread against praat pinned: %.2f (medians); every core against praat at once: %.2f (medians)"
                  % (median(one) / median(pinned), median(every) / median(at_once)))
    bench = os.path.join(bin_dir, "yin_bench")
    if os.access(bench, os.X_OK):
        for family, (_, wavs, _, _, _) in corpora.items():
            print("YIN pass alone, %s:" % family)
            sys.stdout.flush()
            subprocess.run([bench] + wavs, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
