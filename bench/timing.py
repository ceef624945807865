"""How a run is timed: launched as a shell launches it, in alternating series
whose ratios are taken pair by pair, with every run's outputs checked."""

import os
import random
import statistics
import subprocess
import sys
import time

import trees


def launched(command, env=None):
    """Wall seconds of one run of `command`, started as an interactive shell
    starts it: bash holds descriptor 255, so a program it starts begins with a
    table of 256 descriptors, where a child of GNU time begins with 64, and
    a build that grows its table while its threads run pays for it there."""
    if not launched.holds_255:
        os.dup2(os.open(os.devnull, os.O_RDONLY), 255, inheritable=False)
        launched.holds_255 = True
    start = time.perf_counter()
    status = subprocess.run(command, stdout=subprocess.DEVNULL, close_fds=False, env=env).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return elapsed


launched.holds_255 = False


def peak_kib(command, scratch):
    """Peak resident KiB of one run of `command`, into an output of its own.

    GNU time forks the command from its own small process: a child forked
    straight from Python would carry Python's resident size as its peak.
    """
    report = os.path.join(scratch, "rss.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                   stdout=subprocess.DEVNULL, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def in_turn(sides, run):
    """`sides` in the order of round `run`: the tool and the earlier build
    swap places every other round, so that neither always runs second."""
    sides = list(sides)
    if run % 2 and "earlier" in sides:
        i, j = sides.index("tool"), sides.index("earlier")
        sides[i], sides[j] = sides[j], sides[i]
    return sides


def paired(times, side, other):
    """The median of the ratios of each run of `side` to the run of `other` in the same round."""
    return statistics.median(a / b for a, b in zip(times[side], times[other]))


def series(sides, runs, run_once, warm_up=False, label=None):
    """Runs every side in turn for `runs` rounds, after one round that is not
    counted with `warm_up`. `run_once(side, last)` makes one run, `last` in
    the last round, and returns its seconds, or its seconds and the model's
    counters. Returns the seconds and the counters, each by side, in rounds."""
    times = {side: [] for side in sides}
    counters = {side: [] for side in sides}
    for run in range(runs + 1 if warm_up else runs):
        for side in in_turn(sides, run):
            got = run_once(side, run == (runs if warm_up else runs - 1))
            seconds, counted = got if isinstance(got, tuple) else (got, None)
            if run or not warm_up:
                times[side].append(seconds)
                counters[side].append(counted)
        if label and (run or not warm_up):
            print(f"{label}: " + ", ".join(f"{side} {times[side][-1]:.2f} s" for side in sides),
                  flush=True)
    return times, counters


def contained(path, contents):
    with open(path, "rb") as f:
        f.seek(trees.PAYLOAD_OFFSET)
        return f.read() in contents


def verify(tree, out, sample):
    if len({name for _, name in sample}) < len(sample):
        # Tracks of one name are numbered in the walk's order: each payload
        # must be in some output.
        contents = set()
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                contents.add(f.read())
        sample = [(path, name) for path, name in sample if not contained(path, contents)]
    for path, name in sample:
        with open(path, "rb") as f:
            f.seek(trees.PAYLOAD_OFFSET)
            want = f.read()
        with open(os.path.join(out, name), "rb") as f:
            if f.read() != want:
                sys.exit(f"{tree}: {name} differs from the payload of {path}")


def checked(tree, top, out):
    """Exits unless `out` holds a track of every container of `top`, a sample
    byte for byte; returns how many there are."""
    outputs = trees.expected_outputs(top)
    if len(os.listdir(out)) != len(outputs):
        sys.exit(f"{tree}: {len(os.listdir(out))} outputs, expected {len(outputs)}")
    verify(tree, out, random.Random(trees.RANDOM_KEY).sample(outputs, min(20, len(outputs))))
    return len(outputs)
