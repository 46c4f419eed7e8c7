#!/usr/bin/env python3
"""Writes src/app/windows/morvane-update.ico from the window's SVG icon.

Usage: scripts/make-windows-icon.py [SVG [ICO]]

Each size is drawn by rsvg-convert (librsvg2-bin, in the windows set of
scripts/install-deps.sh). 16, 32 and 48 pixels are kept as 32-bit bitmaps,
which every part of Windows reads; 256 pixels as PNG inside the icon, as
Explorer's large views and the installer's pages expect it.
"""
import os
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BITMAP_SIZES = (16, 32, 48)
PNG_SIZES = (256,)


def render(svg, size):
    return subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png", svg],
                          check=True, stdout=subprocess.PIPE).stdout


def rgba_rows(png):
    """The rows of an 8-bit RGBA, non-interlaced PNG, unfiltered."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, data, header = 8, b"", None
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("expected 8-bit RGBA without interlacing")
    raw = zlib.decompress(data)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def bitmap(png):
    """A 32-bit icon bitmap: BGRA rows bottom-up, then the AND mask (set where transparent)."""
    width, height, rows = rgba_rows(png)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main():
    svg = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "src/app/resources/morvane-update.svg")
    ico = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "src/app/windows/morvane-update.ico")
    images = [(size, bitmap(render(svg, size))) for size in BITMAP_SIZES]
    images += [(size, render(svg, size)) for size in PNG_SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        # 256 is written as 0 in the directory's one-byte width and height.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(image for _, image in images)
    with open(ico, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
