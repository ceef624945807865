#!/usr/bin/env bash
# slow_drive.sh TOOL OUTSIM_SOURCE: the output directory on a model of a drive
# slow to write to (a FUSE file system with no unnamed files, whose closes
# wait), where outputs are staged under temporary names and closed before
# they are named, many at once. Needs root, /dev/fuse and fuse3's headers;
# skips without them (exit 77), except in CI.
set -euo pipefail
tool=$1
source_file=$2

source "$(dirname "$0")/skip.sh"
[ "$(id -u)" -eq 0 ] || skip "mounting a FUSE file system needs root"
[ -e /dev/fuse ] || skip "needs /dev/fuse"
[ -f "$source_file" ] || skip "needs the drive model's source, $source_file"
pkg-config --exists fuse3 || skip "needs the libfuse3-dev package"

work=$(mktemp -d)
cleanup() {
  fusermount3 -u "$work/mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/outsim" "$source_file" $(pkg-config --cflags --libs fuse3) -pthread

container() { # NAME SIZE: a track container whose payload is SIZE bytes of NAME's own
  head -c 229 /dev/zero | tr '\0' 'L'
  printf '%s\0' "$1"
  head -c $((42 - ${#1})) /dev/zero
  printf 'RIFF'
  { yes "$1" || true; } | head -c $(($2 - 4))
}
mkdir -p "$work/in/a" "$work/in/b" "$work/local" "$work/back"
for i in $(seq 1 30); do
  # Sizes that differ, so that the closes, which scan each file, end out of order.
  container "t$i" $(((31 - i) * 40000)) >"$work/in/a/t$i.bin"
done
container theme 1000 >"$work/in/a/x.bin"
container theme 1000 >"$work/in/b/same.bin"
container theme 2000 >"$work/in/b/other.bin"

mounted() { # OUTSIM OPTIONS...: mounts the model over an empty backing directory
  fusermount3 -u "$work/mnt" 2>/dev/null || true
  rm -rf "$work/back" && mkdir -p "$work/back/out" "$work/mnt"
  "$work/outsim" "$@" "$work/back" "$work/mnt" -f &
  for _ in $(seq 200); do mountpoint -q "$work/mnt" && return; sleep 0.05; done
  echo "could not mount the model" && exit 1
}

# Many outputs in flight, closed out of order: the same lines and files as on a local drive.
"$tool" "$work/in" "$work/local" | sed "s|$work/local|OUT|g" >"$work/local.txt"
mounted --rtt=0 --rate=0 --scan-ms=5 --scan-rate=50e6
"$tool" "$work/in" "$work/mnt/out" | sed "s|$work/mnt/out|OUT|g" >"$work/slow.txt"
fusermount3 -u "$work/mnt"
wait
diff "$work/local.txt" "$work/slow.txt"
diff -r "$work/local" "$work/back/out"
echo "closed out of order: the same lines and files as on a local drive"

# Tracks that share a name cost the drive no more requests than tracks of names
# of their own: nothing staged is read back to tell them apart.
requests() { # TREE: the requests of a run into the model
  mounted --rtt=0 --rate=0 --stats="$work/stats.json"
  "$tool" "$1" "$work/mnt/out" >/dev/null
  fusermount3 -u "$work/mnt"
  wait
  sed 's/^{"requests": \([0-9]*\),.*/\1/' "$work/stats.json"
}
mkdir -p "$work/one" "$work/own"
for i in $(seq 1 40); do
  container hit $((1000 + 8 * i)) >"$work/one/h$i.bin"
  container "h$i" $((1000 + 8 * i)) >"$work/own/h$i.bin"
done
one=$(requests "$work/one")
own=$(requests "$work/own")
[ "$one" -le $((own + 8)) ] || { echo "40 tracks of one name: $one requests, of their own: $own" && exit 1; }
echo "tracks of one name: $one requests, no more than the $own of tracks of names of their own"

# A close that fails, as a share reports a failed write-back: that track's
# line says so, and it has no file; every other track is whole.
mounted --rtt=0 --rate=0 --writeback --fail-close=4
"$tool" "$work/in" "$work/mnt/out" >"$work/fail.txt"
fusermount3 -u "$work/mnt"
wait
failed=$(grep -c "^Could not write music from .*: Input/output error$" "$work/fail.txt" || true)
[ "$failed" -ge 7 ] || { echo "expected failed closes, got:" && cat "$work/fail.txt" && exit 1; }
# (A later track of the same name may take a failed track's name: t1 to t30 are one each.)
while read -r line; do
  name=$(sed -n 's|^Could not write music from .* to .*/out/\(t[0-9]*\.wav\): Input/output error$|\1|p' <<<"$line")
  [ -z "$name" ] || [ ! -e "$work/back/out/$name" ] || { echo "$name stands after: $line" && exit 1; }
done <"$work/fail.txt"
for file in "$work/back/out"/*; do
  cmp -s "$file" "$work/local/$(basename "$file")" || { echo "$file is not whole" && exit 1; }
done
[ -z "$(find "$work/back/out" -name '.tolvanemusicextract-*')" ] || { echo "a temporary file is left" && exit 1; }
echo "failed closes: $failed tracks reported, none left behind, the rest whole"

# Stopped while closes wait: no temporary file left behind, only whole tracks
# named before the stop beside the user's file, and the tool ends by the signal.
mounted --rtt=0 --rate=0 --scan-ms=3000
printf 'notes' >"$work/back/out/notes.txt"
set -m
"$tool" "$work/in" "$work/mnt/out" >/dev/null &
pid=$!
for _ in $(seq 200); do
  [ -n "$(find "$work/back/out" -name '.tolvanemusicextract-*' -print -quit)" ] && break
  sleep 0.05
done
sleep 0.5
kill -s INT "$pid"
status=0
wait "$pid" 2>/dev/null || status=$?
[ "$status" -eq 130 ] || { echo "exit status $status, expected 130" && exit 1; }
[ -z "$(find "$work/back/out" -name '.tolvanemusicextract-*')" ] || { echo "a temporary file is left" && exit 1; }
for file in "$work/back/out"/*.wav; do
  [ ! -e "$file" ] || cmp -s "$file" "$work/local/$(basename "$file")" || { echo "$file is not whole" && exit 1; }
done
[ "$(cat "$work/back/out/notes.txt")" = notes ] || { echo "the user's file changed" && exit 1; }
echo "stopped while closes waited: stopped by SIGINT, no temporary file left behind"

# A second signal while the first one's cleanup waits on a slow drive ends
# the tool at once, by that signal. What it may leave is what the README
# says: temporary files and directories whose names begin with
# .tolvanemusicextract-, beside whole tracks and the user's file.
mounted --rtt=300 --rate=0
printf 'notes' >"$work/back/out/notes.txt"
"$tool" "$work/in" "$work/mnt/out" >/dev/null &
pid=$!
for _ in $(seq 200); do
  [ -n "$(find "$work/back/out" -name '.tolvanemusicextract-*.tmp' -print -quit)" ] && break
  sleep 0.05
done
kill -s INT "$pid"
sleep 0.2
kill -s TERM "$pid"
status=0
wait "$pid" 2>/dev/null || status=$?
[ "$status" -eq 143 ] || { echo "exit status $status, expected 143" && exit 1; }
for file in "$work/back/out"/* "$work/back/out"/.[!.]*; do
  case $(basename "$file") in
    notes.txt) [ "$(cat "$file")" = notes ] || { echo "the user's file changed" && exit 1; } ;;
    .tolvanemusicextract-*) ;;
    *.wav) cmp -s "$file" "$work/local/$(basename "$file")" || { echo "$file is not whole" && exit 1; } ;;
    *) [ ! -e "$file" ] || { echo "$file is left" && exit 1; } ;;
  esac
done
echo "a second signal during the cleanup: stopped by it at once, only temporary names left"
