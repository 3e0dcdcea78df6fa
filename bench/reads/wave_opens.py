#!/usr/bin/env python3
"""How often each WAVE file of a corpus is opened in a run, from the trace
of `strace -f -qq -e trace=openat,open,execve -o TRACE PROGRAM ...`.

An open belongs to the extractor when its process has started wave2feat
(until that process ends), else to our programs. Files are grouped by the
folder above their speaker folder (train, test, background, ...), augmented
copies (".aug" in the name) apart.

Usage: wave_opens.py TRACE...
"""
import collections
import re
import sys


def tally(trace):
    extractor = {}
    ours, theirs = collections.Counter(), collections.Counter()
    with open(trace) as f:
        for line in f:
            m = re.match(r"(\d+)\s+(.*)", line)
            if not m:
                continue
            pid, rest = m.groups()
            if rest.startswith("+++"):
                extractor[pid] = False
            elif rest.startswith("execve("):
                extractor[pid] = "wave2feat" in rest.split(",")[0]
            elif rest.startswith(("openat(", "open(")):
                path = re.search(r'"([^"]+)"', rest)
                if path and path.group(1).endswith(".wav") and "ENOENT" not in rest:
                    (theirs if extractor.get(pid) else ours)[path.group(1)] += 1
    return ours, theirs


def kind(path):
    if ".aug" in path:
        return "copies"
    parts = [p for p in path.split("/") if p]
    return parts[-3] if len(parts) >= 3 else "."


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    for trace in sys.argv[1:]:
        ours, theirs = tally(trace)
        groups = collections.defaultdict(list)
        for path, n in ours.items():
            groups[kind(path)].append(n)
        print(trace)
        print("files\tgroup\topens\tper_file\tleast\tmost")
        for name, counts in sorted(groups.items()):
            print("%d\t%s\t%d\t%.2f\t%d\t%d" % (len(counts), name, sum(counts), sum(counts) / len(counts), min(counts),
                                                max(counts)))
        print("extractor: %d opens of %d files" % (sum(theirs.values()), len(theirs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
