#!/usr/bin/env python3
"""The Markdown tables of bench/*.md, made from the measurements a mode
wrote (`--json FILE`), so that a table can be made again without running
anything:

    python3 bench/report.py FILE.json [--tables DIR]
"""

import argparse
import json
import os
import statistics

from timing import paired

BENCH = os.path.dirname(os.path.abspath(__file__))


def median(values):
    return statistics.median(values)


def sides_of(result):
    return ["tool"] + (["earlier"] if result["earlier"] else [])


def of(t, side, text):
    """`text(t)` where the row timed `side`, else a dash: a floor has no way to number one name."""
    return text(t) if side in t else "-"


def ratio(t, side):
    """The tool against `side`, the median of pairs, or a dash where the row did not time it."""
    return of(t, side, lambda t: f"{paired(t, 'tool', side):.2f}")


def local(result):
    earlier = result["earlier"]
    lines = [f"Benchmark of {os.path.basename(result['tool'])}"
             + (f", and the earlier build {os.path.basename(earlier)}" if earlier else "")
             + f" against `cp -r`, {result['date']}, {result['cores']} cores, median of "
             f"{result['runs']} alternating runs each after a warm-up. Warm trees on "
             f"{result['where']}; cold-many-small read from the machine's own disk; tty: the "
             f"tool's console in a tmux window, /dev/null elsewhere.", "",
             "| tree | tracks | tool (s) | cp -r (s) | tool/cp (median of pairs) | "
             + ("earlier (s) | earlier/cp | tool/earlier (median of pairs) | " if earlier else "")
             + "tool min-max (s) | cp min-max (s) | tool peak RSS (KiB) |",
             "|---|---|---|---|---|" + ("---|---|---|" if earlier else "") + "---|---|---|"]
    ratios, versus = [], []
    for row in result["rows"]:
        if row.get("skipped"):
            lines.append(f"| {row['tree']} | skipped: {row['skipped']} |||||||"
                         + ("|||" if earlier else ""))
            ratios.append(f"{row['tree']}=skipped")
            continue
        t = row["times"]
        lines.append(f"| {row['tree']} | {row['tracks']} | {median(t['tool']):.3f} | "
                     f"{median(t['cp']):.3f} | {paired(t, 'tool', 'cp'):.2f} | "
                     + (f"{median(t['earlier']):.3f} | {paired(t, 'earlier', 'cp'):.2f} | "
                        f"{paired(t, 'tool', 'earlier'):.2f} | " if earlier else "")
                     + f"{min(t['tool']):.3f}-{max(t['tool']):.3f} | "
                     f"{min(t['cp']):.3f}-{max(t['cp']):.3f} | {row['peak_kib'] or '-'} |")
        ratios.append(f"{row['tree']}={paired(t, 'tool', 'cp'):.2f}")
        if earlier:
            versus.append(f"{row['tree']}={paired(t, 'tool', 'earlier'):.2f}")
    summary = (f"ratio {' '.join(ratios)} "
               f"peak_kib={max(row.get('peak_kib', 0) for row in result['rows'])}")
    lines += ["", summary + (" vs-earlier " + " ".join(versus) if earlier else "")]
    return lines, "results.md"


def names(result):
    lines = [f"Runs whose tracks share names, {result['date']}, {result['cores']} cores, median "
             f"of {result['runs']} runs after a warm-up (bench/run.py names), on a journaled "
             f"ext4 image.", "",
             "| tree | tracks | tool (s) | tool min-max (s) | files left | tool peak RSS (KiB) |",
             "|---|---|---|---|---|---|"]
    for row in result["rows"]:
        t = row["times"]["tool"]
        lines.append(f"| {row['tree']} | {row['tracks']} | {median(t):.3f} | "
                     f"{min(t):.3f}-{max(t):.3f} | {row['files']} | {row['peak_kib']} |")
    return lines, "names.md"


def curve(result):
    workers = result["workers"]
    lines = [f"Time of one walk against the number of opens and reads in flight, "
             f"{result['date']}, {result['cores']} cores, median of {result['runs']} runs after a "
             f"warm-up (bench/run.py curve). Warm trees on a journaled ext4 image; cold trees read "
             f"from the machine's own disk, written to the image.", "",
             "| tree | " + " | ".join(f"{w} in flight (s)" for w in workers) + " |",
             "|---|" + "---|" * len(workers)]
    for row in result["rows"]:
        lines.append(f"| {row['tree']} | "
                     + " | ".join(f"{median(row['times'][str(w)]):.3f}" for w in workers) + " |")
    return lines, "workers.md"


