#!/usr/bin/env python3
"""Times tolvanemusicextract against `cp -r` of the same input tree.

    python3 bench/run.py [--runs N] [--scratch DIR] [--trees a,b] [--tool PATH] [--against EARLIER]
    python3 bench/run.py --hdd HDDSIM | --blkhdd BLKHDD [--tool PATH] [--against EARLIER] [...]
    python3 bench/run.py --share NETSIM [--rtt MS] [--tool PATH] [--against EARLIER] [...]
    python3 bench/run.py --wine [--tool EXE] [--against EARLIER_EXE] [--runs N]
    python3 bench/run.py --names [--tool PATH] | --curve [--runs N] [--scratch DIR]

Builds the tool (preset default) unless --tool is given, generates the trees
(the same random key every time, so every run sees the same bytes), and
times the tool and `cp -r` in turn, N times each after one warm-up run,
removing the outputs and syncing before every run so that all start from
the same cache and disk state. With --against, an earlier build of the tool
is timed in the same series, alternating with the tool (the two swap places
every other round), and the table gives the median of the ratios of each run
of the tool to the earlier build's run in the same round: other days'
figures differ by more than most changes.

Warm trees live on a journaled ext4 file system, as users have it: an image
under the scratch directory, made once and loop-mounted for the run (needs
root; otherwise the scratch directory's own file system, with a note). The
row tty is many-small with the tool's console in a tmux window rather than
/dev/null. The tree cold-many-small is many-small on the scratch directory's
own disk, written to the ext4 image, with the page cache dropped before every
run (needs root). Writes the table to bench/results.md.

--hdd reads four trees through HDDSIM, a model of one spinning disk (a FUSE
file system, the path of its built program; see its header): every file is
one extent, back to back in inode order. --blkhdd writes the same four trees
into an ext4 image and reads them through BLKHDD, the same head model at the
block level, under a loop device: ext4 places the files, and metadata pays
seeks too. The trees: hdd-large (4 containers of 128 MiB), hdd-small (3,000
of 4 KB in 30 folders, written folder by folder), hdd-mixed (1,000 small and
one of 128 MiB) and hdd-shuffled (1,200 voice lines of 20-200 KB and 120
tracks of 1-4 MB in 12 folders, written in a shuffled order). Every run of
the tool, `cp -r` and one reader of every file in disk order starts with the
page cache dropped and writes to a tmpfs; the table (bench/hdd.md,
bench/blkhdd.md) gives medians, ratios and the model's seeks.

--share reads three trees through NETSIM, a model of a file share with RTT
ms round trips and a gigabit link, mounted afresh for every run, and writes
to a tmpfs: share-small (3,000 of 4 KB in 30 folders), share-voice (600
voice lines and 60 tracks, 211 MB) and share-folders (1,500 folders of two
small containers). The table (bench/share-RTTms.md) gives the time the link
alone needs for the bytes, and the most requests the share saw at once.

--wine times the Windows build under Wine, warm, on 300 tracks of 2 MiB and
2,000 small containers (bench/wine.md). --names times the tool alone on
trees of 20,000 and 100,000 tracks whose names are distinct, all one, all
one with the same bytes, or each used twice, with the files each leaves and
its peak memory (bench/names.md). --curve times one walk against the number
of requests in flight (bench/worker_curve.cpp; bench/workers.md).

The models need root, /dev/fuse and fuse3; none of them is part of the
project: each is built from its own source with
`cc -O2 -o NAME NAME.c $(pkg-config --cflags --libs fuse3)`.
"""

import argparse
import atexit
import datetime
import json
import os
import random
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RANDOM_KEY = 20261208
NAME_OFFSET, PAYLOAD_OFFSET = 229, 272


def container(name, payload):
    """Leading data, the NUL-terminated name in its 43-byte field, the payload."""
    field = name.encode() + b"\0"
    return b"L" * NAME_OFFSET + field.ljust(PAYLOAD_OFFSET - NAME_OFFSET, b"\0") + payload


def payload(rng, size):
    return b"RIFF" + rng.randbytes(size - 4)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def make_many_small(top, rng):
    # 5,000 containers of about 4 KB in 50 directories, written across them in turn.
    for i in range(5_000):
        write(f"{top}/d{i % 50:02}/f{i:05}.bin", container(f"small{i:05}", payload(rng, 4096 - PAYLOAD_OFFSET)))


def large_payload(block, track):
    """A payload that makes a container of 128 MiB, each MiB marked with its track and place."""
    body = b"".join(bytes([track, k]) + block[2:] for k in range(128))
    return b"RIFF" + body[4:len(body) - PAYLOAD_OFFSET]


def make_few_large(top, rng):
    # 8 containers of 128 MiB.
    block = rng.randbytes(1 << 20)
    for i in range(8):
        write(f"{top}/pack{i}/track.bin", container(f"large{i}", large_payload(block, i)))


def make_deep(top, rng):
    # 2,000 containers spread over a chain of directories 200 levels deep.
    level = top
    for depth in range(200):
        level = os.path.join(level, f"l{depth:03}")
        for k in range(10):
            i = depth * 10 + k
            write(f"{level}/f{k}.bin", container(f"deep{i:04}", payload(rng, 4096 - PAYLOAD_OFFSET)))


def make_mixed(top, rng):
    # 4,000 candidates, half of them not containers (wrong magic, no end to
    # the name, too short), and 6,000 files of other extensions.
    for i in range(4_000):
        path = f"{top}/m{i % 50:02}/c{i:05}.bin"
        kind = i % 6
        if kind < 3:
            data = container(f"mixed{i:05}", payload(rng, 4096 - PAYLOAD_OFFSET))
        elif kind == 3:
            data = container(f"bad{i:05}", b"RIFX" + rng.randbytes(4000))
        elif kind == 4:
            data = b"L" * NAME_OFFSET + b"N" * 43 + b"RIFF" + rng.randbytes(4000)
        else:
            data = rng.randbytes(200)
        write(path, data)
    for i in range(6_000):
        ext = ("txt", "png", "bin.bak", "BIN", "dat")[i % 5]
        write(f"{top}/m{i % 50:02}/other{i:05}.{ext}", rng.randbytes(1024 + i % 3072))


