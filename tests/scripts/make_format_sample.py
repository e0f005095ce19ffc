#!/usr/bin/env python3
"""Writes a small, valid file of one format from the format's public
description, for the tests that size files by their type's rule when the
machine's copy of a packaged sample is not the one its package shipped.

    make_format_sample.py <kind> <out>

Kinds: gif87a, gif89a, gif89a-small, pe, png, zip, jar, pdf, html-lower,
html-doctype. The content is fixed: the same kind always gives the same bytes.
"""
import io
import struct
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


def png():
    width, height = 96, 64

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(((x * 5 + y * 3) % 256, (x * y) % 256, (255 - x) % 256))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def archive(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


def pdf():
    # One page whose content stream is long enough that the end marker lies
    # past the first 4096 bytes.
    lines = b"".join(b"BT /F1 10 Tf 40 %d Td (Sample line %d) Tj ET\n" % (800 - 12 * (i % 60), i) for i in range(240))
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


KINDS = {
    "gif87a": lambda: gif(b"GIF87a", 120, 90),
    "gif89a": lambda: gif(b"GIF89a", 160, 120),
    "gif89a-small": lambda: gif(b"GIF89a", 40, 30),
    "pe": pe,
    "png": png,
    "zip": lambda: archive([("one.txt", TEXT), ("two.txt", TEXT[::-1])]),
    "jar": lambda: archive([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n\r\n"),
                            ("org/example/Sample.txt", TEXT)]),
    "pdf": pdf,
    "html-lower": lambda: html(False),
    "html-doctype": lambda: html(True),
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.exit("usage: make_format_sample.py <%s> <out>" % "|".join(KINDS))
    with open(sys.argv[2], "wb") as f:
        f.write(KINDS[sys.argv[1]]())


if __name__ == "__main__":
    main()
