#!/usr/bin/env python3
"""One reader of every file of a tree, each whole, in inode order (`inode`),
or in the order of each file's first physical block as FS_IOC_FIEMAP tells
(`physical`; every file is opened once first to ask; where the drive cannot
tell, as hddsim, which lays files out in inode order, the inode number): what
the disk itself would do best. A measuring stick for the spinning-disk models.

    python3 bench/disk_order_reader.py TREE inode|physical
"""

import fcntl
import os
import struct
import sys

FS_IOC_FIEMAP = 0xC020660B


def first_block(path):
    """The physical offset of the first extent of `path`, or its inode number where it cannot be told."""
    with open(path, "rb", buffering=0) as f:
        request = bytearray(struct.pack("=QQIIII", 0, 2**64 - 1, 0, 0, 1, 0) + bytes(56))
        try:
            fcntl.ioctl(f.fileno(), FS_IOC_FIEMAP, request)
        except OSError:
            return os.fstat(f.fileno()).st_ino
        told = struct.unpack_from("=I", request, 20)[0]
        return struct.unpack_from("=Q", request, 40)[0] if told else os.fstat(f.fileno()).st_ino


def main(top, order):
    paths = []
    for directory, _, files in os.walk(top):
        paths += [os.path.join(directory, f) for f in files]
    key = first_block if order == "physical" else (lambda path: os.stat(path).st_ino)
    buffer = bytearray(1 << 20)
    for _, path in sorted((key(path), path) for path in paths):
        with open(path, "rb", buffering=0) as f:
            os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_SEQUENTIAL)
            while f.readinto(buffer):
                pass


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