def make_one_name(top, rng):
    # many-small, with every track of the same name: each must get a number.
    for i in range(10_000):
        write(f"{top}/d{i % 100:03}/f{i:05}.bin", container("theme", payload(rng, 4096 - PAYLOAD_OFFSET)))


def make_hdd_large(top, rng):
    # 4 containers of 128 MiB in one folder.
    block = rng.randbytes(1 << 20)
    for i in range(4):
        write(f"{top}/music/track{i}.bin", container(f"hdd{i}", large_payload(block, i)))


def make_hdd_small(top, rng):
    # 3,000 containers of about 4 KB in 30 folders, written folder by folder.
    for i in range(3_000):
        write(f"{top}/d{i // 100:02}/f{i:05}.bin", container(f"s{i:05}", payload(rng, 4096 - PAYLOAD_OFFSET)))


def make_hdd_mixed(top, rng):
    # 1,000 small containers in 10 folders, with one of 128 MiB written halfway.
    block = rng.randbytes(1 << 20)
    for i in range(1_000):
        if i == 500:
            write(f"{top}/big/theme.bin", container("theme", large_payload(block, 0)))
        write(f"{top}/d{i // 100:02}/f{i:05}.bin", container(f"m{i:05}", payload(rng, 4096 - PAYLOAD_OFFSET)))


def voice_and_music(top, rng, voices, tracks):
    # Voice lines of 20-200 KB and tracks of music of 1-4 MB, each in one of
    # 12 folders, written in a shuffled order, as a patch or an installer
    # writes them.
    files = [(f"vo{i:04}", rng.randint(20_000, 200_000)) for i in range(voices)]
    files += [(f"mus{i:03}", rng.randint(1_000_000, 4_000_000)) for i in range(tracks)]
    rng.shuffle(files)
    for name, size in files:
        write(f"{top}/{rng.choice(HDD_FOLDERS)}/{name}.bin", container(name, payload(rng, size)))


def make_hdd_shuffled(top, rng):
    voice_and_music(top, rng, 1_200, 120)


def make_share_small(top, rng):
    # 3,000 containers of about 4 KB in 30 folders.
    for i in range(3_000):
        write(f"{top}/d{i // 100:02}/f{i:05}.bin", container(f"s{i:05}", payload(rng, 4096 - PAYLOAD_OFFSET)))


def make_share_voice(top, rng):
    voice_and_music(top, rng, 600, 60)


def make_share_folders(top, rng):
    # 1,500 folders, each with two small containers.
    for i in range(1_500):
        for k in range(2):
            write(f"{top}/f{i:04}/c{k}.bin", container(f"f{i:04}-{k}", payload(rng, 4096 - PAYLOAD_OFFSET)))


HDD_FOLDERS = ("voice_en", "voice_de", "voice_fr", "voice_ja", "music", "ambience", "ui",
               "cutscenes", "dlc1", "dlc2", "patch1", "patch2")
HDD_TREES = {"hdd-large": make_hdd_large, "hdd-small": make_hdd_small,
             "hdd-mixed": make_hdd_mixed, "hdd-shuffled": make_hdd_shuffled}
SHARE_TREES = {"share-small": make_share_small, "share-voice": make_share_voice,
               "share-folders": make_share_folders}
# One reader, every file whole, in inode order (`inode`), or in the order of
# each file's first physical block as FS_IOC_FIEMAP tells (`physical`; every
# file is opened once first to ask): what the disk itself would do best.
DISK_ORDER_READER = """
import fcntl, os, struct, sys
FS_IOC_FIEMAP = 0xC020660B
def first_block(path):
    with open(path, "rb", buffering=0) as f:
        request = bytearray(struct.pack("=QQIIII", 0, 2**64 - 1, 0, 0, 1, 0) + bytes(56))
        try:
            fcntl.ioctl(f.fileno(), FS_IOC_FIEMAP, request)
        except OSError:
            return 0
        return struct.unpack_from("=Q", request, 40)[0] if struct.unpack_from("=I", request, 20)[0] else 0
paths = []
for directory, _, files in os.walk(sys.argv[1]):
    paths += [os.path.join(directory, f) for f in files]
if sys.argv[2] == "physical":
    paths = [(first_block(path), path) for path in paths]
else:
    paths = [(os.stat(path).st_ino, path) for path in paths]
buffer = bytearray(1 << 20)
for _, path in sorted(paths):
    with open(path, "rb", buffering=0) as f:
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_SEQUENTIAL)
        while f.readinto(buffer):
            pass
"""

TREES = {"many-small": make_many_small, "few-large": make_few_large,
         "deep": make_deep, "mixed": make_mixed, "one-name": make_one_name}
# Tracks, the name of track i, and whether every track holds the same bytes.
NAME_TREES = {
    "20k-distinct": (20_000, lambda i: f"track{i:06}", False),
    "20k-one-name": (20_000, lambda i: "theme", False),
    "20k-identical": (20_000, lambda i: "theme", True),
    "100k-distinct": (100_000, lambda i: f"track{i:06}", False),
    "100k-one-name": (100_000, lambda i: "theme", False),
    "100k-each-twice": (100_000, lambda i: f"track{i % 50_000:06}", False),
}
COLD_PREFIX = "cold-"
TTY = "tty"  # many-small, the console in a terminal
CURVE_WORKERS = (1, 4, 16, 32, 64)
EXT4_IMAGE_SIZE = "12G"  # the trees, and the outputs of one tree's runs (sparse until used)


def journaled_ext4(scratch):
    """A journaled ext4 for the warm trees: an image under `scratch`, made once
    and loop-mounted until the benchmark ends. Returns where to put the trees:
    the mount, or `scratch` itself, with a note, where it cannot be made."""
    mount = os.path.join(scratch, "ext4")
    if os.path.ismount(mount):
        return mount
    if os.geteuid() != 0:
        print("note: warm trees on the scratch directory's own file system; "
              "a journaled ext4 image needs root to mount", flush=True)
        return scratch
    image = os.path.join(scratch, "ext4.img")
    if not os.path.exists(image):
        subprocess.run(["truncate", "-s", EXT4_IMAGE_SIZE, image], check=True)
        # Initialised in full now, so no background initialisation competes with the runs.
        subprocess.run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                        image], check=True)
    os.makedirs(mount, exist_ok=True)
    subprocess.run(["mount", "-o", "loop", image, mount], check=True)
    atexit.register(lambda: subprocess.run(["umount", mount]))
    clear_leftovers(mount)
    return mount


