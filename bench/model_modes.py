"""The modes that time the tool on models of storage from ../shared/tools:
`hdd` and `blkhdd` (a spinning disk), `share` (reading from a file share)
and `out` (writing to a drive slow to write to). Each returns its
measurements for report.py."""

import os
import shutil
import sys

import share_client
import storage
import trees
from timing import checked, launched, peak_kib, series

BENCH = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(BENCH)), "shared", "tools")
SHARE_RATE = 110e6  # netsim's link, gigabit
OUT_MODELS = {"av": ["--rtt=0", "--rate=0", "--scan-ms=2", "--scan-rate=200e6"],
              "share": ["--rtt=1", "--writeback"], "share-4ms": ["--rtt=4", "--writeback"]}
OUT_TREES = ["share-small", "share-voice", "share-one-name", "share-own-names"]
ONE_NAME = {"share-one-name"}


def tool_sides(tool, earlier):
    """The tool's command, and the earlier build's if there is one, by side."""
    return {"tool": tool, **({"earlier": earlier} if earlier else {})}


def disk(args, tool, earlier):
    """Medians of the tool, `cp -r` and readers in disk order on a model of a
    spinning disk: hddsim over each tree (`hdd`), or blkhdd under an ext4
    image of them all (`blkhdd`). Every run starts with the page cache dropped
    and writes to a tmpfs; what the model serves lies in a tmpfs too, so that
    only the model's head costs time."""
    blkhdd = args.mode == "blkhdd"
    backing = storage.tmpfs(os.path.join(args.scratch, "disk-backing"), "8g")
    names = args.trees or list(trees.HDD_TREES)
    out = storage.tmpfs(os.path.join(args.scratch, "hdd-out"))
    readers = ["inode", "physical"]
    reader = os.path.join(BENCH, "disk_order_reader.py")
    block = storage.BlockDisk(args.model, backing, names) if blkhdd else None
    rows = []
    for tree in names:
        drive = block or storage.SpinningDisk(
            args.model, trees.generated_tree(backing, tree, trees.HDD_TREES),
            os.path.join(args.scratch, "mnt-" + tree))
        top = os.path.join(block.mount, tree) if block else drive.mount
        commands = {side: [program, top, os.path.join(out, side)]
                    for side, program in tool_sides(tool, earlier).items()}
        commands["cp"] = ["cp", "-r", top, os.path.join(out, "cp")]
        commands.update({f"{r} reader": [sys.executable, reader, top, r] for r in readers})

        def run_once(side, last):
            shutil.rmtree(os.path.join(out, side), ignore_errors=True)
            if side in ("tool", "earlier"):
                os.mkdir(os.path.join(out, side))
            storage.drop_caches()
            before = drive.counters()
            elapsed = launched(commands[side])
            after = drive.counters()
            return elapsed, {k: after[k] - before[k] for k in ("seeks", "busy_s")}

        times, seeks = series(list(commands), args.runs, run_once, label=tree)
        row = {"tree": tree, "tracks": checked(tree, top, os.path.join(out, "tool")),
               "times": times, "counters": seeks}
        shutil.rmtree(os.path.join(out, "tool"))
        os.mkdir(os.path.join(out, "tool"))
        storage.drop_caches()
        row["peak_kib"] = peak_kib(commands["tool"], args.scratch)
        rows.append(row)
        for side in commands:
            shutil.rmtree(os.path.join(out, side), ignore_errors=True)
        if not block:
            drive.close()
    if block:
        block.close()
    return {"readers": readers, "rows": rows}


def on_fresh_mounts(args, model, commands, backing, mount, prepare, label, after=None):
    """Times `commands` in turn, each run with `model` mounted afresh at
    `mount` over `backing`, after `prepare(side)` and before `after(side,
    last)`. Returns the seconds and the model's totals, by side."""

    def run_once(side, last):
        prepare(side)
        with storage.FreshMount(model, backing, mount) as drive:
            elapsed = launched(commands[side])
        if after:
            after(side, last)
        return elapsed, drive.totals

    return series(list(commands), args.runs, run_once, label=label)


