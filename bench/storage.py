"""Where the trees and the outputs live: a journaled ext4 image, a tmpfs, a
terminal, the page cache, and the models of storage from ../shared/tools
(hddsim, blkhdd, netsim, outsim), each a FUSE file system run as a child."""

import atexit
import json
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import time

import trees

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


def tmpfs(path, size="4g"):
    """`path`, a tmpfs mounted there until the benchmark ends, for what no
    disk of the machine should slow down: outputs, and what a model serves,
    which dropping the page cache would otherwise send to the machine's disk."""
    os.makedirs(path, exist_ok=True)
    if not os.path.ismount(path):
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path], check=True)
        atexit.register(lambda: subprocess.run(["umount", path]))
    return path


class Terminal:
    """A tmux server of the benchmark's own. Each timed command runs in a new
    window of it, its console going to the terminal, and times itself there."""

    def __init__(self):
        self.socket = f"tolvane-bench-{os.getpid()}"
        self.tmux(["new-session", "-d", "-s", "bench", "-x", "160", "-y", "48"])
        atexit.register(lambda: self.tmux(["kill-server"]))

    def tmux(self, args):
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + args, check=True)

    def launched(self, command, scratch):
        """Wall seconds of `command`, run by a bash that holds descriptor 255,
        as the interactive shell in a terminal does."""
        report = os.path.join(scratch, "tty-time.txt")
        if os.path.exists(report):
            os.remove(report)
        script = (f"exec 255</dev/null; start=$(date +%s%N); {shlex.join(command)}; status=$?; "
                  f"end=$(date +%s%N); echo $status $((end - start)) > {shlex.quote(report)}.part; "
                  f"mv {shlex.quote(report)}.part {shlex.quote(report)}")
        self.tmux(["new-window", "-d", "bash -c " + shlex.quote(script)])
        while not os.path.exists(report):
            time.sleep(0.01)
        with open(report) as f:
            status, nanoseconds = f.read().split()
        if status != "0":
            sys.exit(f"failed in the terminal: {' '.join(command)}")
        return int(nanoseconds) / 1e9


def can_drop_caches():
    return os.access("/proc/sys/vm/drop_caches", os.W_OK)


def drop_caches():
    """Empties the page cache, dentries and inodes, so the next run reads from disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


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


class Model:
    """A model of storage: a FUSE file system of ../shared/tools, run in the
    foreground of a child process with `--stats=FILE`, mounted at `mount`
    until closed. hddsim and blkhdd write their running totals to the file
    on SIGUSR1; netsim and outsim write theirs when they are unmounted."""

    def __init__(self, command, mount, stats, ready=None):
        self.mount, self.stats = mount, stats
        os.makedirs(mount, exist_ok=True)
        ready = ready or (lambda: os.path.ismount(mount))
        self.process = subprocess.Popen(command + [f"--stats={stats}"] + self.arguments(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not ready():
            if self.process.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"could not mount: {' '.join(command)}")
            time.sleep(0.02)
        atexit.register(self.close)

    def arguments(self):
        return [self.backing, self.mount, "-f"]

    def counters(self):
        """The model's totals so far, which SIGUSR1 writes out."""
        before = os.stat(self.stats).st_mtime_ns if os.path.exists(self.stats) else 0
        self.process.send_signal(signal.SIGUSR1)
        while not os.path.exists(self.stats) or os.stat(self.stats).st_mtime_ns == before:
            time.sleep(0.01)
        with open(self.stats) as f:
            return json.load(f)

    def close(self):
        """Unmounts; returns the totals a model writes then."""
        if self.process.poll() is None:
            subprocess.run(["fusermount3", "-u", self.mount])
            self.process.wait()
        if os.path.exists(self.stats):
            with open(self.stats) as f:
                return json.load(f)
        return None


class SpinningDisk(Model):
    """A tree served read-only through hddsim: every file one extent, back to
    back in inode order."""

    def __init__(self, hddsim, backing, mount):
        self.backing = backing
        super().__init__([hddsim], mount, mount + ".stats.json")


class BlockDisk(Model):
    """The trees `names` written into an ext4 image, which is read through
    blkhdd under a read-only loop device: ext4's own allocator has placed the
    files, and inodes, directories and extent trees pay seeks as data does.
    The trees are at `mount`/NAME."""

    def __init__(self, blkhdd, scratch, names):
        self.backing = os.path.join(scratch, "blkhdd-ext4.img")
        self.fuse = os.path.join(scratch, "blkhdd-fuse")
        mount = os.path.join(scratch, "blkhdd-mnt")
        marker = self.backing + "." + "-".join(names) + ".done"
        if not os.path.exists(marker):
            for old in [self.backing] + [os.path.join(scratch, f) for f in os.listdir(scratch)
                                         if f.startswith("blkhdd-ext4.img.")]:
                if os.path.exists(old):
                    os.remove(old)
            subprocess.run(["truncate", "-s", "3G", self.backing], check=True)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                            self.backing], check=True)
            os.makedirs(mount, exist_ok=True)
            subprocess.run(["mount", "-o", "loop", self.backing, mount], check=True)
            for tree in names:
                trees.HDD_TREES[tree](os.path.join(mount, tree),
                                      random.Random(f"{trees.RANDOM_KEY}-{tree}"))
            subprocess.run(["umount", mount], check=True)
            open(marker, "w").close()
        disk = os.path.join(self.fuse, "disk")
        super().__init__([blkhdd], self.fuse, os.path.join(scratch, "blkhdd.stats.json"),
                         lambda: os.path.exists(disk))
        self.loop = subprocess.run(["losetup", "-f", "--show", "-r", "--direct-io=on", disk],
                                   capture_output=True, text=True, check=True).stdout.strip()
        self.mount = mount
        os.makedirs(mount, exist_ok=True)
        subprocess.run(["mount", "-o", "ro,noload", self.loop, mount], check=True)

    def arguments(self):
        return [self.backing, self.fuse, "-f"]

    def close(self):
        if self.process.poll() is None:
            subprocess.run(["umount", self.mount])
            subprocess.run(["losetup", "-d", self.loop])
            subprocess.run(["fusermount3", "-u", self.fuse])
            self.process.wait()


class FreshMount(Model):
    """netsim or outsim over `backing`, mounted afresh for one run, so that no
    run finds what another left in the client's cache: `with FreshMount(...)
    as drive: ...`, then `drive.totals`."""

    def __init__(self, command, backing, mount):
        self.backing = backing
        if os.path.exists(mount + ".stats.json"):
            os.remove(mount + ".stats.json")
        super().__init__(command, mount, mount + ".stats.json")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.totals = self.close()