def clear_leftovers(scratch):
    """Removes the outputs and the trash an interrupted benchmark left in `scratch`."""
    for leftover in ("trash", "out-tool", "out-cp"):
        shutil.rmtree(os.path.join(scratch, leftover), ignore_errors=True)


class Terminal:
    """A tmux server of the benchmark's own. Each timed command runs in a new
    window of it, its console going to the terminal, and times itself there."""

    def __init__(self):
        self.socket = f"tolvane-bench-{os.getpid()}"
        self.tmux(["new-session", "-d", "-s", "bench", "-x", "160", "-y", "48"])
        atexit.register(lambda: self.tmux(["kill-server"]))

    def tmux(self, args):
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + args, check=True)

    def timed(self, command, scratch):
        report = os.path.join(scratch, "tty-time.txt")
        if os.path.exists(report):
            os.remove(report)
        script = (f"start=$(date +%s%N); {shlex.join(command)}; status=$?; end=$(date +%s%N); "
                  f"echo $status $((end - start)) > {shlex.quote(report)}.part; "
                  f"mv {shlex.quote(report)}.part {shlex.quote(report)}")
        # bash holding descriptor 255, as the interactive shell in it would.
        self.tmux(["new-window", "-d", "bash -c " + shlex.quote("exec 255</dev/null; " + script)])
        while not os.path.exists(report):
            time.sleep(0.01)
        with open(report) as f:
            status, nanoseconds = f.read().split()
        if status != "0":
            sys.exit(f"failed in the terminal: {' '.join(command)}")
        return int(nanoseconds) / 1e9, 0


def can_drop_caches():
    return os.access("/proc/sys/vm/drop_caches", os.W_OK)


def drop_caches():
    """Empties the page cache, dentries and inodes, so the next run reads from disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def generated_tree(scratch, tree, makers=TREES):
    """The path of `tree`, generated on first use."""
    top = os.path.join(scratch, tree)
    marker = os.path.join(scratch, tree + ".done")
    if not os.path.exists(marker):
        shutil.rmtree(top, ignore_errors=True)
        makers[tree](top, random.Random(f"{RANDOM_KEY}-{tree}"))
        open(marker, "w").close()
    return top


def expected_outputs(top):
    """(input path, output name) of every container in the tree."""
    found = []
    for directory, _, files in os.walk(top):
        for name in files:
            if name.rsplit(".", 1)[-1] != "bin":
                continue
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                head = f.read(PAYLOAD_OFFSET + 4)
            field = head[NAME_OFFSET:PAYLOAD_OFFSET]
            if len(head) == PAYLOAD_OFFSET + 4 and head[PAYLOAD_OFFSET:] == b"RIFF" and b"\0" in field:
                found.append((path, field.split(b"\0")[0].decode() + ".wav"))
    return found


def launched(command):
    """Wall seconds of one run of `command`, started as an interactive shell
    starts it: bash holds descriptor 255, so a program it starts begins with a
    table of 256 descriptors, where a child of GNU time begins with 64, and
    a build that grows its table while its threads run pays for it there."""
    if not launched.holds_255:
        os.dup2(os.open(os.devnull, os.O_RDONLY), 255, inheritable=False)
        launched.holds_255 = True
    start = time.perf_counter()
    status = subprocess.run(command, stdout=subprocess.DEVNULL, close_fds=False).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return elapsed


launched.holds_255 = False


def timed(command, scratch):
    """Wall seconds of one run of `command`, launched as a shell does, and 0
    for a peak, which peak_kib measures in a run of its own."""
    return launched(command), 0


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


def disk_activity():
    """The kernel's running I/O counters of every block device, if it has them."""
    try:
        with open("/proc/diskstats") as f:
            return f.read()
    except OSError:
        return ""


def settle(limit=60.0):
    """Waits until no block device has done any I/O for half a second."""
    deadline = time.monotonic() + limit
    before = disk_activity()
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = disk_activity()
        if now == before:
            return
        before = now


def set_aside(path, trash, large):
    """Clears `path` for the next run and brings the disks to rest.

    Deleting thousands of small files just before a run slows the run's own
    file creation tenfold (ext4 passes over recently deleted inodes when it
    allocates new ones), so small outputs are moved into `trash` and deleted
    when the whole benchmark is done. Large outputs are deleted at once, or
    the page cache would fill up with them; the discards and writeback that
    follow are waited out before the next run starts.
    """
    if os.path.exists(path):
        if large:
            shutil.rmtree(path)
        else:
            os.makedirs(trash, exist_ok=True)
            os.rename(path, os.path.join(trash, str(len(os.listdir(trash)))))
    os.sync()
    settle()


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
            f.seek(PAYLOAD_OFFSET)
            want = f.read()
        with open(os.path.join(out, name), "rb") as f:
            if f.read() != want:
                sys.exit(f"{tree}: {name} differs from the payload of {path}")


def contained(path, contents):
    with open(path, "rb") as f:
        f.seek(PAYLOAD_OFFSET)
        return f.read() in contents