def disk(result):
    mode, readers, earlier = result["mode"], result["readers"], result["earlier"]
    names = sides_of(result) + ["cp"] + [f"{r} reader" for r in readers]
    described = ("hddsim: every file one extent, back to back in inode order" if mode == "hdd"
                 else "blkhdd under ext4: files where ext4 put them, metadata paying seeks too")
    lines = [f"Spinning-disk model ({described}; 150 MB/s, 8 ms a seek, one head), "
             f"{result['date']}, {result['cores']} cores, median of {result['runs']} alternating "
             f"runs each with the page cache dropped, output on a tmpfs (bench/run.py {mode}).", "",
             "| tree | tracks | " + " | ".join(f"{n} (s)" for n in names) + " | tool/cp | "
             + ("tool/earlier (median of pairs) | earlier/cp | " if earlier else "")
             + " | ".join(f"tool/{r} reader" for r in readers)
             + " | seeks: " + " / ".join(names) + " | head busy / wall: " + " / ".join(names)
             + " | tool peak RSS (KiB) |",
             "|---|---|" + "---|" * (len(names) + 4 + (2 if earlier else 0) + len(readers))]
    for row in result["rows"]:
        t, seeks = row["times"], row["counters"]
        busy = [median(c["busy_s"] / s for c, s in zip(seeks[n], t[n])) for n in names]
        lines.append(f"| {row['tree']} | {row['tracks']} | "
                     + " | ".join(f"{median(t[n]):.2f}" for n in names)
                     + f" | {paired(t, 'tool', 'cp'):.2f} | "
                     + (f"{paired(t, 'tool', 'earlier'):.2f} | {paired(t, 'earlier', 'cp'):.2f} | "
                        if earlier else "")
                     + " | ".join(f"{paired(t, 'tool', f'{r} reader'):.2f}" for r in readers)
                     + " | " + " / ".join(str(int(median(c["seeks"] for c in seeks[n])))
                                          for n in names)
                     + " | " + " / ".join(f"{b:.2f}" for b in busy) + f" | {row['peak_kib']} |")
    return lines, f"{mode}.md"


def share(result):
    rtt, earlier = result["rtt"], result["earlier"]
    names = sides_of(result) + ["cp"]
    lines = [f"File-share model (netsim: {rtt:g} ms a round trip, a gigabit link), "
             f"{result['date']}, {result['cores']} cores, median of {result['runs']} alternating "
             f"runs, each on a fresh mount, output on a tmpfs (bench/run.py share).", "",
             "| tree | tracks | MB | link alone (s) | " + " | ".join(f"{n} (s)" for n in names)
             + " | tool/cp | " + ("tool/earlier (median of pairs) | earlier/cp | " if earlier else "")
             + "tool/link | most requests in flight: " + " / ".join(names) + " |",
             "|---|---|---|---|" + "---|" * (len(names) + 3 + (2 if earlier else 0))]
    for row in result["rows"]:
        t, counters = row["times"], row["counters"]
        moved = counters["tool"][-1]["bytes"]
        link = moved / result["rate"]
        lines.append(f"| {row['tree']} | {row['tracks']} | {moved / 1e6:.0f} | {link:.2f} | "
                     + " | ".join(f"{median(t[n]):.2f}" for n in names)
                     + f" | {paired(t, 'tool', 'cp'):.2f} | "
                     + (f"{paired(t, 'tool', 'earlier'):.2f} | {paired(t, 'earlier', 'cp'):.2f} | "
                        if earlier else "")
                     + f"{median(t['tool']) / link:.2f} | "
                     + " / ".join(str(max(c["max_inflight"] for c in counters[n])) for n in names)
                     + " |")
    return lines, f"share-{rtt:g}ms.md"


def out(result):
    models, earlier = result["models"], result["earlier"]
    names = sides_of(result) + ["cp", "floor", "staged"]
    lines = [f"Output model (outsim; "
             + "; ".join(f"{m}: {' '.join(options)}" for m, options in models.items())
             + f"), {result['date']}, {result['cores']} cores, median of {result['runs']} "
             f"alternating runs, each on a fresh mount, input warm on a tmpfs (bench/run.py out). "
             f"floor: outfloor, 64 threads, temporary files in OUT; staged: the same, in 8 "
             f"staging directories, as the tool stages.",
             "",
             "| model | tree | tracks | " + " | ".join(f"{n} (s)" for n in names)
             + " | tool (ms a track) | tool/floor | tool/staged | tool/cp | "
             + ("tool/earlier (median of pairs) | " if earlier else "")
             + "requests a track: " + " / ".join(names) + " | most in flight: "
             + " / ".join(names) + " |",
             "|---|---|---|" + "---|" * (len(names) + 6 + (1 if earlier else 0))]
    for row in result["rows"]:
        t, counters, tracks = row["times"], row["counters"], row["tracks"]
        lines.append(f"| {row['model']} | {row['tree']} | {tracks} | "
                     + " | ".join(of(t, n, lambda t: f"{median(t[n]):.2f}") for n in names)
                     + f" | {1000 * median(t['tool']) / tracks:.2f}"
                     + f" | {ratio(t, 'floor')} | {ratio(t, 'staged')}"
                     + f" | {paired(t, 'tool', 'cp'):.2f} | "
                     + (f"{paired(t, 'tool', 'earlier'):.2f} | " if earlier else "")
                     + " / ".join(of(t, n, lambda t: f"{median(c['requests'] for c in counters[n]) / tracks:.1f}")
                                  for n in names) + " | "
                     + " / ".join(of(t, n, lambda t: str(max(c["max_inflight"] for c in counters[n])))
                                  for n in names) + " |")
    return lines, "output.md"


