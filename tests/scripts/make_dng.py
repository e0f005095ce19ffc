#!/usr/bin/env python3
"""Writes a small DNG (the open TIFF-based raw format) from scratch.

    make_dng.py OUT --colour cfa|mono [--preview none|jpeg|bitmap]
                [--width W] [--height H] [--orientation N]

The raw image is a synthetic scene (colour bars over a gradient) of 12-bit
samples in 16-bit words, uncompressed. "cfa" stores it behind an RGGB colour
filter array with a colour matrix and an as-shot white balance; "mono" is a
one-sample linear raw (a monochrome camera). With a preview, IFD 0 holds an
8-bit picture of half the size (a baseline JPEG written by the encoder
below, or an uncompressed RGB or grey bitmap) and points to the raw image
through its SubIFDs tag; without one, IFD 0 is the raw image itself.

Only the standard library is used, and the output depends on nothing but
the arguments, so the samples are the same on every machine.
"""

import argparse
import math
import struct
import sys

MAKE = "Kestrelvault"
MODEL_CFA = "Synthetic CFA"
MODEL_MONO = "Synthetic Mono"
WHITE = 4095

# ---- The scene ---------------------------------------------------------------

BARS = [(1.0, 1.0, 1.0), (1.0, 1.0, 0.1), (0.1, 1.0, 1.0), (0.1, 1.0, 0.1),
        (1.0, 0.1, 1.0), (1.0, 0.1, 0.1), (0.1, 0.1, 1.0), (0.3, 0.3, 0.3)]