def bench_tree(tool, earlier, scratch, out_scratch, tree, runs, verbose, terminal=None):
    """Times `tree`, generated under `scratch`, with its outputs under `out_scratch`:
    the tool, then the earlier build if there is one, then `cp -r`, in turn."""
    cold = tree.startswith(COLD_PREFIX)
    source = tree[len(COLD_PREFIX):] if cold else tree
    if tree == TTY:
        source = "many-small"
    top = generated_tree(scratch, source)
    trash = os.path.join(out_scratch, "trash")
    large = source == "few-large"
    sides = {"tool": [tool], "earlier": [earlier], "cp": ["cp", "-r"]}
    if not earlier:
        del sides["earlier"]
    times, peak = {side: [] for side in sides}, 0
    for run in range(runs + 1):  # run 0 warms the cache and is not counted
        for side in in_turn(sides, run):
            command = sides[side]
            out = os.path.join(out_scratch, "out-cp" if side == "cp" else "out-tool")
            set_aside(out, trash, large)
            if side != "cp":
                os.mkdir(out)
            if cold:
                drop_caches()
            in_terminal = terminal and side != "cp"
            elapsed, _ = (terminal.timed if in_terminal else timed)(command + [top, out], scratch)
            if run:
                times[side].append(elapsed)
            if side == "tool" and run == runs:
                files = checked(tree, top, out)
                if not in_terminal:
                    set_aside(out, trash, large)
                    os.mkdir(out)
                    peak = peak_kib(command + [top, out], scratch)
    if verbose:
        for side in sides:
            print(f"  {side}: {' '.join(f'{t:.3f}' for t in times[side])}", file=sys.stderr)
    for out in ("out-tool", "out-cp"):
        set_aside(os.path.join(out_scratch, out), trash, large)
    # The next tree starts on a file system at rest.
    shutil.rmtree(trash, ignore_errors=True)
    set_aside(trash, trash, True)
    return {"tree": tree, "tool": statistics.median(times["tool"]),
            "cp": statistics.median(times["cp"]),
            "tool_range": (min(times["tool"]), max(times["tool"])),
            "cp_range": (min(times["cp"]), max(times["cp"])),
            # Each run of the tool against the runs right after it: the
            # machine drifts less within a round than across the whole series.
            "ratio": paired(times, "tool", "cp"),
            "earlier": statistics.median(times["earlier"]) if earlier else None,
            "vs_earlier": paired(times, "tool", "earlier") if earlier else None,
            "earlier_ratio": paired(times, "earlier", "cp") if earlier else None,
            "peak_kib": peak, "files": files}


def report(lines, file_name):
    """Prints a table's lines and writes them to bench/`file_name`."""
    text = "\n".join(lines) + "\n"
    print(text, end="")
    with open(os.path.join(ROOT, "bench", file_name), "w") as f:
        f.write(text)


def build(target):
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "--target", target],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "default", target)


def curve(scratch, runs):
    """Median seconds of one walk for each number of requests in flight, warm and cold."""
    driver = build("worker_curve")
    warm_scratch = journaled_ext4(scratch)
    lines = [f"Time of one walk against the number of opens and reads in flight, "
             f"{datetime.date.today().isoformat()}, {os.cpu_count()} cores, median of {runs} runs "
             f"after a warm-up (bench/run.py --curve). Warm trees on a journaled ext4 image; "
             f"cold trees read from the machine's own disk, written to the image.", "",
             "| tree | " + " | ".join(f"{w} in flight (s)" for w in CURVE_WORKERS) + " |",
             "|---|" + "---|" * len(CURVE_WORKERS)]
    variants = [("many-small", False), ("few-large", False)]
    if can_drop_caches():
        variants += [("many-small", True), ("few-large", True)]
    else:
        print("cold runs skipped: dropping the page cache needs root", file=sys.stderr)
    for tree, cold in variants:
        place = scratch if cold else warm_scratch
        out, trash = os.path.join(warm_scratch, "out-tool"), os.path.join(warm_scratch, "trash")
        top = generated_tree(place, tree)
        medians = []
        for workers in CURVE_WORKERS:
            times = []
            for run in range(runs + 1):
                set_aside(out, trash, tree == "few-large")
                os.mkdir(out)
                if cold:
                    drop_caches()
                elapsed, _ = timed([driver, str(workers), top, out], place)
                if run:
                    times.append(elapsed)
            medians.append(statistics.median(times))
            print(f"{'cold ' if cold else ''}{tree}, {workers} in flight: {medians[-1]:.3f} s", flush=True)
        lines.append(f"| {'cold ' if cold else ''}{tree} | " +
                     " | ".join(f"{m:.3f}" for m in medians) + " |")
        set_aside(out, trash, True)
        shutil.rmtree(trash, ignore_errors=True)
    report(lines, "workers.md")


def make_names_tree(top, count, name_of, identical):
    # Containers of about 1.3 KB, 100 to a directory, each payload marked with
    # its track unless all are to be alike.
    for i in range(count):
        mark = bytes(4) if identical else i.to_bytes(4, "little")
        write(f"{top}/d{i // 100:04}/f{i:06}.bin", container(name_of(i), b"RIFF" + mark + bytes(1016)))


def names(tool, scratch, runs):
    """Median seconds, files left and peak memory of the tool on NAME_TREES."""
    place = journaled_ext4(scratch)
    lines = [f"Runs whose tracks share names, {datetime.date.today().isoformat()}, "
             f"{os.cpu_count()} cores, median of {runs} runs after a warm-up (bench/run.py "
             f"--names), on a journaled ext4 image.", "",
             "| tree | tracks | tool (s) | tool min-max (s) | files left | tool peak RSS (KiB) |",
             "|---|---|---|---|---|---|"]
    out, trash = os.path.join(place, "out-tool"), os.path.join(place, "trash")
    for tree, (count, name_of, identical) in NAME_TREES.items():
        top, marker = os.path.join(place, "names", tree), os.path.join(place, "names", tree + ".done")
        if not os.path.exists(marker):
            shutil.rmtree(top, ignore_errors=True)
            make_names_tree(top, count, name_of, identical)
            open(marker, "w").close()
        times = []
        for run in range(runs + 1):
            # The large trees are there for their memory; the outputs of all
            # their runs would use up the image's inodes.
            set_aside(out, trash, count > 20_000)
            os.mkdir(out)
            elapsed, _ = timed([tool, top, out], place)
            if run:
                times.append(elapsed)
        files = len(os.listdir(out))
        set_aside(out, trash, count > 20_000)
        os.mkdir(out)
        peak = peak_kib([tool, top, out], place)
        print(f"{tree}: {statistics.median(times):.3f} s, {files} files, {peak} KiB", flush=True)
        lines.append(f"| {tree} | {count} | {statistics.median(times):.3f} | "
                     f"{min(times):.3f}-{max(times):.3f} | {files} | {peak} |")
        set_aside(out, trash, True)
        shutil.rmtree(trash, ignore_errors=True)
    report(lines, "names.md")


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


