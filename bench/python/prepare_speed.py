#!/usr/bin/python3
"""scripts/prepare_corpus on 200 files (20 speakers x 10 utterances of 4 s,
44.1 kHz stereo 24-bit FLAC, to 16 kHz mono 16-bit) with one worker (-j 1)
and with one per core, interleaved, best of ROUNDS; prints both times and the
ratio.

  prepare_speed.py WORK [ROUNDS]
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    work = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    shutil.rmtree(work, ignore_errors=True)
    jobs = []
    for s in range(1, 21):
        os.makedirs(os.path.join(work, "src", f"speaker {s:02d}"))
        for u in range(1, 11):
            f0 = 100 + 7 * s + u
            jobs.append(["sox", "-n", "-r", "44100", "-c", "2", "-b", "24",
                         os.path.join(work, "src", f"speaker {s:02d}", f"utt {u:02d}.flac"),
                         "synth", "4", "sine", str(f0), "sine", str(f0 * 3 // 2), "pinknoise", "gain", "-6"])
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(lambda a: subprocess.run(a, check=True, stderr=subprocess.DEVNULL), jobs))
    cores = len(os.sched_getaffinity(0))
    best = {1: float("inf"), cores: float("inf")}
    for _ in range(rounds):
        for j in best:
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            shutil.rmtree(out + ".tables", ignore_errors=True)
            t0 = time.perf_counter()
            subprocess.run([os.path.join(ROOT, "scripts", "prepare_corpus"), "-j", str(j), "--",
                            os.path.join(work, "src"), out], check=True, stdout=subprocess.DEVNULL)
            best[j] = min(best[j], time.perf_counter() - t0)
    rows = sum(1 for _ in open(os.path.join(work, "out.tables", "manifest.tsv"))) - 1
    print(f"prepare_corpus {rows} files: one worker {best[1]:.2f} s, {cores} workers {best[cores]:.2f} s, "
          f"ratio {best[1] / best[cores]:.2f} (load average {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
