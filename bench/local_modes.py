"""The modes that time the tool on this machine's own storage: `local` (warm
trees against `cp -r`, in a terminal, cold), `names` (tracks that share
names, and memory), `curve` (the walk against the number in flight) and
`wine` (the Windows build). Each returns its measurements for report.py."""

import atexit
import os
import shutil
import subprocess
import sys

import storage
import trees
from storage import set_aside
from timing import checked, launched, peak_kib, series

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COLD_PREFIX = "cold-"
TTY = "tty"  # many-small, the console in a terminal
LOCAL_TREES = list(trees.TREES) + [TTY, COLD_PREFIX + "many-small"]
CURVE_WORKERS = (1, 4, 16, 32, 64)


def one_tree(tool, earlier, scratch, out_scratch, tree, runs, terminal):
    """Times `tree`, generated under `scratch`, with its outputs under
    `out_scratch`: the tool, then the earlier build if there is one, then
    `cp -r`, in turn, each round after a warm-up round."""
    cold = tree.startswith(COLD_PREFIX)
    source = "many-small" if tree == TTY else tree[len(COLD_PREFIX):] if cold else tree
    top = trees.generated_tree(scratch, source)
    trash = os.path.join(out_scratch, "trash")
    large = source == "few-large"
    commands = {"tool": [tool], "earlier": [earlier], "cp": ["cp", "-r"]}
    row = {"tree": tree, "peak_kib": 0}

    def run_once(side, last):
        out = os.path.join(out_scratch, "out-cp" if side == "cp" else "out-tool")
        set_aside(out, trash, large)
        if side != "cp":
            os.mkdir(out)
        if cold:
            storage.drop_caches()
        command = commands[side] + [top, out]
        elapsed = terminal.launched(command, scratch) if terminal and side != "cp" else launched(command)
        if side == "tool" and last:
            row["tracks"] = checked(tree, top, out)
            if not terminal:
                set_aside(out, trash, large)
                os.mkdir(out)
                row["peak_kib"] = peak_kib(command, scratch)
        return elapsed

    sides = ["tool"] + (["earlier"] if earlier else []) + ["cp"]
    row["times"], _ = series(sides, runs, run_once, warm_up=True)
    for out in ("out-tool", "out-cp"):
        set_aside(os.path.join(out_scratch, out), trash, large)
    # The next tree starts on a file system at rest.
    shutil.rmtree(trash, ignore_errors=True)
    set_aside(trash, trash, True)
    return row


def local(args, tool, earlier):
    """Medians of the tool, the earlier build and `cp -r` on the warm, tty and cold trees."""
    rows = []
    warm = storage.journaled_ext4(args.scratch)
    for tree in args.trees or LOCAL_TREES:
        if tree.startswith(COLD_PREFIX) and not storage.can_drop_caches():
            rows.append({"tree": tree, "skipped": "dropping the page cache needs root"})
        elif tree == TTY and shutil.which("tmux") is None:
            rows.append({"tree": tree, "skipped": "needs tmux"})
        else:
            print(f"{tree}: ...", flush=True)
            # The cold tree's outputs go to the journaled ext4 too: on the
            # machine's own disk, without a journal, new files come slowly for
            # minutes after many were deleted.
            rows.append(one_tree(tool, earlier, args.scratch if tree.startswith(COLD_PREFIX) else warm,
                                 warm, tree, args.runs,
                                 storage.Terminal() if tree == TTY else None))
    for place in (args.scratch, warm):
        storage.clear_leftovers(place)
    where = ("a journaled ext4 image, loop-mounted" if warm != args.scratch
             else "the scratch directory's file system")
    return {"where": where, "rows": rows}


