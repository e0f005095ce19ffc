#!/usr/bin/env python3
"""Packs a FAT image into an input of the metadata fuzz target, and unpacks an
input (a seed, or a finding) into an image again (see fuzz_metadata.cpp for
the layout).

  fat_fuzz_input.py pack IMAGE INPUT [--ops normal,quick,chain,cross,disk]
                    [--path 'DIR\\FILE.TXT'] [--cluster N] [--size N] [--medium N]
  fat_fuzz_input.py unpack INPUT IMAGE

pack keeps the image's first bytes up to its last non-zero sector (and one
4 KiB block more), at most 8 MiB, as the medium, and writes each run of
non-zero 512-byte blocks as an extent. The engine (FAT16 or FAT32) is the
one whose boot sector the image holds: FAT32 when the 16-bit FAT size is 0.
unpack writes the medium and prints the head's fields.
"""
import argparse
import struct
import sys

HEAD_BYTES = 48
PATH_BYTES = 32
MAX_MEDIUM = 8 << 20
BLOCK = 512
MAX_EXTENT = 65536 - BLOCK
OPS = {"normal": 1 << 1, "quick": 1 << 2, "chain": 1 << 3, "cross": 1 << 4, "disk": 1 << 6}
FAT32, CROSS_FLAG = 1 << 0, 1 << 5


def pack(args):
    with open(args.image, "rb") as f:
        medium = f.read(MAX_MEDIUM)
    if len(medium) < BLOCK:
        sys.exit("pack: the image is shorter than one sector")
    blocks = [medium[i:i + BLOCK] for i in range(0, len(medium), BLOCK)]
    used = [i for i, b in enumerate(blocks) if b.strip(b"\0")]
    last_end = (used[-1] + 1) * BLOCK if used else BLOCK
    size = args.medium if args.medium is not None else min(len(medium), -(-last_end // 4096) * 4096 + 4096)

    what = 0
    for op in args.ops.split(","):
        what |= OPS[op]
    if struct.unpack_from("<H", medium, 22)[0] == 0:
        what |= FAT32
    if args.cross_flag:
        what |= CROSS_FLAG
    path = args.path.encode("utf-8")
    if len(path) > PATH_BYTES:
        sys.exit("pack: the path is longer than %d bytes" % PATH_BYTES)
    out = bytearray(struct.pack("<BBHIII", what, 0, 0, size, args.cluster, args.size))
    out += path.ljust(PATH_BYTES, b"\0")
    assert len(out) == HEAD_BYTES

    i = 0
    while i < len(used):
        start = used[i]
        j = i
        while j + 1 < len(used) and used[j + 1] == used[j] + 1 and (used[j + 1] - start + 1) * BLOCK <= MAX_EXTENT:
            j += 1
        data = medium[start * BLOCK:(used[j] + 1) * BLOCK]
        if start * BLOCK < size:
            out += struct.pack("<IH", start * BLOCK, len(data)) + data
        i = j + 1
    with open(args.input, "wb") as f:
        f.write(out)


def unpack(args):
    with open(args.input, "rb") as f:
        data = f.read()
    if len(data) < HEAD_BYTES:
        sys.exit("unpack: shorter than the head (%d bytes)" % HEAD_BYTES)
    what, fail_kind, fail_at, size, cluster, cross_size = struct.unpack_from("<BBHIII", data)
    size = min(size, MAX_MEDIUM)
    path = data[16:HEAD_BYTES].split(b"\0")[0]
    medium = bytearray(size)
    at = HEAD_BYTES
    while at + 6 <= len(data):
        offset, length = struct.unpack_from("<IH", data, at)
        at += 6
        chunk = data[at:at + length]
        at += length
        if offset < size:
            chunk = chunk[:size - offset]
            medium[offset:offset + len(chunk)] = chunk
    with open(args.image, "wb") as f:
        f.write(medium)
    ops = [name for name, bit in OPS.items() if what & bit]
    print("engine=%s ops=%s cross_flag=%d medium=%d cross_cluster=%d cross_size=%d path=%r fail_read=%d fail_kind=%d vanishes=%d"
          % ("fat32" if what & FAT32 else "fat16", ",".join(ops) or "-", 1 if what & CROSS_FLAG else 0, size,
             cluster, cross_size, path.decode("utf-8", "replace"), fail_at, fail_kind & 3, (fail_kind >> 2) & 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("pack")
    p.add_argument("image")
    p.add_argument("input")
    p.add_argument("--ops", default="normal,quick,chain,cross,disk")
    p.add_argument("--path", default="")
    p.add_argument("--cluster", type=int, default=3)
    p.add_argument("--size", type=int, default=5000)
    p.add_argument("--cross-flag", action="store_true")
    p.add_argument("--medium", type=int)
    p.set_defaults(run=pack)
    u = sub.add_parser("unpack")
    u.add_argument("input")
    u.add_argument("image")
    u.set_defaults(run=unpack)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
