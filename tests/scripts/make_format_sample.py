#!/usr/bin/env python3
"""Writes a small, valid file of one format from the format's public
description, for the tests that size files by their type's rule when the
machine's copy of a packaged sample is not the one its package shipped.

    make_format_sample.py <kind> <out>

Kinds: gif87a, gif89a, gif89a-small, pe, png, png-2, png-3, zip,
zip-stored, jar, pdf, pdf-large, html-lower, html-doctype, gz, wav, aiff8,
aiff16, ppm, bmp-v5, ole, tiff, jpeg (cjpeg of the ppm); text-<bytes> (lines
of text) and program-<bytes> (an ELF header, then filler without any known
file signature) of that length. The content is fixed: the same kind always
gives the same bytes.
"""
import gzip
import io
import struct
import subprocess
import sys
import zipfile
import zlib

TEXT = b"".join(b"Line %04d of a sample written for the Kestrelvault tests.\n" % i for i in range(400))


def gif(version, width, height):
    # A 256-colour image in LZW codes of 9 bits that never grow: a clear code
    # before every 254 pixels keeps the code table below 512 entries.
    out = bytearray(version + struct.pack("<HHBBB", width, height, 0xF7, 0, 0))
    out += bytes(((i * 7) % 256, (i * 13) % 256, (255 - i) % 256)[c] for i in range(256) for c in range(3))
    if version == b"GIF89a":
        out += b"\x21\xF9\x04\x00\x00\x00\x00\x00"  # graphic control extension
        comment = b"Kestrelvault test image"
        out += b"\x21\xFE" + bytes([len(comment)]) + comment + b"\x00"
    out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x08"
    codes = []
    pixels = [(x * 3 + y * 5) % 256 for y in range(height) for x in range(width)]
    for i, p in enumerate(pixels):
        if i % 254 == 0:
            codes.append(256)
        codes.append(p)
    codes.append(257)
    bits, nbits, data = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 9
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    for at in range(0, len(data), 255):
        chunk = data[at:at + 255]
        out += bytes([len(chunk)]) + chunk
    out += b"\x00\x3B"
    return bytes(out)


