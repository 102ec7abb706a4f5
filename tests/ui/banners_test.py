#!/usr/bin/env python3
"""Checks the banner pictures that make_banners.py draws, as their picture controls show them.

    banners_test.py MAKE_BANNERS_PY

A picture control shows its bitmap at its own size, centred, and fills the rest of its frame
with the colour of the bitmap's top-left pixel; the frame's size in pixels follows the dialog
font and the DPI. So the bitmap's outer band must be that colour all round, or the fill meets
it in a hard seam, and the emblem (the bright key and lettering) must sit in the middle, so
that a frame smaller than the picture cuts the edges and not the emblem. Prints
"banners: ok" or what is wrong, exit code 1.
"""
import os
import struct
import subprocess
import sys
import tempfile

BAND = 3          # pixels of each edge that must be the fill colour
BRIGHT = 200      # a channel at least this bright belongs to the emblem
SLACK = 2         # how far the emblem's middle may lie from the picture's, in pixels
EXPECTED = {"identity_banner.bmp": (316, 128), "settings_banner.bmp": (220, 88)}


def read_bmp(path):
    """Rows top to bottom of (r, g, b) from a 24-bit uncompressed BMP."""
    data = open(path, "rb").read()
    magic, _, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    _, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    if magic != b"BM" or bits != 24 or compression != 0:
        raise ValueError(f"{path}: not a 24-bit uncompressed BMP")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + y * stride
        rows.append([tuple(data[start + 3 * x + 2 - c] for c in range(3)) for x in range(width)])
    if height > 0:
        rows.reverse()
    return width, abs(height), rows


def check(name, path):
    problems = []
    width, height, rows = read_bmp(path)
    if (width, height) != EXPECTED[name]:
        problems.append(f"{name}: {width} x {height} pixels, not {EXPECTED[name][0]} x {EXPECTED[name][1]}")
    fill = rows[0][0]
    seams = [(x, y) for y in range(height) for x in range(width)
             if (x < BAND or x >= width - BAND or y < BAND or y >= height - BAND) and rows[y][x] != fill]
    if seams:
        x, y = seams[0]
        problems.append(f"{name}: {len(seams)} pixels of the outer band differ from the fill colour {fill}, "
                        f"the first at ({x}, {y}): {rows[y][x]}")
    bright = [(x, y) for y in range(height) for x in range(width) if max(rows[y][x]) >= BRIGHT]
    if not bright:
        problems.append(f"{name}: no emblem")
    else:
        xs = [x for x, _ in bright]
        ys = [y for _, y in bright]
        dx = (min(xs) + max(xs)) / 2 - (width - 1) / 2
        dy = (min(ys) + max(ys)) / 2 - (height - 1) / 2
        if abs(dx) > SLACK or abs(dy) > SLACK:
            problems.append(f"{name}: the emblem's middle lies {dx:+.1f}, {dy:+.1f} pixels from the picture's")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: banners_test.py MAKE_BANNERS_PY")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, sys.argv[1], folder], check=True)
        problems = []
        for name in EXPECTED:
            problems += check(name, os.path.join(folder, name))
    for problem in problems:
        print("banners:", problem)
    if problems:
        sys.exit(1)
    print("banners: ok")


if __name__ == "__main__":
    main()
