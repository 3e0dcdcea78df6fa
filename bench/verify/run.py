#!/usr/bin/env python3
"""Verification bench: enrolment against a background model, trials under four
conditions and twelve harder competing ones, the default threshold's figures,
on a development part and on a separate evaluation part
(bench/verify/make_corpus.py makes the material, or with --family formant
bench/verify/make_corpus_formant.py: another generator, other voices).

  run.py BIN WORK [--parts dev,eval] [--conditions present|hard|all] [--threshold T]
         [--train-args ...] [--ubm-train-args ...] [--family espeak|formant] [--draws SEEDS]
         [--silence-ratio R]

The conditions: clean, telephone+white, reverb+pink and competing (three
voices of the competing set 10 dB below), then competing-NxDB: N = 1 to 4
voices of the competing set at once, each DB = 5, 10 or 15 dB below the
utterance. The default threshold is chosen on the first four only. Each
condition's development trials fit a calibration (RERIvoz-calibrate) that the
evaluation part's run of the same condition applies (RERIvoz-verify
--calibration): its Cllr, minCllr and actual DCF are printed and written;
so are those of one calibration fitted on every development condition's
trials together (WORK/runs/dev/verify/Calibration_pooled.tsv), applied to
each evaluation condition in a run folder of its own (.../pooled/).

Per part it trains the MAP models (RERIvoz-train --ubm, timed) and, for the
closed-set comparison, today's models (RERIvoz-train without --ubm); makes
each condition's test set with RERIvoz-augment degrade; runs RERIvoz-verify
(timed) and, on the enrolled speakers, RERIvoz one trial per utterance on
both sets of models (scripts/report --per-utterance). It prints one line per
part and condition, then its open-set errors (enrolled utterances rejected,
named as another model, unknown utterances accepted and as which models), and
writes WORK/results.tsv. On the development part it
also prints the threshold that maximises the mean open-set accuracy over the
conditions (the choice of the default threshold).

--draws SEEDS (comma-separated make_corpus.py seeds) runs the whole bench on
each draw of voices: the default draw in WORK/corpus and WORK/runs, another
seed S in WORK/draw-S/. With more than one draw it ends with the figures per
part and condition over the draws (mean, lowest and highest) and the
threshold that maximises the mean open-set accuracy over every draw's
development conditions.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_corpus  # noqa: E402
import make_corpus_formant  # noqa: E402

# The families of material: the generator and its default draw.
FAMILIES = {"espeak": ("make_corpus.py", make_corpus.DEFAULT_SEED),
            "formant": ("make_corpus_formant.py", make_corpus_formant.DEFAULT_SEED)}

ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_RATIO = "0.01"  # the silence ratio of training and test
# name, RERIvoz-augment degrade options ({competing}: the competing voices)
CONDITIONS = [
    ("clean", None),
    ("telephone+white", ["--band", "300:3400", "--noise-at", "white:10"]),
    ("reverb+pink", ["--room", "0.6:0", "--noise-at", "pink:10"]),
    ("competing", ["--talkers", "{competing}", "--speech-at", "10:3"]),
]
# The harder competing conditions: one to four voices of the competing set
# at once, each DB below the utterance ("competing-NxDB").
COMPETING_COUNTS = (1, 2, 3, 4)
COMPETING_LEVELS = (5, 10, 15)
HARD_CONDITIONS = [(f"competing-{n}x{db}", ["--talkers", "{competing}", "--speech-at", f"{db}:{n}"])
                   for n in COMPETING_COUNTS for db in COMPETING_LEVELS]
# The conditions whose open-set accuracy chooses the default threshold.
THRESHOLD_CONDITIONS = [name for name, _ in CONDITIONS]


def run(cmd, cwd=None, log=None):
    t0 = time.monotonic()
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if log:
        with open(log, "w") as f:
            f.write(p.stdout + p.stderr)
    if p.returncode != 0:
        sys.exit(f"bench: {' '.join(cmd)} failed with {p.returncode}:\n{p.stdout[-2000:]}{p.stderr[-2000:]}")
    return p.stdout, time.monotonic() - t0


def workdir(path, bin_dir):
    os.makedirs(path)
    os.symlink(os.path.join(bin_dir, "wave2feat"), os.path.join(path, "wave2feat"))
    return path


def read_trials(path):
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            # model, speaker, utterance, llr, score, decision[, calibrated_llr]
            model, spk, utt, llr, score = line.rstrip("\n").split("\t")[:5]
            rows.append((model, spk, utt, float(score)))
    return rows


def open_set_errors(path, enrolled):
    """The open-set errors of an OpenSet.tsv table: (enrolled utterances
    rejected, enrolled utterances named as another model, unknown utterances
    accepted, {model: unknown utterances accepted as it})."""
    rejected = wrong = accepted = 0
    accepted_as = {}
    with open(path) as f:
        next(f)
        for line in f:
            spk, _, decision, _ = line.rstrip("\n").split("\t")
            if spk in enrolled:
                rejected += decision == "unknown"
                wrong += decision not in ("unknown", spk)
            elif decision != "unknown":
                accepted += 1
                accepted_as[decision] = accepted_as.get(decision, 0) + 1
    return rejected, wrong, accepted, accepted_as


def errors_text(rejected, wrong, accepted, accepted_as):
    text = f"{rejected} enrolled rejected, {wrong} named wrong, {accepted} unknown accepted"
    if accepted_as:
        text += " (as " + ", ".join(f"{m} {n}" for m, n in sorted(accepted_as.items())) + ")"
    return text


def best_models(rows):
    """Per utterance the best-scoring model and its score (the first of equals)."""
    best = {}
    for model, spk, utt, score in rows:
        key = (spk, utt)
        if key not in best or score > best[key][1]:
            best[key] = (model, score)
    return best


def open_set_of_best(best, enrolled, threshold):
    right = 0
    for (spk, _), (model, score) in best.items():
        decision = model if score >= threshold else "unknown"
        right += decision == (spk if spk in enrolled else "unknown")
    return right / len(best)


def open_set(rows, enrolled, threshold):
    return open_set_of_best(best_models(rows), enrolled, threshold)


def closed_set_gmmubm(rows, enrolled):
    best = best_models([r for r in rows if r[1] in enrolled])
    return sum(m == k[0] for k, (m, _) in best.items()) / len(best)


def per_utterance_accuracy(gmm, tests, ratio):
    out, _ = run(["bash", os.path.join(ROOT, "scripts", "report"), "--per-utterance", gmm, tests, ratio])
    for line in out.splitlines():
        if line.startswith("Accuracy per utterance:"):
            return float(line.split(":")[1].split("%")[0]) / 100
    sys.exit("bench: no per-utterance accuracy line")


def best_stretch(condition_rows):
    """The thresholds between neighbouring scores with the best mean open-set
    accuracy over condition_rows [(rows, enrolled)]: (best, first, last)."""
    grid = sorted({r[3] for rows, _ in condition_rows for r in rows})
    cuts = [(lo + hi) / 2 for lo, hi in zip(grid, grid[1:])]
    bests = [(best_models(rows), enrolled) for rows, enrolled in condition_rows]
    means = [sum(open_set_of_best(b, enrolled, t) for b, enrolled in bests) / len(bests) for t in cuts]
    best = max(means)
    first = means.index(best)
    last = first
    while last + 1 < len(means) and means[last + 1] == best:
        last += 1
    return best, cuts[first], cuts[last]


def calibration_figures(lines):
    """Cllr, minCllr and the actual DCF from RERIvoz-verify's lines (keyed by
    their first word) of a run with --calibration, else three "nan"."""
    if "Cllr" not in lines or "actDCF(P_target=0.01)" not in lines:
        return "nan", "nan", "nan"
    cllr_words = lines["Cllr"].split()
    cllr, min_cllr = cllr_words[2], cllr_words[5].rstrip(")")
    act_dcf = lines["actDCF(P_target=0.01)"].split()[2]
    return cllr, min_cllr, act_dcf


def run_draw(a, bin_dir, work, seed, results, dev_rows, error_counts):
    """The bench on one draw of voices: results rows appended, the
    development part's (rows, enrolled) per condition appended to dev_rows,
    the open-set error counts (part, condition, rejected, wrong, accepted)
    to error_counts."""
    corpus = os.path.join(work, "corpus")
    if not os.path.isdir(corpus):
        run([sys.executable, os.path.join(HERE, FAMILIES[a.family][0]), corpus, "--seed", str(seed)])
    tag = "" if seed == FAMILIES[a.family][1] else f"draw {seed} "
    conditions = {"present": CONDITIONS, "hard": HARD_CONDITIONS, "all": CONDITIONS + HARD_CONDITIONS}[a.conditions]
    calibrations = {}  # condition: the calibration fitted on this draw's development trials
    pooled_calibration = None  # the one fitted on every development condition's trials together
    for part in a.parts.split(","):
        base = os.path.join(work, "runs", part)
        shutil.rmtree(base, ignore_errors=True)
        enrolled = set(open(os.path.join(corpus, part, "enrolled.txt")).read().split())
        gmm = workdir(os.path.join(base, "GMM_Train"), bin_dir)
        ubm = ["--ubm", os.path.join(corpus, "background")]
        if a.ubm_train_args is not None:
            # The background model (and cohort) of a run with options of its
            # own; the speakers are then adapted from it with --train-args.
            ubm_run = workdir(os.path.join(base, "ubm", "GMM_Train"), bin_dir)
            run([os.path.join(bin_dir, "RERIvoz-train"), os.path.join(corpus, part, "train"), a.silence_ratio] + ubm +
                a.ubm_train_args.split(), cwd=ubm_run, log=os.path.join(base, "train_ubm.log"))
            ubm = ["--ubm-model", os.path.join(ubm_run, "UBM", "UBM_GMM.txt")]
        _, train_s = run([os.path.join(bin_dir, "RERIvoz-train"), os.path.join(corpus, part, "train"), a.silence_ratio] + ubm +
                         a.train_args.split(), cwd=gmm, log=os.path.join(base, "train.log"))
        ubm_line = [l for l in open(os.path.join(base, "train.log")) if l.startswith("Background model:")]
        print(f"{tag}{part}: trained with --ubm in {train_s:.1f} s; {ubm_line[0].strip() if ubm_line else ''}")
        baseline = None
        if not a.no_baseline:
            baseline = workdir(os.path.join(base, "baseline", "GMM_Train"), bin_dir)
            _, base_s = run([os.path.join(bin_dir, "RERIvoz-train"), os.path.join(corpus, part, "train"), a.silence_ratio],
                            cwd=baseline, log=os.path.join(base, "train_baseline.log"))
            print(f"{tag}{part}: today's models trained in {base_s:.1f} s")
        rows_by_condition = {}
        for name, opts in conditions:
            tests = os.path.join(base, "tests", name)
            if opts is None:
                os.makedirs(os.path.dirname(tests), exist_ok=True)
                os.symlink(os.path.join(corpus, part, "test"), tests)
            else:
                opts = [o.replace("{competing}", os.path.join(corpus, "competing")) for o in opts]
                run([os.path.join(bin_dir, "RERIvoz-augment"), "degrade", os.path.join(corpus, part, "test"), tests,
                     "--seed", "7"] + opts)
            enrolled_tests = os.path.join(base, "enrolled_tests", name)
            os.makedirs(enrolled_tests)
            for spk in sorted(enrolled):
                os.symlink(os.path.join(tests, spk), os.path.join(enrolled_tests, spk))
            run_dir = workdir(os.path.join(base, "verify", name, "GMM_Train"), bin_dir)
            for link in ("Proc_Train", "UBM"):
                os.symlink(os.path.join(gmm, link), os.path.join(run_dir, link))
            cmd = [os.path.join(bin_dir, "RERIvoz-verify"), tests, a.silence_ratio] + a.verify_args.split()
            if a.threshold is not None:
                cmd += ["--threshold", a.threshold]
            calibrated = cmd + (["--calibration", calibrations[name]] if part != "dev" and name in calibrations else [])
            out, verify_s = run(calibrated, cwd=run_dir, log=os.path.join(base, "verify", name, "verify.log"))
            lines = {l.split(" ")[0]: l for l in out.splitlines()}
            eer = lines["EER"].split(" is ")[1].split("%")[0]
            dcf = lines["minDCF(P_target=0.01)"].split(" is ")[1]
            ops = lines["Open-set"].split(": ")[1].split("%")[0]
            cllr, min_cllr, act_dcf = calibration_figures(lines)
            pooled_figures = ("nan", "nan", "nan")
            if part != "dev" and pooled_calibration:
                # The same trials with the calibration of every development
                # condition pooled, in a run folder of their own.
                pooled_dir = workdir(os.path.join(base, "verify", name, "pooled", "GMM_Train"), bin_dir)
                for link in ("Proc_Train", "UBM"):
                    os.symlink(os.path.join(gmm, link), os.path.join(pooled_dir, link))
                pooled_out, _ = run(cmd + ["--calibration", pooled_calibration], cwd=pooled_dir,
                                    log=os.path.join(base, "verify", name, "pooled", "verify.log"))
                pooled_figures = calibration_figures({l.split(" ")[0]: l for l in pooled_out.splitlines()})
            if part == "dev":
                calibrations[name] = os.path.join(base, "verify", name, "Calibration.tsv")
                run([os.path.join(bin_dir, "RERIvoz-calibrate"), os.path.join(run_dir, "Trials.tsv"), "--out",
                     calibrations[name]], log=os.path.join(base, "verify", name, "calibrate.log"))
            rows = read_trials(os.path.join(run_dir, "Trials.tsv"))
            rows_by_condition[name] = rows
            gu = closed_set_gmmubm(rows, enrolled)
            map_acc = per_utterance_accuracy(gmm, enrolled_tests, a.silence_ratio)
            base_acc = per_utterance_accuracy(baseline, enrolled_tests, a.silence_ratio) if baseline else float("nan")
            results.append((part, name, eer, dcf, ops, gu, map_acc, base_acc, verify_s, len(rows), seed, cllr,
                            min_cllr, act_dcf) + pooled_figures)
            errors = open_set_errors(os.path.join(run_dir, "OpenSet.tsv"), enrolled)
            error_counts.append((part, name) + errors[:3])
            print(f"{tag}{part} {name:16s} EER {eer}%  minDCF {dcf}  open-set {ops}%  closed-set GMM-UBM "
                  f"{100 * gu:.2f}%  RERIvoz on MAP models {100 * map_acc:.2f}%, on today's models "
                  f"{100 * base_acc:.2f}%  (verify {verify_s:.2f} s, {len(rows)} trials)", flush=True)
            print(f"{tag}{part} {name:16s} open-set errors: {errors_text(*errors)}", flush=True)
            if cllr != "nan":
                print(f"{tag}{part} {name:16s} with the dev part's calibration: Cllr {cllr} bits, minCllr "
                      f"{min_cllr}, actDCF {act_dcf} (minDCF {dcf})", flush=True)
            if pooled_figures[0] != "nan":
                print(f"{tag}{part} {name:16s} with the dev part's pooled calibration: Cllr {pooled_figures[0]} bits, "
                      f"minCllr {pooled_figures[1]}, actDCF {pooled_figures[2]} (minDCF {dcf})", flush=True)
        if part == "dev":
            # One calibration for every condition: fitted on the development
            # trials of all of them together.
            pooled_trials = os.path.join(base, "verify", "Trials_pooled.tsv")
            with open(pooled_trials, "w") as out:
                for k, (name, _) in enumerate(conditions):
                    with open(os.path.join(base, "verify", name, "GMM_Train", "Trials.tsv")) as f:
                        if k > 0:
                            next(f)
                        out.writelines(f)
            pooled_calibration = os.path.join(base, "verify", "Calibration_pooled.tsv")
            run([os.path.join(bin_dir, "RERIvoz-calibrate"), pooled_trials, "--out", pooled_calibration],
                log=os.path.join(base, "verify", "calibrate_pooled.log"))
            # The mean open-set accuracy over the conditions at every
            # threshold between neighbouring scores; the middle of the best
            # stretch is the choice.
            condition_rows = [(rows_by_condition[n], enrolled) for n in THRESHOLD_CONDITIONS
                              if n in rows_by_condition]
            dev_rows.extend(condition_rows)
            best, first, last = best_stretch(condition_rows)
            chosen = (first + last) / 2
            per = ", ".join(f"{n} {100 * open_set(rows_by_condition[n], enrolled, chosen):.2f}%"
                            for n in THRESHOLD_CONDITIONS if n in rows_by_condition)
            print(f"{tag}dev: best mean open-set accuracy {100 * best:.2f}% for thresholds {first:.3f} to "
                  f"{last:.3f}; the middle, {chosen:.3f}, gives {per}")


def summarise_draws(results, dev_rows, error_counts, draws):
    """Per part and condition: the mean, lowest and highest EER and open-set
    accuracy over the draws and the open-set errors summed over them; then
    the development parts' best threshold."""
    print(f"over {len(draws)} draws ({','.join(map(str, draws))}): mean (lowest-highest)")
    keys = []
    for r in results:
        if (r[0], r[1]) not in keys:
            keys.append((r[0], r[1]))
    for part, name in keys:
        got = [r for r in results if r[0] == part and r[1] == name]
        eers = [float(r[2]) for r in got]
        ops = [float(r[4]) for r in got]
        counts = [sum(e[k] for e in error_counts if e[0] == part and e[1] == name) for k in (2, 3, 4)]
        print(f"{part} {name:16s} EER {sum(eers) / len(eers):.2f}% ({min(eers):.2f}-{max(eers):.2f})  open-set "
              f"{sum(ops) / len(ops):.2f}% ({min(ops):.2f}-{max(ops):.2f})  errors: {counts[0]} enrolled rejected, "
              f"{counts[1]} named wrong, {counts[2]} unknown accepted")
    if dev_rows:
        best, first, last = best_stretch(dev_rows)
        print(f"dev over the draws: best mean open-set accuracy {100 * best:.2f}% for thresholds {first:.3f} to "
              f"{last:.3f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("work")
    ap.add_argument("--parts", default="dev,eval")
    ap.add_argument("--threshold", default=None, help="passed to RERIvoz-verify (default: its own)")
    ap.add_argument("--train-args", default="--copies 10",
                    help="extra RERIvoz-train words with --ubm (default: ten augmented copies per utterance)")
    ap.add_argument("--verify-args", default="", help="extra RERIvoz-verify words")
    ap.add_argument("--ubm-train-args", default=None,
                    help="train the background model in a run of its own with these RERIvoz-train words, then "
                         "adapt the speakers from it (--ubm-model) with --train-args")
    ap.add_argument("--silence-ratio", default=DEFAULT_RATIO,
                    help=f"the silence ratio of every training and test (default {DEFAULT_RATIO})")
    ap.add_argument("--no-baseline", action="store_true", help="skip today's models")
    ap.add_argument("--conditions", choices=("present", "hard", "all"), default="all",
                    help="present: clean, telephone+white, reverb+pink, competing; hard: one to four competing "
                         "voices at 5, 10 and 15 dB; all: both (default)")
    ap.add_argument("--family", choices=sorted(FAMILIES), default="espeak",
                    help="the material: espeak (make_corpus.py, espeak-ng voice variants; default) or formant "
                         "(make_corpus_formant.py, pulse sources through formant resonators)")
    ap.add_argument("--draws", default=None,
                    help="the generator's seeds, comma-separated (default: its own, the figures' draw)")
    a = ap.parse_args()
    default_seed = FAMILIES[a.family][1]
    if a.draws is None:
        a.draws = str(default_seed)
    bin_dir = os.path.abspath(a.bin)
    work = os.path.abspath(a.work)
    draws = [int(s) for s in a.draws.split(",")]
    results, dev_rows, error_counts = [], [], []
    for seed in draws:
        draw_work = work if seed == default_seed else os.path.join(work, f"draw-{seed}")
        os.makedirs(draw_work, exist_ok=True)
        run_draw(a, bin_dir, draw_work, seed, results, dev_rows, error_counts)
    if len(draws) > 1:
        summarise_draws(results, dev_rows, error_counts, draws)
    with open(os.path.join(work, "results.tsv"), "w") as f:
        f.write("part\tcondition\teer_percent\tmin_dcf\topen_set_percent\tclosed_set_gmm_ubm\t"
                "rerivoz_map\trerivoz_today\tverify_seconds\ttrials\tcorpus_seed\tcllr_bits\tmin_cllr_bits\t"
                "act_dcf\tpooled_cllr_bits\tpooled_min_cllr_bits\tpooled_act_dcf\n")
        for r in results:
            f.write("\t".join(str(x) for x in r) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