def pe():
    # DOS stub, PE header, a 224-byte optional header and two sections whose
    # raw data ends the file (file alignment 512).
    head = bytearray(0x400)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 60, 0x80)
    head[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", head, 0x84, 0x14C, 2, 0, 0, 0, 224, 0x0102)
    struct.pack_into("<HBB", head, 0x98, 0x10B, 1, 0)
    struct.pack_into("<II", head, 0x98 + 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<H", head, 0x98 + 68, 2)  # a Windows GUI program
    table = 0x98 + 224
    sections = [(b".text", 0x1000, 0x600, 0x400), (b".data", 0x2000, 0x200, 0xA00)]
    for i, (name, va, raw, at) in enumerate(sections):
        struct.pack_into("<8sIIII", head, table + 40 * i, name, raw, va, raw, at)
    body = bytes((i * 31) % 251 for i in range(0x800))
    return bytes(head) + body


def png(width=96, height=64, shift=0):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(((x * 5 + y * 3 + shift) % 256, (x * y) % 256, (255 - x + shift) % 256))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def archive(members, stored=False):
    # Deflated members need version 2.0 to extract; stored ones 1.0.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            if stored:
                info.extract_version = info.create_version = 10
            z.writestr(info, data)
    return buf.getvalue()


def pdf(count=240):
    # One page whose content stream is long enough that the end marker lies
    # past the first 4096 bytes.
    lines = b"".join(b"BT /F1 10 Tf 40 %d Td (Sample line %d) Tj ET\n" % (800 - 12 * (i % 60), i) for i in range(count))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(lines) + lines + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def html(doctype):
    body = b"".join(b"<p>Paragraph %d of a sample page.</p>\n" % i for i in range(120))
    head = b"<!DOCTYPE html>\n<html>\n" if doctype else b"<html>\n"
    return head + b"<head><title>Sample</title></head>\n<body>\n" + body + b"</body>\n</html>\n"


def samples(count, bits):
    # A plucked-string-like decaying wave, as signed samples of `bits` bits.
    peak = (1 << (bits - 1)) - 1
    return [int(peak * (1 - i / count) * (((i * 37) % 200) - 100) / 100) for i in range(count)]


def wav():
    data = struct.pack("<%dh" % 6000, *samples(6000, 16))
    fmt = struct.pack("<HHIIHH", 1, 1, 11025, 22050, 2, 16)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" +
            b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def aiff(bits):
    count = 6000
    fmt = ">%d%s" % (count, "b" if bits == 8 else "h")
    data = struct.pack(fmt, *samples(count, bits))
    # 11025 Hz as an 80-bit extended float: exponent 16383 + 13, mantissa.
    rate = struct.pack(">HQ", 16383 + 13, 11025 << (63 - 13))
    comm = struct.pack(">hIh", 1, count, bits) + rate
    ssnd = struct.pack(">II", 0, 0) + data
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def ppm(width=40, height=30):
    return (b"P6\n%d %d\n255\n" % (width, height) +
            bytes(((x * 6) % 256, (y * 8) % 256, ((x + y) * 3) % 256)[c]
                  for y in range(height) for x in range(width) for c in range(3)))


def bmp_v5():
    # A bitmap with a 124-byte (version 5) info header, 24 bits per pixel.
    width, height = 20, 16
    row = (width * 3 + 3) // 4 * 4
    pixels = b"".join(bytes((x * 12 % 256, y * 15 % 256, 128)) for y in range(height) for x in range(width))
    data = b"".join(pixels[y * width * 3:(y + 1) * width * 3].ljust(row, b"\0") for y in range(height))
    info = bytearray(124)
    struct.pack_into("<IiiHHIIiiII", info, 0, 124, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    info[56:60] = b"BGRs"[::-1]  # LCS_sRGB
    return b"BM" + struct.pack("<IHHI", 14 + 124 + len(data), 0, 0, 14 + 124) + bytes(info) + data


def ole():
    # A compound document: the 512-byte header, one FAT sector and one
    # directory sector holding the root entry.
    head = bytearray(512)
    head[0:8] = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
    struct.pack_into("<HHHHH", head, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIII", head, 44, 1, 1, 0, 4096, 0xFFFFFFFE)
    struct.pack_into("<II", head, 64, 0xFFFFFFFE, 0)
    struct.pack_into("<I", head, 76, 0)
    for i in range(1, 109):
        struct.pack_into("<I", head, 76 + 4 * i, 0xFFFFFFFF)
    fat = bytearray(b"\xFF" * 512)
    struct.pack_into("<II", fat, 0, 0xFFFFFFFD, 0xFFFFFFFE)
    directory = bytearray(512)
    name = "Root Entry".encode("utf-16-le") + b"\0\0"
    directory[0:len(name)] = name
    struct.pack_into("<HBB", directory, 64, len(name), 5, 1)
    struct.pack_into("<III", directory, 68, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    struct.pack_into("<II", directory, 116, 0xFFFFFFFE, 0)
    return bytes(head) + bytes(fat) + bytes(directory)


def tiff():
    # Little-endian, one uncompressed RGB strip.
    width, height = 32, 24
    data = bytes(((x * 8) % 256, (y * 10) % 256, 64)[c] for y in range(height) for x in range(width) for c in range(3))
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, 0), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, 0), (277, 3, 1, 3), (278, 3, 1, height), (279, 4, 1, len(data))]
    ifd = 8
    bits_at = ifd + 2 + 12 * len(entries) + 4
    strip_at = bits_at + 6
    out = bytearray(b"II*\0" + struct.pack("<I", ifd))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        if tag == 273:
            value = strip_at
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + data
    return bytes(out)


def jpeg():
    # A JFIF file, cjpeg (libjpeg-turbo-progs) of a noisy picture: larger
    # than 51,200 bytes and a sector, so that its own end marker is the one
    # that a search from there meets.
    width, height = 320, 240
    pixels = bytes((x * 7919 + y * 104729 + ((x * y) ^ (x + 3 * y)) * 31 * (c + 1)) % 251
                   for y in range(height) for x in range(width) for c in range(3))
    return subprocess.run(["cjpeg", "-quality", "95"], input=b"P6\n%d %d\n255\n" % (width, height) + pixels,
                          stdout=subprocess.PIPE, check=True).stdout


KINDS = {
    "gif87a": lambda: gif(b"GIF87a", 120, 90),
    "gif89a": lambda: gif(b"GIF89a", 160, 120),
    "gif89a-small": lambda: gif(b"GIF89a", 40, 30),
    "pe": pe,
    "png": png,
    "png-2": lambda: png(120, 80, 40),
    "png-3": lambda: png(64, 64, 90),
    "zip": lambda: archive([("one.txt", TEXT), ("two.txt", TEXT[::-1])]),
    "zip-stored": lambda: archive([("a/", b""), ("a/one.txt", TEXT[:2000])], stored=True),
    "jar": lambda: archive([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n\r\n"),
                            ("org/example/Sample.txt", TEXT)]),
    "pdf": pdf,
    "pdf-large": lambda: pdf(1500),
    "html-lower": lambda: html(False),
    "html-doctype": lambda: html(True),
    "gz": lambda: gzip.compress(TEXT, 9, mtime=0),
    "wav": wav,
    "aiff8": lambda: aiff(8),
    "aiff16": lambda: aiff(16),
    "ppm": ppm,
    "bmp-v5": bmp_v5,
    "ole": ole,
    "tiff": tiff,
    "jpeg": jpeg,
}


WORDS = (b"the of a volume file cluster sector table entry folder chain free copy medium read only "
         b"name long short date time size first last next deleted found saved kept byte block "
         b"root data boot record system card drive image scan quick normal test sample text").split()


def text(size):
    # Lines of words picked by a fixed linear congruential sequence: about as
    # compressible as prose, so that its gzip stream is a few times smaller,
    # not hundreds.
    out, state, line = bytearray(), 12345, 0
    while len(out) < size:
        words = []
        for _ in range(10):
            state = (state * 1103515245 + 12345) % 2**31
            words.append(WORDS[(state >> 16) % len(WORDS)])
        line += 1
        out += b"%d " % line + b" ".join(words) + b".\n"
    return bytes(out[:size])


def program(size):
    head = b"\x7FELF\x02\x01\x01" + bytes(9) + struct.pack("<HHI", 3, 62, 1)
    return (head + text(size))[:size]


def make(kind):
    if kind in KINDS:
        return KINDS[kind]()
    for prefix, writer in (("text-", text), ("program-", program)):
        if kind.startswith(prefix) and kind[len(prefix):].isdigit():
            return writer(int(kind[len(prefix):]))
    return None


def main():
    data = make(sys.argv[1]) if len(sys.argv) == 3 else None
    if data is None:
        sys.exit("usage: make_format_sample.py <%s|text-<bytes>|program-<bytes>> <out>" % "|".join(KINDS))
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
