#!/usr/bin/env python3
"""Draws the two banner pictures of the dialogs as 24-bit BMP files.

    make_banners.py OUTPUT_FOLDER

identity_banner.bmp (316 x 128 pixels) heads the identity dialog, settings_banner.bmp
(220 x 88) the settings dialog: a few pixels inside their picture controls (213 x 81 and
149 x 57 dialog units, about 319 x 131 and 223 x 92 pixels with the 8-point shell font), since
the pictures are shown at their own size. They carry no behaviour; the drawing is a gradient, a
key and the method's name in a 5 x 7 pixel font.
"""
import os
import struct
import sys

FONT = {
    " ": ["00000"] * 7,
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
}


class Picture:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.rows = [[(0, 0, 0)] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][x] = colour

    def gradient(self, top, bottom):
        for y in range(self.height):
            t = y / max(1, self.height - 1)
            colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
            self.rows[y] = [colour] * self.width

    def disc(self, cx, cy, radius, colour):
        for y in range(cy - radius, cy + radius + 1):
            for x in range(cx - radius, cx + radius + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)

    def box(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, colour)

    def text(self, x, y, text, scale, colour):
        for char in text:
            for row, bits in enumerate(FONT[char]):
                for column, bit in enumerate(bits):
                    if bit == "1":
                        self.box(x + column * scale, y + row * scale,
                                 x + (column + 1) * scale, y + (row + 1) * scale, colour)
            x += 6 * scale

    def key(self, x, y, size, colour, hole):
        """A key lying left to right: a ring at (x, y), a shaft and two teeth."""
        self.disc(x, y, size, colour)
        self.disc(x, y, size // 2, hole)
        shaft = size // 3
        self.box(x + size - 1, y - shaft // 2, x + 4 * size, y + shaft - shaft // 2, colour)
        self.box(x + 3 * size, y, x + 3 * size + shaft, y + size, colour)
        self.box(x + 4 * size - shaft, y, x + 4 * size, y + size - shaft, colour)

    def bmp(self):
        """A bottom-up 24-bit BITMAPINFOHEADER file, rows padded to four bytes."""
        stride = (self.width * 3 + 3) & ~3
        pixels = bytearray()
        for row in reversed(self.rows):
            line = bytearray()
            for r, g, b in row:
                line += bytes((b, g, r))
            pixels += line + bytes(stride - len(line))
        header = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0,
                             len(pixels), 3780, 3780, 0, 0)
        offset = 14 + len(header)
        return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + header + pixels


def identity_banner():
    picture = Picture(316, 128)
    picture.gradient((16, 48, 96), (32, 128, 144))
    picture.key(48, 64, 22, (240, 200, 80), (24, 80, 112))
    picture.text(150, 40, "EAP-PWD", 3, (255, 255, 255))
    picture.text(150, 80, "RFC 5931", 2, (200, 230, 240))
    return picture


def settings_banner():
    picture = Picture(220, 88)
    picture.gradient((32, 128, 144), (16, 48, 96))
    picture.key(34, 44, 15, (240, 200, 80), (24, 96, 128))
    picture.text(104, 26, "EAP-PWD", 2, (255, 255, 255))
    picture.text(104, 50, "RFC 5931", 2, (200, 230, 240))
    return picture


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_banners.py OUTPUT_FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, picture in (("identity_banner.bmp", identity_banner()), ("settings_banner.bmp", settings_banner())):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(picture.bmp())


if __name__ == "__main__":
    main()
