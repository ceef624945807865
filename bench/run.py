#!/usr/bin/env python3
"""Times tolvanemusicextract, one mode at a time:

    python3 bench/run.py MODE [--runs N] [--trees a,b] [--tool PATH] [--against EARLIER]
                              [--scratch DIR] [--json FILE] [MODE'S OWN OPTIONS]

`python3 bench/run.py MODE --help` says what a mode measures and what it
needs; bench/README.md says how to read its table. Every mode checks the
outputs of the tool's runs, writes its table to bench/MODE'S FILE.md and,
with --json, every run's seconds and the models' counters, from which
`python3 bench/report.py FILE` makes the table again.
"""

import argparse
import datetime
import os
import subprocess

import local_modes
import model_modes
import report
import storage

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(os.path.dirname(ROOT), "shared", "tools")

# What each mode measures and needs, its function, and its own options.
MODES = {
    "local": ("the tool and `cp -r` on warm trees on a journaled ext4 image, with the console in "
              "a tmux window (tty), and with the page cache dropped (cold-many-small). Needs root "
              "for the image and the cold tree, and tmux for tty; skips what it cannot do.",
              local_modes.local, []),
    "names": ("the tool alone on trees of 20,000 and 100,000 tracks that share names: time, "
              "files left and peak memory. Needs root for the ext4 image.", local_modes.names, []),
    "curve": ("one walk against the number of requests in flight (bench/worker_curve.cpp), "
              "warm and cold. Needs root for the ext4 image and the cold trees.",
              local_modes.curve, []),
    "hdd": ("trees read through hddsim, a model of a spinning disk, against `cp -r` and "
            "readers in inode order and in the order of the data, with the seeks and the head's "
            "busy time. Needs root, /dev/fuse and libfuse3-dev.",
            model_modes.disk, ["hddsim"]),
    "blkhdd": ("the same trees in an ext4 image read through blkhdd, the model at the block "
               "level, under a loop device. Needs root, /dev/fuse and libfuse3-dev.",
               model_modes.disk, ["blkhdd"]),
    "share": ("trees read through netsim, a model of a file share, against `cp -r`, with the "
              "most requests in flight. Needs root, /dev/fuse and libfuse3-dev.",
              model_modes.share, ["netsim"]),
    "out": ("trees written into outsim, a model of a drive slow to write to (an antivirus, a "
            "share), against `cp -r` and the floor, outfloor, with the requests a track costs. "
            "Needs root, /dev/fuse and libfuse3-dev.", model_modes.out, ["outsim", "outfloor"]),
    "sshfs": ("trees written into OUT on sshfs, a real share client, to an sshd of the "
              "benchmark's own through a proxy that delays every packet, against `cp -r` and the "
              "floor, outfloor, with the SFTP requests a track costs. Needs root, sshfs and "
              "openssh-server.", model_modes.sshfs, ["outfloor"]),
    "wine": ("the Windows build under Wine, warm, against an earlier Windows build. Needs "
             "wine64 and the preset windows built.", local_modes.wine, []),
}


def built(program, scratch):
    """The model `program` of ../shared/tools, built into `scratch` from its source."""
    path = os.path.join(scratch, program)
    source = os.path.join(TOOLS, program + ".c")
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(source):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True,
                               text=True, check=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", path, source, *flags, "-pthread"], check=True)
    return path


def the_tool(args):
    """The tool to time: --tool, or the Windows build for wine, or this tree's build."""
    if args.tool:
        return os.path.abspath(args.tool)
    if args.mode == "wine":
        return os.path.join(ROOT, "build", "windows", "tolvanemusicextract.exe")
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "--target", "tolvanemusicextract"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "default", "tolvanemusicextract")


def parsed():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    modes = parser.add_subparsers(dest="mode", required=True, metavar="MODE")
    for mode, (measures, function, models) in MODES.items():
        sub = modes.add_parser(mode, help=measures.split(". ")[0], description="Times " + measures)
        sub.set_defaults(function=function, models_needed=models)
        sub.add_argument("--runs", type=int, default=7, help="timed runs of each side (7)")
        sub.add_argument("--scratch", default=os.path.join(ROOT, "bench", "scratch"),
                         help="where the trees, images and outputs go (bench/scratch)")
        sub.add_argument("--trees", type=lambda text: text.split(","), help="trees to time, a,b")
        sub.add_argument("--tool", help="the build to time (built with the preset default)")
        sub.add_argument("--against", metavar="EARLIER",
                         help="time this earlier build too, in the same series, alternating")
        sub.add_argument("--json", metavar="FILE", help="write every run's measurements here")
        sub.add_argument("--tables", metavar="DIR", default=report.BENCH,
                         help="where the table goes (bench/)")
        for model in models:
            sub.add_argument(f"--{model}", metavar="PATH",
                             help=f"the built {model} (default: built from {TOOLS}/{model}.c)")
    modes.choices["share"].add_argument("--rtt", type=float, default=1.0,
                                        help="the share's round trip in ms (1)")
    modes.choices["sshfs"].add_argument("--rtts", type=lambda text: [float(t) for t in text.split(",")],
                                        default=[1.0, 0.0], help="round trips in ms (1,0)")
    modes.choices["out"].add_argument("--models", type=lambda text: text.split(","),
                                      default=["av", "share"],
                                      help="of av, share and share-4ms (av,share)")
    return parser.parse_args()


def main():
    args = parsed()
    os.makedirs(args.scratch, exist_ok=True)
    storage.clear_leftovers(args.scratch)
    paths = [getattr(args, m) or built(m, args.scratch) for m in args.models_needed]
    args.model, args.floor = (paths + [None, None])[:2]
    if args.models_needed == ["outfloor"]:
        args.model, args.floor = None, paths[0]
    tool = the_tool(args)
    earlier = os.path.abspath(args.against) if args.against else None
    result = {"mode": args.mode, "date": datetime.date.today().isoformat(),
              "cores": os.cpu_count(), "runs": args.runs, "tool": tool, "earlier": earlier}
    result.update(args.function(args, tool, earlier))
    report.write(result, args.json, args.tables)


if __name__ == "__main__":
    main()