def scene(x, y, width, height):
    """Linear RGB in 0..1 at pixel (x, y): colour bars on top, a grey ramp below."""
    if y < height * 2 // 3:
        r, g, b = BARS[x * len(BARS) // width]
        shade = 0.35 + 0.6 * (1.0 - y / height)
        return (r * shade, g * shade, b * shade)
    v = 0.02 + 0.9 * x / max(1, width - 1)
    return (v, v, v)


def raw_samples(kind, width, height):
    out = []
    for y in range(height):
        for x in range(width):
            r, g, b = scene(x, y, width, height)
            if kind == "mono":
                v = 0.3 * r + 0.59 * g + 0.11 * b
            else:
                # RGGB: red at (even, even), blue at (odd, odd), green elsewhere.
                v = (r if x % 2 == 0 else g) if y % 2 == 0 else (g if x % 2 == 0 else b)
            out.append(int(round(v * WHITE)))
    return struct.pack("<%dH" % len(out), *out)


def preview_pixels(kind, width, height):
    """8-bit display pixels (gamma 2.2) of the scene: RGB triples or grey values."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            r, g, b = scene(2 * x, 2 * y, 2 * width, 2 * height)
            rgb = [int(round(255 * max(0.0, min(1.0, c)) ** (1 / 2.2))) for c in (r, g, b)]
            if kind == "mono":
                row.append(int(round(0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2])))
            else:
                row.append(tuple(rgb))
        rows.append(row)
    return rows

# ---- A baseline JPEG encoder ---------------------------------------------------------


def zigzag_order():
    order = []
    for s in range(15):
        cells = [(i, s - i) for i in range(8) if 0 <= s - i < 8]
        order.extend(cells if s % 2 else reversed(cells))
    return [r * 8 + c for r, c in order]


ZIGZAG = zigzag_order()
COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
QUANT = [4] * 64


def fdct(block):
    out = [0.0] * 64
    for v in range(8):
        for u in range(8):
            s = 0.0
            for y in range(8):
                row = block[y * 8:(y + 1) * 8]
                cy = COS[v][y]
                for x in range(8):
                    s += row[x] * COS[u][x] * cy
            cu = math.sqrt(0.5) if u == 0 else 1.0
            cv = math.sqrt(0.5) if v == 0 else 1.0
            out[v * 8 + u] = 0.25 * cu * cv * s
    return out


class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, code, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((code >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.data.append(self.acc)
                if self.acc == 0xFF:
                    self.data.append(0)  # byte stuffing
                self.acc = 0
                self.count = 0

    def flush(self):
        while self.count:
            self.put(1, 1)  # pad with one bits


def category(value):
    value = abs(value)
    n = 0
    while value:
        n += 1
        value >>= 1
    return n


def value_bits(value, size):
    return value if value >= 0 else value + (1 << size) - 1


# Flat Huffman tables: every DC size has a 4-bit code, every AC run/size
# symbol an 8-bit code (valid canonical tables; no code is all ones).
DC_SYMBOLS = list(range(12))
AC_SYMBOLS = [0x00, 0xF0] + [(run << 4) | size for run in range(16) for size in range(1, 11)]


def canonical(symbols, length):
    return {sym: (i, length) for i, sym in enumerate(symbols)}


DC_CODES = canonical(DC_SYMBOLS, 4)
AC_CODES = canonical(AC_SYMBOLS, 8)


def dht(table_class, table_id, symbols, length):
    bits = [0] * 16
    bits[length - 1] = len(symbols)
    body = bytes([(table_class << 4) | table_id]) + bytes(bits) + bytes(symbols)
    return b"\xFF\xC4" + struct.pack(">H", len(body) + 2) + body


def encode_block(writer, coefficients, previous_dc):
    q = [int(round(coefficients[ZIGZAG[i]] / QUANT[i])) for i in range(64)]
    diff = q[0] - previous_dc
    size = category(diff)
    writer.put(*DC_CODES[size])
    if size:
        writer.put(value_bits(diff, size), size)
    run = 0
    for k in range(1, 64):
        if q[k] == 0:
            run += 1
            continue
        while run > 15:
            writer.put(*AC_CODES[0xF0])
            run -= 16
        size = category(q[k])
        writer.put(*AC_CODES[(run << 4) | size])
        writer.put(value_bits(q[k], size), size)
        run = 0
    if run:
        writer.put(*AC_CODES[0x00])
    return q[0]


def encode_jpeg(rows, grey):
    height, width = len(rows), len(rows[0])
    planes = []
    if grey:
        planes.append([[p for p in row] for row in rows])
    else:
        ys, cbs, crs = [], [], []
        for row in rows:
            ys.append([0.299 * r + 0.587 * g + 0.114 * b for r, g, b in row])
            cbs.append([128 - 0.168736 * r - 0.331264 * g + 0.5 * b for r, g, b in row])
            crs.append([128 + 0.5 * r - 0.418688 * g - 0.081312 * b for r, g, b in row])
        planes = [ys, cbs, crs]
    ncomp = len(planes)
    out = bytearray(b"\xFF\xD8")
    out += b"\xFF\xE0" + struct.pack(">H5sBBBHHBB", 16, b"JFIF\0", 1, 1, 0, 1, 1, 0, 0)
    out += b"\xFF\xDB" + struct.pack(">HB", 67, 0) + bytes(QUANT)
    sof = struct.pack(">BHHB", 8, height, width, ncomp)
    for c in range(ncomp):
        sof += bytes([c + 1, 0x11, 0])
    out += b"\xFF\xC0" + struct.pack(">H", len(sof) + 2) + sof
    out += dht(0, 0, DC_SYMBOLS, 4) + dht(1, 0, AC_SYMBOLS, 8)
    sos = bytes([ncomp]) + b"".join(bytes([c + 1, 0x00]) for c in range(ncomp)) + b"\x00\x3F\x00"
    out += b"\xFF\xDA" + struct.pack(">H", len(sos) + 2) + sos
    writer = BitWriter()
    previous = [0] * ncomp
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            for c, plane in enumerate(planes):
                block = []
                for y in range(8):
                    line = plane[min(by + y, height - 1)]
                    block.extend(line[min(bx + x, width - 1)] - 128 for x in range(8))
                previous[c] = encode_block(writer, fdct(block), previous[c])
    writer.flush()
    out += writer.data + b"\xFF\xD9"
    return bytes(out)

# ---- The TIFF container ----------------------------------------------------------------

BYTE, ASCII, SHORT, LONG, RATIONAL, SRATIONAL = 1, 2, 3, 4, 5, 10
TYPE_SIZE = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SRATIONAL: 8}


def encode_values(kind, values):
    if kind == ASCII:
        return values.encode("ascii") + b"\0"
    if kind == BYTE:
        return bytes(values)
    if kind == SHORT:
        return struct.pack("<%dH" % len(values), *values)
    if kind == LONG:
        return struct.pack("<%dI" % len(values), *values)
    fmt = "<ii" if kind == SRATIONAL else "<II"
    return b"".join(struct.pack(fmt, n, d) for n, d in values)


class Ifd:
    """One image file directory; tags whose value is a placeholder get
    offsets filled in when the file is laid out."""

    def __init__(self):
        self.tags = {}

    def add(self, tag, kind, values):
        self.tags[tag] = (kind, values)


def layout(ifds, blobs):
    """ifds: list of Ifd, IFD 0 first, the others reached by SubIFDs.
    blobs: {name: bytes} placed after the directories; a tag value
    ('blob', name) becomes the offset of that blob, ('ifd', i) that of IFD i."""
    sizes = []
    for ifd in ifds:
        extra = 0
        for tag, (kind, values) in ifd.tags.items():
            count = 1 if isinstance(values, tuple) else len(encode_values(kind, values)) // TYPE_SIZE[kind]
            data = count * TYPE_SIZE[kind]
            if data > 4:
                extra += data + (data & 1)
        sizes.append(2 + 12 * len(ifd.tags) + 4 + extra)
    offsets = []
    position = 8
    for size in sizes:
        offsets.append(position)
        position += size + (size & 1)
    blob_offsets = {}
    for name, data in blobs.items():
        blob_offsets[name] = position
        position += len(data) + (len(data) & 1)

    def resolve(values):
        if isinstance(values, tuple):
            what, key = values
            return [blob_offsets[key] if what == "blob" else offsets[key]]
        return values

    out = bytearray(b"II*\0" + struct.pack("<I", offsets[0]))
    for index, ifd in enumerate(ifds):
        entries = bytearray()
        extra = bytearray()
        extra_at = offsets[index] + 2 + 12 * len(ifd.tags) + 4
        for tag in sorted(ifd.tags):
            kind, values = ifd.tags[tag]
            data = encode_values(kind, resolve(values))
            count = len(data) // TYPE_SIZE[kind]
            if len(data) <= 4:
                entries += struct.pack("<HHI", tag, kind, count) + data.ljust(4, b"\0")
            else:
                entries += struct.pack("<HHII", tag, kind, count, extra_at + len(extra))
                extra += data + (b"\0" if len(data) & 1 else b"")
        block = struct.pack("<H", len(ifd.tags)) + entries + struct.pack("<I", 0) + extra
        assert len(out) == offsets[index], "directory laid out where planned"
        out += block + (b"\0" if len(block) & 1 else b"")
    for name, data in blobs.items():
        assert len(out) == blob_offsets[name]
        out += data + (b"\0" if len(data) & 1 else b"")
    return bytes(out)


def build(kind, preview, width, height, orientation):
    raw = raw_samples(kind, width, height)
    model = MODEL_MONO if kind == "mono" else MODEL_CFA

    raw_ifd = Ifd()
    raw_ifd.add(254, LONG, [0])
    raw_ifd.add(256, LONG, [width])
    raw_ifd.add(257, LONG, [height])
    raw_ifd.add(258, SHORT, [16])
    raw_ifd.add(259, SHORT, [1])
    raw_ifd.add(262, SHORT, [34892 if kind == "mono" else 32803])
    raw_ifd.add(273, LONG, ("blob", "raw"))
    raw_ifd.add(277, SHORT, [1])
    raw_ifd.add(278, LONG, [height])
    raw_ifd.add(279, LONG, [len(raw)])
    raw_ifd.add(284, SHORT, [1])
    if kind != "mono":
        raw_ifd.add(33421, SHORT, [2, 2])
        raw_ifd.add(33422, BYTE, [0, 1, 1, 2])
        raw_ifd.add(50710, BYTE, [0, 1, 2])
        raw_ifd.add(50711, SHORT, [1])
    raw_ifd.add(50714, LONG, [0])
    raw_ifd.add(50717, LONG, [WHITE])

    main_tags = Ifd()
    main_tags.add(271, ASCII, MAKE)
    main_tags.add(272, ASCII, model)
    main_tags.add(274, SHORT, [orientation])
    main_tags.add(305, ASCII, "make_dng.py")
    main_tags.add(306, ASCII, "2024:01:01 12:00:00")
    main_tags.add(50706, BYTE, [1, 4, 0, 0])
    main_tags.add(50707, BYTE, [1, 1, 0, 0])
    main_tags.add(50708, ASCII, MAKE + " " + model)
    if kind != "mono":
        # XYZ (D65) to camera: sRGB's matrix, so camera RGB is linear sRGB.
        matrix = [3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570]
        main_tags.add(50721, SRATIONAL, [(int(round(v * 10000)), 10000) for v in matrix])
        main_tags.add(50728, RATIONAL, [(1, 1), (1, 1), (1, 1)])
        main_tags.add(50778, SHORT, [21])

    blobs = {"raw": raw}
    if preview == "none":
        for tag, value in main_tags.tags.items():
            raw_ifd.tags[tag] = value
        return layout([raw_ifd], blobs)

    pw, ph = width // 2, height // 2
    rows = preview_pixels(kind, pw, ph)
    grey = kind == "mono"
    ifd0 = Ifd()
    ifd0.tags.update(main_tags.tags)
    ifd0.add(254, LONG, [1])
    ifd0.add(256, LONG, [pw])
    ifd0.add(257, LONG, [ph])
    ifd0.add(258, SHORT, [8] if grey else [8, 8, 8])
    ifd0.add(277, SHORT, [1 if grey else 3])
    ifd0.add(278, LONG, [ph])
    ifd0.add(284, SHORT, [1])
    if preview == "jpeg":
        picture = encode_jpeg(rows, grey)
        ifd0.add(259, SHORT, [7])
        ifd0.add(262, SHORT, [1 if grey else 6])
    else:
        picture = bytes(rows[y][x] for y in range(ph) for x in range(pw)) if grey else \
            bytes(c for row in rows for pixel in row for c in pixel)
        ifd0.add(259, SHORT, [1])
        ifd0.add(262, SHORT, [1 if grey else 2])
    ifd0.add(273, LONG, ("blob", "preview"))
    ifd0.add(279, LONG, [len(picture)])
    ifd0.add(330, LONG, ("ifd", 1))
    blobs = {"preview": picture, "raw": raw}
    return layout([ifd0, raw_ifd], blobs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--colour", choices=["cfa", "mono"], required=True)
    parser.add_argument("--preview", choices=["none", "jpeg", "bitmap"], default="none")
    parser.add_argument("--width", type=int, default=96)
    parser.add_argument("--height", type=int, default=64)
    parser.add_argument("--orientation", type=int, default=1)
    args = parser.parse_args()
    if args.width % 2 or args.height % 2 or args.width < 16 or args.height < 16:
        sys.exit("make_dng.py: width and height must be even and at least 16")
    data = build(args.colour, args.preview, args.width, args.height, args.orientation)
    with open(args.out, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