def tmpfs(path):
    """`path`, a tmpfs mounted there until the benchmark ends, for outputs that
    no disk of the machine should slow down."""
    os.makedirs(path, exist_ok=True)
    if not os.path.ismount(path):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4g", "tmpfs", path], check=True)
        atexit.register(lambda: subprocess.run(["umount", path]))
    return path


def started(command, ready):
    """Starts the FUSE file system `command` in the foreground of a child
    process, and waits until `ready()` says it is mounted."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not ready():
        if process.poll() is not None or time.monotonic() > deadline:
            sys.exit(f"could not mount: {' '.join(command)}")
        time.sleep(0.02)
    return process


class Model:
    """A disk model (hddsim, blkhdd) running as `process`, whose counters
    SIGUSR1 writes to `stats`."""

    def __init__(self, process, stats):
        self.process, self.stats = process, stats

    def counters(self):
        """The model's totals so far: requests, bytes, seeks, busy seconds."""
        before = os.stat(self.stats).st_mtime_ns if os.path.exists(self.stats) else 0
        self.process.send_signal(signal.SIGUSR1)
        while not os.path.exists(self.stats) or os.stat(self.stats).st_mtime_ns == before:
            time.sleep(0.01)
        with open(self.stats) as f:
            return json.load(f)


class SpinningDisk(Model):
    """A tree served read-only through hddsim, mounted until closed."""

    def __init__(self, hddsim, backing, mount):
        self.mount = mount
        os.makedirs(mount, exist_ok=True)
        stats = mount + ".stats.json"
        super().__init__(started([hddsim, f"--stats={stats}", backing, mount, "-f"],
                                 lambda: os.path.ismount(mount)), stats)
        atexit.register(self.close)

    def close(self):
        if os.path.ismount(self.mount):
            subprocess.run(["fusermount3", "-u", self.mount])
            self.process.wait()


class BlockDisk(Model):
    """The hdd trees written into an ext4 image, which is read through blkhdd:
    ext4's own allocator has placed the files, and inodes, directories and
    extent trees pay seeks as data does. Mounted until closed."""

    def __init__(self, blkhdd, scratch, trees):
        image = os.path.join(scratch, "blkhdd-ext4.img")
        self.mount, self.fuse = os.path.join(scratch, "blkhdd-mnt"), os.path.join(scratch, "blkhdd-fuse")
        marker = image + "." + "-".join(trees) + ".done"
        if not os.path.exists(marker):
            for old in (image, *[os.path.join(scratch, f) for f in os.listdir(scratch)
                                 if f.startswith("blkhdd-ext4.img.")]):
                if os.path.exists(old):
                    os.remove(old)
            subprocess.run(["truncate", "-s", "3G", image], check=True)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                            image], check=True)
            os.makedirs(self.mount, exist_ok=True)
            subprocess.run(["mount", "-o", "loop", image, self.mount], check=True)
            for tree in trees:
                HDD_TREES[tree](os.path.join(self.mount, tree), random.Random(f"{RANDOM_KEY}-{tree}"))
            subprocess.run(["umount", self.mount], check=True)
            open(marker, "w").close()
        os.makedirs(self.fuse, exist_ok=True)
        os.makedirs(self.mount, exist_ok=True)
        stats = os.path.join(scratch, "blkhdd.stats.json")
        disk = os.path.join(self.fuse, "disk")
        super().__init__(started([blkhdd, f"--stats={stats}", image, self.fuse, "-f"],
                                 lambda: os.path.exists(disk)), stats)
        self.loop = subprocess.run(["losetup", "-f", "--show", "-r", "--direct-io=on", disk],
                                   capture_output=True, text=True, check=True).stdout.strip()
        subprocess.run(["mount", "-o", "ro,noload", self.loop, self.mount], check=True)
        atexit.register(self.close)

    def close(self):
        if os.path.ismount(self.mount):
            subprocess.run(["umount", self.mount])
            subprocess.run(["losetup", "-d", self.loop])
            subprocess.run(["fusermount3", "-u", self.fuse])
            self.process.wait()


def checked(tree, top, out):
    """Exits unless `out` holds a track of every container of `top`, a sample byte for byte."""
    outputs = expected_outputs(top)
    if len(os.listdir(out)) != len(outputs):
        sys.exit(f"{tree}: {len(os.listdir(out))} outputs, expected {len(outputs)}")
    verify(tree, out, random.Random(RANDOM_KEY).sample(outputs, min(20, len(outputs))))
    return len(outputs)


