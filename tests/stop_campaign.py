#!/usr/bin/env python3
"""stop_campaign.py TOOL OUTSIM_SOURCE [--runs N] [--seed S]: the tool N times (100), each on a
random tree and drive (local, closes that wait for a scan, a share that writes back at close, vfat
through FUSE), with one or two signals at random moments, libfiu's faults, few open files. The
README's promises are checked after each; a failure prints its seed, which --runs 1 replays.
Needs root, FUSE, fiu-utils, dosfstools and fusefat; skips without them (77), except in CI."""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LINE = re.compile(r"(Extracted music from .*|No music in .* skipping file\.|Could not write music "
                  r"from .* to .*: .*|Could not remove the temporary (file|folder) .*: .*|"
                  r"Could not open directory .* skipping directory\.)$")
NAMES = ["theme", "Theme", "THEME", "hit", "vo_01", "ambience"]
FAULTS = ["posix/io/rw/pread", "posix/io/rw/pread/reduce", "posix/io/rw/write/reduce",
          "posix/io/rw/ftruncate"]


def skip(why):
    print("skipped: " + why)
    sys.exit(1 if os.environ.get("CI") else 77)


def container(name, payload):
    return b"L" * 229 + (name.encode() + b"\0").ljust(43, b"\0") + payload


def make_tree(rng, top, count):
    """A random tree of `count` candidates, shared names, case, copies; returns the payloads."""
    payloads, folders = [], [top]
    for i in range(count):
        if rng.random() < 0.3:
            folders.append(os.path.join(rng.choice(folders), rng.choice(["a", "B", "deep", "x y"])))
        folder = rng.choice(folders)
        os.makedirs(folder, exist_ok=True)
        size = rng.choice([rng.randint(0, 3000), rng.randint(3000, 60000), rng.randint(60000, 600000)])
        payload = b"RIFF" + rng.randbytes(size)
        if payloads and rng.random() < 0.15:
            payload = rng.choice(payloads)  # a track that another holds, byte for byte
        name = rng.choice(NAMES) if rng.random() < 0.5 else f"t{i}"
        data = container(name, payload) if rng.random() < 0.9 else container(name, b"RIFX")
        payloads.append(payload)
        for extension in ["bin"] + (["txt"] if rng.random() < 0.1 else []):
            with open(os.path.join(folder, f"c{i}.{extension}"), "wb") as f:
                f.write(data)
    return set(payloads)


