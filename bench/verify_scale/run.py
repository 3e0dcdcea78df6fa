#!/usr/bin/env python3
"""Speaker verification at the size of an evaluation: enrolment, trials per
second and peak memory of RERIvoz-train --ubm and RERIvoz-verify with many
models, many test utterances and large background models.

The material is made from the demo corpus (scripts/make_demo_corpus.sh):
every training utterance gets C augmented copies (RERIvoz-augment copies),
and copy k of every utterance of a speaker is the speaker "<name>_k", so
8 speakers x C copies give the models; the test utterances are multiplied
the same way. These pseudo-speakers are not distinct voices: the figures
are timings, not error rates.

Usage: run.py BIN WORK [--models 1000] [--utterances 10000]
              [--states 512,1024] [--top 5,0] [--threads 1,all]
BIN holds the built programs (build/bench/bin); WORK is made when missing
and its corpus reused. Prints one row per run and writes WORK/results.tsv.
"""
import argparse
import itertools
import math
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def cores():
    return len(os.sched_getaffinity(0))


def measured(cmd, cwd, env, log):
    """cmd run under /usr/bin/time -f for its own peak memory."""
    timing = log + ".time"
    full = ["/usr/bin/time", "-f", "%e %M %U %S", "-o", timing] + cmd
    with open(log, "w") as out:
        status = subprocess.run(full, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT).returncode
    with open(timing) as f:
        last = f.read().strip().splitlines()[-1].split()
    seconds, kb, user, system = float(last[0]), int(last[1]), float(last[2]), float(last[3])
    return seconds, kb / 1024.0, status, user + system


def multiply(src, dst, copies, seed, bin_dir):
    """RERIvoz-augment copies of src, regrouped: copy k of speaker s's
    utterances is the speaker s_k (in rounds of at most 100 copies, the
    augmentation tool's limit, each round with a seed of its own)."""
    if os.path.isdir(dst):
        return
    tmp = dst + ".part"
    if os.path.isdir(tmp):
        shutil.rmtree(tmp)
    os.makedirs(tmp)
    done = 0
    for round_seed in itertools.count(seed * 1000):
        if done >= copies:
            break
        n = min(100, copies - done)
        raw = dst + ".copies"
        if os.path.isdir(raw):
            shutil.rmtree(raw)
        subprocess.run([os.path.join(bin_dir, "RERIvoz-augment"), "copies", src, raw, "--copies", str(n),
                        "--seed", str(round_seed)], check=True, stdout=subprocess.DEVNULL)
        for speaker in sorted(os.listdir(raw)):
            for name in sorted(os.listdir(os.path.join(raw, speaker))):
                stem, k, _ = name.rsplit(".", 2)  # s1.aug7.wav
                folder = os.path.join(tmp, "%s_%04d" % (speaker, done + int(k[3:])))
                os.makedirs(folder, exist_ok=True)
                os.rename(os.path.join(raw, speaker, name), os.path.join(folder, stem + ".wav"))
        shutil.rmtree(raw)
        done += n
    os.rename(tmp, dst)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bin")
    ap.add_argument("work")
    ap.add_argument("--models", type=int, default=1000)
    ap.add_argument("--utterances", type=int, default=10000)
    ap.add_argument("--states", default="512,1024")
    ap.add_argument("--top", default="5,0")
    ap.add_argument("--threads", default="1,all")
    a = ap.parse_args()
    bin_dir = os.path.abspath(a.bin)
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, "base")
    if not os.path.isdir(base):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "make_demo_corpus.sh"), base], check=True,
                       stdout=subprocess.DEVNULL)
    train_speakers = len(os.listdir(os.path.join(base, "train")))
    test_utts = sum(len(os.listdir(os.path.join(base, "test", s))) for s in os.listdir(os.path.join(base, "test")))
    train_copies = math.ceil(a.models / train_speakers)
    test_copies = math.ceil(a.utterances / test_utts)
    train = os.path.join(work, "train_%d" % a.models)
    test = os.path.join(work, "test_%d" % a.utterances)
    multiply(os.path.join(base, "train"), train, train_copies, 1, bin_dir)
    multiply(os.path.join(base, "test"), test, test_copies, 2, bin_dir)
    # Exactly the counts asked for: whole pseudo-speakers dropped from the end.
    models = sorted(os.listdir(train))
    for extra in models[a.models:]:
        shutil.rmtree(os.path.join(train, extra))
    n_utts = sum(len(os.listdir(os.path.join(test, s))) for s in os.listdir(test))
    n_models = len(os.listdir(train))
    print("material: %d models from %s, %d test utterances from %s, background %s" %
          (n_models, train, n_utts, test, os.path.join(base, "background")), flush=True)

    rows = []
    header = "states\ttop\tthreads\tstep\tseconds\tcpu_seconds\tpeak_mb\ttrials\ttrials_per_second\tstatus"
    print(header, flush=True)
    for states in [int(s) for s in a.states.split(",")]:
        for threads in a.threads.split(","):
            n = cores() if threads == "all" else int(threads)
            env = dict(os.environ, OMP_NUM_THREADS=str(n))
            folder = os.path.join(work, "s%d_j%d" % (states, n), "GMM_Train")
            if os.path.isdir(os.path.dirname(folder)):
                shutil.rmtree(os.path.dirname(folder))
            os.makedirs(folder)
            os.symlink(os.path.join(bin_dir, "wave2feat"), os.path.join(folder, "wave2feat"))
            seconds, mb, status, cpu = measured(
                [os.path.join(bin_dir, "RERIvoz-train"), "-j", str(n), train, "0.01", str(states), "--ubm",
                 os.path.join(base, "background"), "--copies", "0"], folder, env, os.path.join(folder, "train.log"))
            row = [states, "-", n, "enrol", seconds, cpu, mb, "", "", status]
            rows.append(row)
            print("\t".join(str(x) if not isinstance(x, float) else "%.2f" % x for x in row), flush=True)
            if status != 0:
                continue
            for top in a.top.split(","):
                seconds, mb, status, cpu = measured(
                    [os.path.join(bin_dir, "RERIvoz-verify"), test, "0.01", "--top", top, "-j", str(n)], folder, env,
                    os.path.join(folder, "verify_top%s.log" % top))
                trials = n_utts * n_models
                row = [states, top, n, "verify", seconds, cpu, mb, trials, trials / seconds, status]
                rows.append(row)
                print("\t".join(str(x) if not isinstance(x, float) else "%.2f" % x for x in row), flush=True)
                shutil.rmtree(os.path.join(folder, "Proc_Verify"), ignore_errors=True)
    with open(os.path.join(work, "results.tsv.part"), "w") as f:
        f.write(header + "\n")
        for row in rows:
            f.write("\t".join(str(x) if not isinstance(x, float) else "%.3f" % x for x in row) + "\n")
    os.replace(os.path.join(work, "results.tsv.part"), os.path.join(work, "results.tsv"))


if __name__ == "__main__":
    main()