def on_models(mode, tool, earlier, model_path, scratch, runs, trees):
    """Medians of the tool, `cp -r` and readers in disk order on a model of a
    spinning disk: hddsim over each tree (`hdd`), or blkhdd under an ext4
    image of them all (`blkhdd`). Every run starts with the page cache dropped
    and writes to a tmpfs."""
    out = tmpfs(os.path.join(scratch, "hdd-out"))
    reader = os.path.join(scratch, "disk_order_reader.py")
    with open(reader, "w") as f:
        f.write(DISK_ORDER_READER)
    readers = ["inode", "physical"] if mode == "blkhdd" else ["inode"]
    block = BlockDisk(model_path, scratch, trees) if mode == "blkhdd" else None
    described = ("hddsim: every file one extent, back to back in inode order" if block is None
                 else "blkhdd under ext4: files where ext4 put them, metadata paying seeks too")
    names = ["tool"] + (["earlier"] if earlier else []) + ["cp"] + [f"{r} reader" for r in readers]
    lines = [f"Spinning-disk model ({described}; 150 MB/s, 8 ms a seek, one head), "
             f"{datetime.date.today().isoformat()}, {os.cpu_count()} cores, median of {runs} "
             f"alternating runs each with the page cache dropped, output on a tmpfs "
             f"(bench/run.py --{mode}).", "",
             "| tree | tracks | " + " | ".join(f"{n} (s)" for n in names) + " | tool/cp | "
             + ("tool/earlier (median of pairs) | earlier/cp | " if earlier else "")
             + " | ".join(f"tool/{r} reader" for r in readers)
             + " | seeks: " + " / ".join(names) + " | tool peak RSS (KiB) |",
             "|---|---|" + "---|" * (len(names) + 3 + (2 if earlier else 0) + len(readers))]
    for tree in trees:
        disk = block or SpinningDisk(model_path, generated_tree(scratch, tree, HDD_TREES),
                                     os.path.join(scratch, "mnt-" + tree))
        top = os.path.join(block.mount, tree) if block else disk.mount
        sides = {"tool": lambda: [tool, top, os.path.join(out, "tool")],
                 "earlier": lambda: [earlier, top, os.path.join(out, "earlier")],
                 "cp": lambda: ["cp", "-r", top, os.path.join(out, "cp")]}
        sides.update({f"{r} reader": (lambda r=r: [sys.executable, reader, top, r]) for r in readers})
        sides = {n: sides[n] for n in names}
        times = {side: [] for side in sides}
        seeks = {side: [] for side in sides}
        peak = 0
        for run in range(runs):
            for side in in_turn(sides, run):
                command = sides[side]
                shutil.rmtree(os.path.join(out, side), ignore_errors=True)
                if side in ("tool", "earlier"):
                    os.mkdir(os.path.join(out, side))
                drop_caches()
                before = disk.counters()
                elapsed, _ = timed(command(), scratch)
                times[side].append(elapsed)
                seeks[side].append(disk.counters()["seeks"] - before["seeks"])
            print(f"{tree}: " + ", ".join(f"{side} {times[side][-1]:.2f} s/{seeks[side][-1]} seeks"
                                          for side in sides), flush=True)
        tracks = checked(tree, top, os.path.join(out, "tool"))
        shutil.rmtree(os.path.join(out, "tool"))
        os.mkdir(os.path.join(out, "tool"))
        drop_caches()
        peak = peak_kib(sides["tool"](), scratch)
        for side in sides:
            shutil.rmtree(os.path.join(out, side), ignore_errors=True)
        if not block:
            disk.close()
        median = {side: statistics.median(times[side]) for side in sides}
        lines.append(f"| {tree} | {tracks} | " + " | ".join(f"{median[n]:.2f}" for n in names)
                     + f" | {paired(times, 'tool', 'cp'):.2f} | "
                     + (f"{paired(times, 'tool', 'earlier'):.2f} | {paired(times, 'earlier', 'cp'):.2f} | "
                        if earlier else "")
                     + " | ".join(f"{paired(times, 'tool', f'{r} reader'):.2f}" for r in readers)
                     + " | " + " / ".join(str(int(statistics.median(seeks[n]))) for n in names)
                     + f" | {peak} |")
    if block:
        block.close()
    report(lines, f"{mode}.md")


def on_share(tool, earlier, netsim, scratch, runs, trees, rtt):
    """Medians of the tool and `cp -r` reading trees through netsim, a model of
    a file share with `rtt` ms round trips, mounted afresh for every run, so
    that no run finds what another left in the client's cache."""
    out = tmpfs(os.path.join(scratch, "share-out"))
    mount = os.path.join(scratch, "share-mnt")
    stats = mount + ".stats.json"
    rate = 110e6  # netsim's link, gigabit
    names = ["tool"] + (["earlier"] if earlier else []) + ["cp"]
    lines = [f"File-share model (netsim: {rtt:g} ms a round trip, a gigabit link), "
             f"{datetime.date.today().isoformat()}, {os.cpu_count()} cores, median of {runs} "
             f"alternating runs, each on a fresh mount, output on a tmpfs (bench/run.py --share).", "",
             "| tree | tracks | MB | link alone (s) | " + " | ".join(f"{n} (s)" for n in names)
             + " | tool/cp | " + ("tool/earlier (median of pairs) | earlier/cp | " if earlier else "")
             + "tool/link | most requests in flight: " + " / ".join(names) + " |",
             "|---|---|---|---|" + "---|" * (len(names) + 3 + (2 if earlier else 0))]
    for tree in trees:
        top = generated_tree(scratch, tree, SHARE_TREES)
        commands = {"tool": lambda: [tool, mount, os.path.join(out, "tool")],
                    "earlier": lambda: [earlier, mount, os.path.join(out, "earlier")],
                    "cp": lambda: ["cp", "-r", mount, os.path.join(out, "cp")]}
        times = {side: [] for side in names}
        in_flight = {side: [] for side in names}
        peak, moved = 0, 0
        for run in range(runs):
            for side in in_turn(names, run):
                shutil.rmtree(os.path.join(out, side), ignore_errors=True)
                if side != "cp":
                    os.mkdir(os.path.join(out, side))
                os.makedirs(mount, exist_ok=True)
                process = started([netsim, f"--rtt={rtt}", f"--stats={stats}", top,
                                   mount, "-f"], lambda: os.path.ismount(mount))
                elapsed, rss = timed(commands[side](), scratch)
                subprocess.run(["fusermount3", "-u", mount], check=True)
                process.wait()
                with open(stats) as f:
                    counters = json.load(f)
                times[side].append(elapsed)
                in_flight[side].append(counters["max_inflight"])
                if side == "tool":
                    peak, moved = max(peak, rss), counters["bytes"]
            print(f"{tree}: " + ", ".join(f"{side} {times[side][-1]:.2f} s" for side in names),
                  flush=True)
        tracks = checked(tree, top, os.path.join(out, "tool"))
        for side in names:
            shutil.rmtree(os.path.join(out, side), ignore_errors=True)
        median = {side: statistics.median(times[side]) for side in names}
        link = moved / rate
        lines.append(f"| {tree} | {tracks} | {moved / 1e6:.0f} | {link:.2f} | "
                     + " | ".join(f"{median[n]:.2f}" for n in names)
                     + f" | {paired(times, 'tool', 'cp'):.2f} | "
                     + (f"{paired(times, 'tool', 'earlier'):.2f} | {paired(times, 'earlier', 'cp'):.2f} | "
                        if earlier else "")
                     + f"{median['tool'] / link:.2f} | "
                     + " / ".join(str(max(in_flight[n])) for n in names) + " |")
    report(lines, f"share-{rtt:g}ms.md")


OUT_MODELS = {"av": ["--rtt=0", "--rate=0", "--scan-ms=2", "--scan-rate=200e6"],
              "share": ["--rtt=1", "--writeback"]}


