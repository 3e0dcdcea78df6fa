#!/usr/bin/env python3
"""Synthesises the verification bench's corpus with espeak-ng and sox, 8 kHz
16-bit mono, every file the same on every run (sox without dither):

  OUT/background/<voice>/b*.wav        voices of the background model
  OUT/<part>/train/<speaker>/s*.wav    enrolment sentences (part: dev, eval)
  OUT/<part>/test/<speaker>/t*.wav     other sentences, enrolled and unknown
                                       speakers alike
  OUT/<part>/enrolled.txt              the part's enrolled speaker names
  OUT/competing/<voice>/c*.wav         voices in no set, for competing speech

Every speaker is an espeak-ng voice variant of its own with an English
accent, pitch and speed drawn for it; the background, enrolled, unknown and
competing voices are disjoint, and so are the two parts' speakers.

The voices (the roles, variants, accents, pitches and speeds) are drawn
from a seeded generator: --seed N makes another draw of the same kind (other
voices in each role), the default seed the bench's figures.

Usage: make_corpus.py OUT [--seed N]   (OUT must not exist)
"""
import argparse
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ACCENTS = ["en", "en-us", "en-gb-scotland", "en-gb-x-rp", "en-029", "en-gb-x-gbclan",
           "en-gb-x-gbcwmd", "en-us-nyc"]
# Variant files of espeak-ng-data/voices/!v (a name without a file falls back
# to the plain voice, silently); the robotic, whispering and effect variants
# are left out.
VARIANTS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "f1", "f2", "f3", "f4", "f5",
            "croak", "klatt", "klatt2", "klatt3", "klatt4", "klatt5", "klatt6", "Alex", "Alicia",
            "Andrea", "Andy", "Annie", "AnxiousAndy", "Denis", "Diogo", "Gene", "Gene2", "Henrique",
            "Hugo", "Jacky", "Lee", "Marco", "Mario", "Michael", "Mike", "Nguyen", "Storm", "adam",
            "anika", "antonio", "aunty", "belinda", "benjamin", "boris", "caleb", "david", "ed",
            "edward", "edward2", "grandma", "grandpa", "gustave", "iven", "iven2", "iven3", "iven4",
            "john", "linda", "marcelo", "max", "michel", "miguel", "norbert", "pablo", "paul",
            "pedro", "quincy", "rob", "robert", "sandro", "shelby", "steph", "steph2", "steph3",
            "travis", "victor", "zac"]

TRAIN = [
    "The birch canoe slid on the smooth planks of the old wooden pier.",
    "Glue the sheet to the dark blue background before the paint dries.",
    "It is easy to tell the depth of a well when you drop a heavy stone.",
    "These days a chicken leg is a rare dish at the village market.",
    "Rice is often served in round bowls with a little fresh ginger.",
    "The juice of lemons makes fine punch on a warm summer evening.",
    "A pot of tea helps to pass the evening while the rain keeps falling.",
    "The small pup gnawed a hole in the sock that was left on the floor.",
]
TEST = [
    "The box was thrown beside the parked truck in the narrow lane.",
    "Four hours of steady work faced us when the morning train was late.",
    "A large size in stockings is hard to sell in the winter months.",
    "The stray cat gave birth to kittens under the broken garden shed.",
    "A gray mare walked before the colt across the frozen meadow.",
    "The sofa cushion is red and of light weight, easy to carry upstairs.",
    "Smoke poured out of every crack in the roof of the burning barn.",
    "He ordered peach pie with ice cream at the corner diner on Friday.",
]
BACKGROUND = [
    "My uncle keeps bees behind the barn and sells the honey in town.",
    "The bus driver waved at the children waiting by the school gate.",
    "Bright lamps hung over the stalls of the busy night market.",
    "She folded the letter twice and hid it inside her winter coat.",
    "The old clock in the hall struck nine as the guests sat down.",
    "Wet leaves covered the path that leads down to the river bank.",
]
COMPETING = [
    "We talked for an hour about the price of coffee and the new bridge.",
    "Nobody knew where the keys had gone after the party last Sunday.",
    "Please bring the red folder and two pencils to the meeting room.",
    "The football match was cancelled because the field was flooded.",
]

# The draw of the bench's figures.
DEFAULT_SEED = 20261224