class Drive:
    """OUT on `kind`, mounted afresh; `close_s` is how long a close of a written file may wait."""

    def __init__(self, kind, rng, work, outsim):
        self.kind, self.mount, self.process = kind, os.path.join(work, "mnt"), None
        os.makedirs(self.mount)
        self.close_s = {"av": rng.uniform(0.3, 1.5), "share": 0.05}.get(kind, 0.01)
        if kind in ("av", "share"):
            backing = os.path.join(work, "back")
            os.makedirs(backing)
            options = ([f"--scan-ms={self.close_s * 1000:.0f}", "--rtt=0", "--rate=0"]
                       if kind == "av" else ["--rtt=1", "--writeback"])
            self.process = subprocess.Popen([outsim, *options, backing, self.mount, "-f"],
                                            stderr=subprocess.DEVNULL)
        elif kind == "vfat":
            image = os.path.join(work, "fat.img")
            subprocess.run(["truncate", "-s", "48M", image], check=True)
            subprocess.run(["mkfs.vfat", image], check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["fusefat", "-o", "rw+", image, self.mount], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 4
        while kind != "local" and not os.path.ismount(self.mount) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.out = os.path.join(self.mount, "out")
        os.mkdir(self.out)

    def unmount(self):
        if self.kind != "local":
            subprocess.run(["umount", self.mount], stderr=subprocess.DEVNULL)
        if self.process:
            self.process.wait()


def snapshot(out):
    return {name: open(os.path.join(out, name), "rb").read() if os.path.isfile(os.path.join(out, name))
            else None for name in os.listdir(out)}


def one_run(seed, tool, outsim, work, sanitized):
    """Runs the tool once as `seed` says; returns what it broke, or nothing."""
    rng = random.Random(seed)
    kind = rng.choice(["local", "av", "share", "vfat"])
    top = os.path.join(work, "in")
    payloads = make_tree(rng, top, rng.randint(3, 14) if kind == "vfat" else rng.randint(5, 90))
    drive = Drive(kind, rng, work, outsim)
    before = {"notes.txt": b"the user's", "theme.wav": b"an earlier run's"}
    for name, data in before.items():
        with open(os.path.join(drive.out, name), "wb") as f:
            f.write(data)
    signals = rng.choice([[], [signal.SIGINT], [signal.SIGINT, signal.SIGTERM],
                          [rng.choice([signal.SIGTERM, signal.SIGHUP]), signal.SIGINT]])
    faults = rng.random() < 0.3
    command = [tool, top, drive.out]
    if faults:
        # A close that fails leaks its descriptor under libfiu, so none where closes wait.
        points = FAULTS + ([] if kind == "av" else ["posix/io/oc/close"])
        command = ["fiu-run", "-x", "-f", ""] + [
            a for p in points for a in ("-c", f"enable_random name={p},probability=0.05")] + command
    if rng.random() < 0.2 and not sanitized:  # a sanitizer's own checks need descriptors
        command = ["prlimit", f"--nofile={rng.randint(40, 80)}", *command]
    events = f"drive {kind}, signals {[s.name for s in signals]}, faults {faults}, {command[0]}"
    tool_run = subprocess.Popen(command, stdout=subprocess.PIPE, start_new_session=True,
                                env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))  # libfiu's
    sent = []
    moments = [rng.uniform(0, 1.0)] + [rng.uniform(0.05, 0.5) for _ in signals[1:]]
    for sig, wait in zip(signals, moments):
        time.sleep(wait)
        if tool_run.poll() is None:
            tool_run.send_signal(sig)
            sent.append((sig, time.monotonic()))
    bound = 2 * drive.close_s + 3.0
    try:
        console, _ = tool_run.communicate(timeout=(bound if sent else 120))
    except subprocess.TimeoutExpired:
        tool_run.kill()
        console, _ = tool_run.communicate()
        drive.unmount()
        return events, [f"did not end within {bound:.1f} s of its first signal" if sent else "hung"]
    ended = time.monotonic()
    time.sleep(0.1)  # a FUSE drive's releases come after the process ends
    after = snapshot(drive.out)
    drive.unmount()
    broken = []
    status = tool_run.returncode
    allowed = [0] + [-sig for sig, _ in sent]
    if status not in allowed:
        broken.append(f"exit status {status}, expected one of {allowed}")
    if sent and ended - sent[0][1] > bound:
        broken.append(f"ended {ended - sent[0][1]:.1f} s after its first signal, bound {bound:.1f} s")
    lines = console.decode(errors="replace").splitlines()
    said = " ".join(lines)
    for name, data in after.items():
        if name.startswith(".tolvanemusicextract-"):
            if not (len(sent) == 2 and status == -sent[1][0] or name in said):
                broken.append(f"{name} left without a line")
        elif name.endswith(".wav") or name in before:
            if data not in payloads and data != before.get(name):
                broken.append(f"{name} is neither a whole track nor the file from before")
        else:
            broken.append(f"{name} left")
    broken += [] if after.get("notes.txt") == before["notes.txt"] else ["notes.txt changed"]
    body = [line for line in lines[2:] if not line.startswith(("Extraction done!", "By Darnwick."))]
    broken += [f"a line of no known form: {line!r}" for line in body if not LINE.match(line)]
    candidates = sum(1 for d, _, files in os.walk(top) for f in files if f.endswith(".bin"))
    told = [line for line in body if not line.startswith(("Could not remove", "Could not open"))]
    whole = not sent and not faults and len(told) == len(body)  # no directory passed over
    if len(told) > candidates or whole and (len(told) != candidates or lines[-1] != "By Darnwick."):
        broken.append(f"{len(told)} lines for {candidates} candidates")
    extracted = sum(1 for line in told if line.startswith("Extracted music from"))
    wavs = sum(1 for name, data in after.items() if name.endswith(".wav") and data in payloads)
    if wavs > extracted:
        broken.append(f"{wavs} tracks written, {extracted} said")
    return events, broken


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("tool", "outsim_source"):
        parser.add_argument(name)
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--sanitized", action="store_true", help="a build with sanitizers")
    args = parser.parse_args()
    if os.geteuid() != 0:
        skip("mounting drives needs root")
    for program in ("fiu-run", "fusefat", "mkfs.vfat", "fusermount3", "prlimit"):
        if not shutil.which(program):
            skip(f"needs {program} (fiu-utils, fusefat, dosfstools, fuse3, util-linux)")
    scratch = tempfile.mkdtemp()
    outsim = os.path.join(scratch, "outsim")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True,
                           text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", outsim, args.outsim_source, *flags, "-pthread"], check=True)
    failed = 0
    start = time.monotonic()
    for i in range(args.runs):
        seed = args.seed + i
        work = os.path.join(scratch, f"run{seed}")
        events, broken = one_run(seed, os.path.abspath(args.tool), outsim, work, args.sanitized)
        if broken:
            failed += 1
            print(f"run {i}, seed {seed} ({events}): " + "; ".join(broken), flush=True)
        shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"{args.runs} runs from seed {args.seed} in {time.monotonic() - start:.0f} s: "
          f"{failed} broke a promise")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