def on_output(tool, earlier, outsim, outfloor, scratch, runs, trees, models):
    """Medians of the tool, `cp -r` and the floor writing trees, warm on a
    tmpfs, into OUT on outsim, mounted afresh over an empty directory for
    every run: `av`, a local drive whose antivirus scans each file as it is
    closed, and `share`, a NAS whose client writes back at close."""
    top_dir = tmpfs(os.path.join(scratch, "out-in"))
    backing, mount = os.path.join(scratch, "out-backing"), os.path.join(scratch, "out-mnt")
    stats = mount + ".stats.json"
    names = ["tool"] + (["earlier"] if earlier else []) + ["cp", "floor"]
    lines = [f"Output model (outsim; av: {' '.join(OUT_MODELS['av'])}; share: "
             f"{' '.join(OUT_MODELS['share'])}), {datetime.date.today().isoformat()}, "
             f"{os.cpu_count()} cores, median of {runs} alternating runs, each on a fresh mount, "
             f"input warm on a tmpfs (bench/run.py --out).", "",
             "| model | tree | tracks | " + " | ".join(f"{n} (s)" for n in names)
             + " | tool/floor | tool/cp | " + ("tool/earlier (median of pairs) | " if earlier else "")
             + "requests a track: " + " / ".join(names) + " | most in flight: "
             + " / ".join(names) + " |",
             "|---|---|---|" + "---|" * (len(names) + 4 + (1 if earlier else 0))]
    for model in models:
        for tree in trees:
            top = generated_tree(top_dir, tree, SHARE_TREES)
            tracks = len(expected_outputs(top))
            commands = {"tool": [tool, top, os.path.join(mount, "out")],
                        "earlier": [earlier, top, os.path.join(mount, "out")],
                        "cp": ["cp", "-r", top, os.path.join(mount, "out")],
                        "floor": [outfloor, top, os.path.join(mount, "out")]}
            times = {side: [] for side in names}
            counters = {side: [] for side in names}
            for run in range(runs):
                for side in in_turn(names, run):
                    shutil.rmtree(backing, ignore_errors=True)
                    os.makedirs(os.path.join(backing, "out") if side != "cp" else backing)
                    os.makedirs(mount, exist_ok=True)
                    process = started([outsim, *OUT_MODELS[model], f"--stats={stats}", backing,
                                       mount, "-f"], lambda: os.path.ismount(mount))
                    times[side].append(launched(commands[side]))
                    subprocess.run(["fusermount3", "-u", mount], check=True)
                    process.wait()
                    with open(stats) as f:
                        counters[side].append(json.load(f))
                    if side == "tool" and run == runs - 1:
                        checked(tree, top, os.path.join(backing, "out"))
                print(f"{model} {tree}: " + ", ".join(f"{side} {times[side][-1]:.2f} s"
                                                      for side in names), flush=True)
            median = {side: statistics.median(times[side]) for side in names}
            lines.append(f"| {model} | {tree} | {tracks} | "
                         + " | ".join(f"{median[n]:.2f}" for n in names)
                         + f" | {paired(times, 'tool', 'floor'):.2f} | {paired(times, 'tool', 'cp'):.2f} | "
                         + (f"{paired(times, 'tool', 'earlier'):.2f} | " if earlier else "")
                         + " / ".join(f"{statistics.median(c['requests'] for c in counters[n]) / tracks:.1f}"
                                      for n in names) + " | "
                         + " / ".join(str(max(c["max_inflight"] for c in counters[n])) for n in names)
                         + " |")
    shutil.rmtree(backing, ignore_errors=True)
    report(lines, "output.md")


def make_wine_tree(top, rng):
    # 300 tracks of music of 2 MiB and 2,000 small containers, in 20 folders.
    for i in range(300):
        write(f"{top}/music{i % 10}/m{i:03}.bin", container(f"m{i:03}", payload(rng, 2 << 20)))
    for i in range(2_000):
        write(f"{top}/sfx{i % 10}/s{i:04}.bin", container(f"s{i:04}", payload(rng, 4096 - PAYLOAD_OFFSET)))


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