# Voices per set; every voice has a variant of its own (two voices of one
# variant share the vocal tract and differ in accent and pitch only).
COUNTS = {"background": 36, "competing": 4, "dev_enrolled": 12, "dev_unknown": 8,
          "eval_enrolled": 12, "eval_unknown": 8}


def voices(count, rng):
    """count voices (accent, variant, pitch, speed), one variant each."""
    if count > len(VARIANTS):
        sys.exit(f"make_corpus.py: {count} voices but {len(VARIANTS)} variants")
    variants = VARIANTS[:]
    rng.shuffle(variants)
    return [(rng.choice(ACCENTS), v, rng.randrange(20, 90, 5), rng.randrange(130, 185, 5))
            for v in variants[:count]]


def synth(job):
    accent, variant, pitch, speed, text, path = job
    espeak = subprocess.run(["espeak-ng", "-v", f"{accent}+{variant}", "-p", str(pitch), "-s",
                             str(speed), "--stdout", text], check=True, capture_output=True)
    subprocess.run(["sox", "-D", "-R", "-t", "wav", "-", "-r", "8000", "-b", "16", "-c", "1", path,
                    "gain", "-n", "-2"], input=espeak.stdout, check=True, capture_output=True)


def parse_arguments(program, default_seed):
    """OUT and --seed of a corpus maker's command line; None (with the
    message printed) when OUT exists already."""
    ap = argparse.ArgumentParser(usage=f"{program} OUT [--seed N]   (OUT must not exist)")
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=default_seed, help=f"the draw of voices (default {default_seed})")
    a = ap.parse_args()
    if os.path.exists(a.out):
        print(f"Output folder {a.out} already exists.")
        return None
    return a


def lay_out(out, sets, add):
    """The folders run.py reads, one call add(folder, speaker, voice, role,
    stem) per speaker and role ("background", "competing", "train", "test"):
    background/bgNN, competing/cpN, and per part (dev, eval) train/ and
    test/ of the enrolled speakers (xeNN) and test/ of the unknown ones
    (xuNN), with the enrolled speakers' names in PART/enrolled.txt."""
    for k, v in enumerate(sets["background"], 1):
        add("background", f"bg{k:02d}", v, "background", "b")
    for k, v in enumerate(sets["competing"], 1):
        add("competing", f"cp{k}", v, "competing", "c")
    for part in ("dev", "eval"):
        names = []
        for k, v in enumerate(sets[f"{part}_enrolled"], 1):
            name = f"{part[0]}e{k:02d}"
            names.append(name)
            add(f"{part}/train", name, v, "train", "s")
            add(f"{part}/test", name, v, "test", "t")
        for k, v in enumerate(sets[f"{part}_unknown"], 1):
            add(f"{part}/test", f"{part[0]}u{k:02d}", v, "test", "t")
        with open(os.path.join(out, part, "enrolled.txt"), "w") as f:
            f.write("\n".join(names) + "\n")


def main():
    a = parse_arguments("make_corpus.py", DEFAULT_SEED)
    if a is None:
        return 1
    out = a.out
    rng = random.Random(a.seed)
    total = sum(COUNTS.values())
    pool = voices(total, rng)
    rng.shuffle(pool)
    jobs, at = [], 0
    sets = {}
    for name, n in COUNTS.items():
        sets[name] = pool[at:at + n]
        at += n

    sentences = {"background": BACKGROUND, "competing": COMPETING, "train": TRAIN, "test": TEST}

    def add(folder, speaker, voice, role, stem):
        os.makedirs(os.path.join(out, folder, speaker), exist_ok=True)
        for k, text in enumerate(sentences[role], 1):
            jobs.append((*voice, text, os.path.join(out, folder, speaker, f"{stem}{k}.wav")))

    lay_out(out, sets, add)
    with open(os.path.join(out, "voices.tsv"), "w") as f:
        f.write("set\taccent\tvariant\tpitch\tspeed\n")
        for name, vs in sets.items():
            for v in vs:
                f.write(name + "\t" + "\t".join(map(str, v)) + "\n")
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as ex:
        list(ex.map(synth, jobs))
    print(f"Verification corpus: {len(jobs)} utterances of {total} voices in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