def names(args, tool, earlier):
    """Median seconds, files left and peak memory of the tool on trees whose tracks share names."""
    place = storage.journaled_ext4(args.scratch)
    out, trash = os.path.join(place, "out-tool"), os.path.join(place, "trash")
    rows = []
    for tree in args.trees or list(trees.NAME_TREES):
        count = trees.NAME_TREES[tree][0]
        top = trees.generated_tree(os.path.join(place, "names"), tree, {
            tree: lambda top, _: trees.make_names_tree(top, *trees.NAME_TREES[tree])})

        def run_once(side, last):
            # The large trees are there for their memory; the outputs of all
            # their runs would use up the image's inodes.
            set_aside(out, trash, count > 20_000)
            os.mkdir(out)
            return launched([tool, top, out])

        times, _ = series(["tool"], args.runs, run_once, warm_up=True)
        files = len(os.listdir(out))
        set_aside(out, trash, count > 20_000)
        os.mkdir(out)
        rows.append({"tree": tree, "tracks": count, "times": times, "files": files,
                     "peak_kib": peak_kib([tool, top, out], place)})
        print(f"{tree}: {files} files, {rows[-1]['peak_kib']} KiB", flush=True)
        set_aside(out, trash, True)
        shutil.rmtree(trash, ignore_errors=True)
    return {"rows": rows}


def build(target):
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "--target", target],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "default", target)


def curve(args, tool, earlier):
    """Median seconds of one walk for each number of requests in flight, warm and cold."""
    driver = build("worker_curve")
    warm = storage.journaled_ext4(args.scratch)
    variants = [(tree, False) for tree in args.trees or ("many-small", "few-large")]
    if storage.can_drop_caches():
        variants += [(tree, True) for tree, _ in variants]
    else:
        print("cold runs skipped: dropping the page cache needs root", file=sys.stderr)
    out, trash = os.path.join(warm, "out-tool"), os.path.join(warm, "trash")
    rows = []
    for tree, cold in variants:
        place = args.scratch if cold else warm
        top = trees.generated_tree(place, tree)

        def run_once(workers, last):
            set_aside(out, trash, tree == "few-large")
            os.mkdir(out)
            if cold:
                storage.drop_caches()
            return launched([driver, workers, top, out])

        # One side a number, each in its own series, as before: the number is what varies.
        times = {}
        for workers in CURVE_WORKERS:
            times.update(series([str(workers)], args.runs, run_once, warm_up=True)[0])
        rows.append({"tree": f"{'cold ' if cold else ''}{tree}", "times": times})
        print(f"{rows[-1]['tree']}: done", flush=True)
        set_aside(out, trash, True)
        shutil.rmtree(trash, ignore_errors=True)
    return {"workers": list(CURVE_WORKERS), "rows": rows}


def wine_environment(prefix):
    """The environment and the loader to run Windows programs in `prefix` with,
    as the tests run them (cmake/wine-run), and a server that stays up until
    the benchmark ends, so that no run pays for starting it."""
    subprocess.run(["bash", os.path.join(ROOT, "cmake", "wine-run"), prefix, "cmd", "/c", "exit"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
    server = shutil.which("wineserver") or os.path.join(os.path.dirname(os.path.realpath(wine)),
                                                        "wineserver")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINESERVER=server)
    # The server that set the prefix up may still be running, and would
    # leave in a few seconds, in the middle of a timed run.
    subprocess.run([server, "-k"], env=env)
    subprocess.run([server, "-w"], env=env)
    subprocess.run([server, "-p"], env=env, check=True)
    atexit.register(lambda: subprocess.run([server, "-k"], env=env))
    return env, wine


def wine(args, tool, earlier):
    """Medians of the Windows build `tool`, and of `earlier`, under Wine on a
    warm tree on the journaled ext4, alternating."""
    place = storage.journaled_ext4(args.scratch)
    top = trees.generated_tree(place, "wine-mixed", {"wine-mixed": trees.make_wine_tree})
    env, loader = wine_environment(os.path.join(args.scratch, "wineprefix"))
    out, trash = os.path.join(place, "out-tool"), os.path.join(place, "trash")
    exe = {"tool": tool, "earlier": earlier}

    def run_once(side, last):
        set_aside(out, trash, True)
        os.mkdir(out)
        return launched([loader, exe[side], top, out], env)

    sides = ["tool"] + (["earlier"] if earlier else [])
    times, _ = series(sides, args.runs, run_once, warm_up=True, label="wine-mixed")
    tracks = checked("wine-mixed", top, out)
    set_aside(out, trash, True)
    shutil.rmtree(trash, ignore_errors=True)
    return {"rows": [{"tree": "wine-mixed", "tracks": tracks, "times": times}]}