def under_wine(tool, earlier, scratch, runs):
    """Medians of the Windows build `tool`, and of `earlier`, under Wine on a
    warm tree on the journaled ext4, alternating."""
    place = journaled_ext4(scratch)
    top = generated_tree(place, "wine-mixed", {"wine-mixed": make_wine_tree})
    env, wine = wine_environment(os.path.join(scratch, "wineprefix"))
    names = ["tool"] + (["earlier"] if earlier else [])
    out, trash = os.path.join(place, "out-tool"), os.path.join(place, "trash")
    times = {side: [] for side in names}
    exe = {"tool": tool, "earlier": earlier}
    for run in range(runs + 1):  # run 0 warms the cache and is not counted
        for side in in_turn(names, run):
            set_aside(out, trash, True)
            os.mkdir(out)
            start = time.perf_counter()
            subprocess.run([wine, exe[side], top, out], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if run:
                times[side].append(time.perf_counter() - start)
        if run:
            print("wine-mixed: " + ", ".join(f"{side} {times[side][-1]:.2f} s" for side in names),
                  flush=True)
    tracks = checked("wine-mixed", top, out)
    set_aside(out, trash, True)
    shutil.rmtree(trash, ignore_errors=True)
    lines = [f"The Windows build under Wine, {datetime.date.today().isoformat()}, {os.cpu_count()} "
             f"cores, median of {runs} alternating runs after a warm-up, warm, on a journaled ext4 "
             f"image (bench/run.py --wine).", "",
             "| tree | tracks | " + " | ".join(f"{n} (s)" for n in names)
             + (" | tool/earlier (median of pairs)" if earlier else "") + " |",
             "|---|---|" + "---|" * (len(names) + (1 if earlier else 0)),
             f"| wine-mixed | {tracks} | "
             + " | ".join(f"{statistics.median(times[n]):.2f}" for n in names)
             + (f" | {paired(times, 'tool', 'earlier'):.2f}" if earlier else "") + " |"]
    report(lines, "wine.md")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scratch", default=os.path.join(ROOT, "bench", "scratch"))
    parser.add_argument("--trees")
    parser.add_argument("--tool")
    parser.add_argument("--against", metavar="EARLIER",
                        help="time this earlier build too, in the same series, alternating")
    parser.add_argument("--curve", action="store_true",
                        help="time the walk against the number of requests in flight instead")
    parser.add_argument("--names", action="store_true",
                        help="time runs whose tracks share names instead")
    parser.add_argument("--hdd", metavar="HDDSIM",
                        help="read trees through this model of a spinning disk instead")
    parser.add_argument("--blkhdd", metavar="BLKHDD",
                        help="read trees from an ext4 image through this model of a spinning disk")
    parser.add_argument("--share", metavar="NETSIM",
                        help="read trees through this model of a file share instead")
    parser.add_argument("--rtt", type=float, default=1.0, help="the share's round trip in ms")
    parser.add_argument("--out", metavar="OUTSIM",
                        help="write trees into OUT on this model of a drive slow to write to instead")
    parser.add_argument("--floor", metavar="OUTFLOOR", help="with --out: the floor's program")
    parser.add_argument("--models", default="av,share", help="with --out: av, share or both")
    parser.add_argument("--wine", action="store_true",
                        help="time the Windows build under Wine instead")
    parser.add_argument("--verbose", action="store_true", help="print every run's time")
    args = parser.parse_args()

    os.makedirs(args.scratch, exist_ok=True)
    clear_leftovers(args.scratch)
    if args.curve:
        curve(args.scratch, args.runs)
        return
    earlier = os.path.abspath(args.against) if args.against else None
    if args.wine:
        tool = args.tool or os.path.join(ROOT, "build", "windows", "tolvanemusicextract.exe")
        under_wine(os.path.abspath(tool), earlier, args.scratch, args.runs)
        return
    tool = os.path.abspath(args.tool or build("tolvanemusicextract"))
    if args.names:
        names(tool, args.scratch, args.runs)
        return
    if args.hdd or args.blkhdd:
        trees = args.trees.split(",") if args.trees else list(HDD_TREES)
        mode, model = ("hdd", args.hdd) if args.hdd else ("blkhdd", args.blkhdd)
        on_models(mode, tool, earlier, os.path.abspath(model), args.scratch, args.runs, trees)
        return
    if args.out:
        trees = args.trees.split(",") if args.trees else ["share-small", "share-voice"]
        on_output(tool, earlier, os.path.abspath(args.out), os.path.abspath(args.floor),
                  args.scratch, args.runs, trees, args.models.split(","))
        return
    if args.share:
        trees = args.trees.split(",") if args.trees else list(SHARE_TREES)
        on_share(tool, earlier, os.path.abspath(args.share), args.scratch, args.runs, trees, args.rtt)
        return

    results = []
    trees = (args.trees or ",".join(list(TREES) + [TTY, COLD_PREFIX + "many-small"])).split(",")
    warm_scratch = journaled_ext4(args.scratch)
    for tree in trees:
        if tree.startswith(COLD_PREFIX) and not can_drop_caches():
            print(f"{tree}: skipped, dropping the page cache needs root "
                  "(write access to /proc/sys/vm/drop_caches)", flush=True)
            results.append({"tree": tree, "skipped": True})
            continue
        if tree == TTY and shutil.which("tmux") is None:
            print(f"{tree}: skipped, needs tmux", flush=True)
            results.append({"tree": tree, "skipped": True, "why": "needs tmux"})
            continue
        print(f"{tree}: ...", flush=True)
        # The cold tree's outputs go to the journaled ext4 too: on the
        # machine's own disk, without a journal, new files come slowly for
        # minutes after many were deleted.
        scratch = args.scratch if tree.startswith(COLD_PREFIX) else warm_scratch
        results.append(bench_tree(tool, earlier, scratch, warm_scratch, tree, args.runs,
                                  args.verbose, Terminal() if tree == TTY else None))

    where = ("a journaled ext4 image, loop-mounted" if warm_scratch != args.scratch
             else "the scratch directory's file system")
    against = f", and the earlier build {os.path.basename(earlier)}" if earlier else ""
    lines = [f"Benchmark of {os.path.basename(tool)}{against} against `cp -r`, "
             f"{datetime.date.today().isoformat()}, {os.cpu_count()} cores, "
             f"median of {args.runs} alternating runs each after a warm-up. Warm trees on {where}; "
             f"cold-many-small read from the machine's own disk; tty: the tool's console in a tmux "
             f"window, /dev/null elsewhere.", "",
             "| tree | tracks | tool (s) | cp -r (s) | tool/cp (median of pairs) | "
             + ("earlier (s) | earlier/cp | tool/earlier (median of pairs) | " if earlier else "")
             + "tool min-max (s) | cp min-max (s) | tool peak RSS (KiB) |",
             "|---|---|---|---|---|" + ("---|---|---|" if earlier else "") + "---|---|---|"]
    for r in results:
        if r.get("skipped"):
            why = r.get("why", "dropping the page cache needs root")
            lines.append(f"| {r['tree']} | skipped: {why} |||||||" + ("|||" if earlier else ""))
            continue
        lines.append(f"| {r['tree']} | {r['files']} | {r['tool']:.3f} | {r['cp']:.3f} | "
                     f"{r['ratio']:.2f} | "
                     + (f"{r['earlier']:.3f} | {r['earlier_ratio']:.2f} | {r['vs_earlier']:.2f} | "
                        if earlier else "")
                     + f"{r['tool_range'][0]:.3f}-{r['tool_range'][1]:.3f} | "
                     f"{r['cp_range'][0]:.3f}-{r['cp_range'][1]:.3f} | {r['peak_kib'] or '-'} |")
    ratios = " ".join(f"{r['tree']}=skipped" if r.get("skipped") else f"{r['tree']}={r['ratio']:.2f}"
                      for r in results)
    summary = f"ratio {ratios} peak_kib={max(r.get('peak_kib', 0) for r in results)}"
    if earlier:
        summary += " vs-earlier " + " ".join(f"{r['tree']}={r['vs_earlier']:.2f}" for r in results
                                             if not r.get("skipped"))
    lines += ["", summary]
    clear_leftovers(args.scratch)
    clear_leftovers(warm_scratch)
    report(lines, "results.md")


if __name__ == "__main__":
    main()