def share(args, tool, earlier):
    """Medians of the tool and `cp -r` reading trees through netsim, a model
    of a file share with `--rtt` ms round trips, writing to a tmpfs."""
    out = storage.tmpfs(os.path.join(args.scratch, "share-out"))
    mount = os.path.join(args.scratch, "share-mnt")
    rows = []
    for tree in args.trees or list(trees.SHARE_TREES):
        top = trees.generated_tree(args.scratch, tree, trees.SHARE_TREES)
        commands = {side: [program, mount, os.path.join(out, side)]
                    for side, program in tool_sides(tool, earlier).items()}
        commands["cp"] = ["cp", "-r", mount, os.path.join(out, "cp")]

        def prepare(side):
            shutil.rmtree(os.path.join(out, side), ignore_errors=True)
            if side != "cp":
                os.mkdir(os.path.join(out, side))

        times, totals = on_fresh_mounts(args, [args.model, f"--rtt={args.rtt}"], commands, top,
                                        mount, prepare, tree)
        rows.append({"tree": tree, "tracks": checked(tree, top, os.path.join(out, "tool")),
                     "times": times, "counters": totals})
        for side in commands:
            shutil.rmtree(os.path.join(out, side), ignore_errors=True)
    return {"rtt": args.rtt, "rate": SHARE_RATE, "rows": rows}


def out(args, tool, earlier):
    """Medians of the tool, `cp -r` and the floor writing trees, warm on a
    tmpfs, into OUT on outsim, mounted afresh over an empty directory for
    every run: `av`, a local drive whose antivirus scans each file as it is
    closed, and `share`, a NAS whose client writes back at close."""
    top_dir = storage.tmpfs(os.path.join(args.scratch, "out-in"))
    backing, mount = os.path.join(args.scratch, "out-backing"), os.path.join(args.scratch, "out-mnt")
    target = os.path.join(mount, "out")
    rows = []
    for model in args.models:
        for tree in args.trees or OUT_TREES:
            top = trees.generated_tree(top_dir, tree, trees.SHARE_TREES)
            commands = {side: [program, top, target]
                        for side, program in tool_sides(tool, earlier).items()}
            commands["cp"] = ["cp", "-r", top, target]
            if tree not in ONE_NAME:  # the floor numbers a name by trying each number in turn
                commands.update({"floor": [args.floor, top, target],
                                 "staged": [args.floor, top, target, "64", "staged"]})

            def prepare(side):
                shutil.rmtree(backing, ignore_errors=True)
                os.makedirs(os.path.join(backing, "out") if side != "cp" else backing)

            def check(side, last):
                if side == "tool" and last:
                    checked(tree, top, os.path.join(backing, "out"))

            times, totals = on_fresh_mounts(args, [args.model, *OUT_MODELS[model]], commands,
                                            backing, mount, prepare, f"{model} {tree}", check)
            rows.append({"model": model, "tree": tree, "tracks": len(trees.expected_outputs(top)),
                         "times": times, "counters": totals})
    shutil.rmtree(backing, ignore_errors=True)
    return {"models": {m: OUT_MODELS[m] for m in args.models}, "rows": rows}


def sshfs(args, tool, earlier):
    """Medians of the tool, `cp -r` and the floor (outfloor, 64 threads creating the outputs under
    their final names: the fewest requests in OUT's lock) writing a tree, warm on a tmpfs, into
    OUT on sshfs, a real share client, mounted afresh over an empty directory for every run, for
    each round trip of `--rtts`; with the SFTP requests a track costs, from sshfs's own log."""
    top_dir = storage.tmpfs(os.path.join(args.scratch, "out-in"))
    backing = os.path.join(args.scratch, "sshfs-backing")
    mount = os.path.join(args.scratch, "sshfs-mnt")
    target = os.path.join(mount, "out")
    rows = []
    for rtt in args.rtts:
        client = share_client.ShareClient(args.scratch, TOOLS, rtt)
        for tree in args.trees or ["share-small", "share-one-name", "share-own-names"]:
            top = trees.generated_tree(top_dir, tree, trees.SHARE_TREES)
            commands = {side: [program, top, target]
                        for side, program in tool_sides(tool, earlier).items()}
            commands["cp"] = ["cp", "-r", top, target]
            if tree not in ONE_NAME:
                commands["floor"] = [args.floor, top, target, "64", "direct"]

            def run_once(side, last):
                shutil.rmtree(backing, ignore_errors=True)
                os.makedirs(os.path.join(backing, "out") if side != "cp" else backing)
                with client.mounted(backing, mount):
                    elapsed = launched(commands[side])
                if side == "tool" and last:
                    checked(tree, top, os.path.join(backing, "out"))
                return elapsed, dict(client.requests)

            times, requests = series(list(commands), args.runs, run_once, label=f"{rtt} ms {tree}")
            rows.append({"rtt": rtt, "tree": tree, "tracks": len(trees.expected_outputs(top)),
                         "times": times, "counters": requests})
        client.close()
    shutil.rmtree(backing, ignore_errors=True)
    return {"rows": rows}
