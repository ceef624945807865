"""The input trees of the benchmark: the track container, and every
generator, each with the same random key every time, so every run sees the
same bytes."""

import os
import random
import shutil

RANDOM_KEY = 20261208
NAME_OFFSET, PAYLOAD_OFFSET = 229, 272
SMALL = 4096 - PAYLOAD_OFFSET  # the payload of a container of 4 KB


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
        write(f"{top}/d{i % 50:02}/f{i:05}.bin", container(f"small{i:05}", payload(rng, SMALL)))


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
            write(f"{level}/f{k}.bin", container(f"deep{i:04}", payload(rng, SMALL)))


def make_mixed(top, rng):
    # 4,000 candidates, half of them not containers (wrong magic, no end to
    # the name, too short), and 6,000 files of other extensions.
    for i in range(4_000):
        path = f"{top}/m{i % 50:02}/c{i:05}.bin"
        kind = i % 6
        if kind < 3:
            data = container(f"mixed{i:05}", payload(rng, SMALL))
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
        write(f"{top}/d{i % 100:03}/f{i:05}.bin", container("theme", payload(rng, SMALL)))


def make_hdd_large(top, rng):
    # 4 containers of 128 MiB in one folder.
    block = rng.randbytes(1 << 20)
    for i in range(4):
        write(f"{top}/music/track{i}.bin", container(f"hdd{i}", large_payload(block, i)))


def make_hdd_small(top, rng):
    # 3,000 containers of about 4 KB in 30 folders, written folder by folder.
    for i in range(3_000):
        write(f"{top}/d{i // 100:02}/f{i:05}.bin", container(f"s{i:05}", payload(rng, SMALL)))


def make_hdd_mixed(top, rng):
    # 1,000 small containers in 10 folders, with one of 128 MiB written halfway.
    block = rng.randbytes(1 << 20)
    for i in range(1_000):
        if i == 500:
            write(f"{top}/big/theme.bin", container("theme", large_payload(block, 0)))
        write(f"{top}/d{i // 100:02}/f{i:05}.bin", container(f"m{i:05}", payload(rng, SMALL)))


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
        write(f"{top}/d{i // 100:02}/f{i:05}.bin", container(f"s{i:05}", payload(rng, SMALL)))


def make_share_voice(top, rng):
    voice_and_music(top, rng, 600, 60)


def hits(top, rng, name_of):
    # 1,000 containers of 3.5 to 4.5 KB in 10 folders, no two alike.
    for i in range(1_000):
        write(f"{top}/d{i % 10}/f{i:04}.bin", container(name_of(i), payload(rng, rng.randint(3_228, 4_228))))


def make_share_one_name(top, rng):
    hits(top, rng, lambda i: "hit")  # all named hit


def make_share_own_names(top, rng):
    hits(top, rng, lambda i: f"hit{i:04}")  # the same tree, each track a name of its own


def make_share_folders(top, rng):
    # 1,500 folders, each with two small containers.
    for i in range(1_500):
        for k in range(2):
            write(f"{top}/f{i:04}/c{k}.bin", container(f"f{i:04}-{k}", payload(rng, SMALL)))


HDD_FOLDERS = ("voice_en", "voice_de", "voice_fr", "voice_ja", "music", "ambience", "ui",
               "cutscenes", "dlc1", "dlc2", "patch1", "patch2")
HDD_TREES = {"hdd-large": make_hdd_large, "hdd-small": make_hdd_small,
             "hdd-mixed": make_hdd_mixed, "hdd-shuffled": make_hdd_shuffled}
SHARE_TREES = {"share-small": make_share_small, "share-voice": make_share_voice,
               "share-folders": make_share_folders, "share-one-name": make_share_one_name,
               "share-own-names": make_share_own_names}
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


def make_names_tree(top, count, name_of, identical):
    # Containers of about 1.3 KB, 100 to a directory, each payload marked with
    # its track unless all are to be alike.
    for i in range(count):
        mark = bytes(4) if identical else i.to_bytes(4, "little")
        write(f"{top}/d{i // 100:04}/f{i:06}.bin", container(name_of(i), b"RIFF" + mark + bytes(1016)))


def make_wine_tree(top, rng):
    # 300 tracks of music of 2 MiB and 2,000 small containers, in 20 folders.
    for i in range(300):
        write(f"{top}/music{i % 10}/m{i:03}.bin", container(f"m{i:03}", payload(rng, 2 << 20)))
    for i in range(2_000):
        write(f"{top}/sfx{i % 10}/s{i:04}.bin", container(f"s{i:04}", payload(rng, SMALL)))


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