def sshfs(result):
    earlier = result["earlier"]
    names = sides_of(result) + ["cp", "floor"]
    kinds = sorted({kind for row in result["rows"] for runs in row["counters"].values()
                    for counted in runs for kind in counted})
    lines = [f"OUT on sshfs to an sshd on the loopback, through a proxy that delays every packet, "
             f"{result['date']}, {result['cores']} cores, median of {result['runs']} alternating "
             f"runs, each on a fresh mount, input warm on a tmpfs (bench/run.py sshfs). The floor: "
             f"outfloor, 64 threads creating the outputs under their final names.", "",
             "| round trip | tree | tracks | " + " | ".join(f"{n} (s)" for n in names)
             + " | tool (ms a track) | tool/cp | tool/floor | "
             + ("tool/earlier (median of pairs) | " if earlier else "")
             + "requests a track: " + " / ".join(names) + " | the tool's a track: "
             + ", ".join(kinds) + " |",
             "|---|---|---|" + "---|" * (len(names) + 5 + (1 if earlier else 0))]
    for row in result["rows"]:
        t, counters, tracks = row["times"], row["counters"], row["tracks"]
        lines.append(f"| {row['rtt']:g} ms | {row['tree']} | {tracks} | "
                     + " | ".join(of(t, n, lambda t: f"{median(t[n]):.2f}") for n in names)
                     + f" | {1000 * median(t['tool']) / tracks:.2f} | {paired(t, 'tool', 'cp'):.2f}"
                     + f" | {ratio(t, 'floor')} | "
                     + (f"{paired(t, 'tool', 'earlier'):.2f} | " if earlier else "")
                     + " / ".join(of(t, n, lambda t: f"{median(sum(c.values()) for c in counters[n]) / tracks:.1f}")
                                  for n in names) + " | "
                     + ", ".join(f"{median(c.get(k, 0) for c in counters['tool']) / tracks:.2f}"
                                 for k in kinds) + " |")
    return lines, "sshfs.md"


def wine(result):
    earlier, names = result["earlier"], sides_of(result)
    row = result["rows"][0]
    t = row["times"]
    lines = [f"The Windows build under Wine, {result['date']}, {result['cores']} cores, median of "
             f"{result['runs']} alternating runs after a warm-up, warm, on a journaled ext4 image "
             f"(bench/run.py wine).", "",
             "| tree | tracks | " + " | ".join(f"{n} (s)" for n in names)
             + (" | tool/earlier (median of pairs)" if earlier else "") + " |",
             "|---|---|" + "---|" * (len(names) + (1 if earlier else 0)),
             f"| {row['tree']} | {row['tracks']} | "
             + " | ".join(f"{median(t[n]):.2f}" for n in names)
             + (f" | {paired(t, 'tool', 'earlier'):.2f}" if earlier else "") + " |"]
    return lines, "wine.md"


TABLES = {"local": local, "names": names, "curve": curve, "hdd": disk, "blkhdd": disk,
          "share": share, "out": out, "sshfs": sshfs, "wine": wine}


def write(result, json_file=None, tables=BENCH):
    """Prints the table of `result`, writes it to the directory `tables`, and
    with `json_file` the measurements too."""
    if json_file:
        with open(json_file, "w") as f:
            json.dump(result, f, indent=1)
    lines, file_name = TABLES[result["mode"]](result)
    text = "\n".join(lines) + "\n"
    print(text, end="")
    with open(os.path.join(tables, file_name), "w") as f:
        f.write(text)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("--tables", metavar="DIR", default=BENCH, help="where the tables go (bench/)")
    args = parser.parse_args()
    for path in args.files:
        with open(path) as f:
            write(json.load(f), tables=args.tables)
