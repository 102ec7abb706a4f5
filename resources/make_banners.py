#!/usr/bin/env python3
"""Draws the two banner pictures of the dialogs as 24-bit BMP files.

    make_banners.py OUTPUT_FOLDER

identity_banner.bmp (316 x 128 pixels) heads the identity dialog, settings_banner.bmp
(220 x 88) the settings dialog. Their picture controls (213 x 81 and 149 x 57 dialog units)
show them at their own size, centred, and fill the rest of the frame with the colour of the
picture's top-left pixel. How large the frame is in pixels depends on the dialog font and the
screen's DPI (about 319 x 131 and 223 x 92 with Windows' 8-point shell font at 96 DPI, 371 x 130
and 259 x 91 under Wine), so each picture must meet that fill seamlessly at any size: its
outer band is one flat colour, the top-left pixel's, and everything else sits inside it. The
drawing is a soft elliptical glow that fades into that colour well before the edges, and in the
middle a key and the method's name in a 5 x 7 pixel font.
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

    def fill(self, colour):
        self.rows = [[colour] * self.width for _ in range(self.height)]

    def glow(self, centre, margin_x, margin_y):
        """Blends toward `centre` inside the ellipse that leaves margin_x and margin_y pixels of
        the picture's edges untouched; the blend weight (1 - d^2)^2, d the elliptical distance
        from the middle, falls to 0 with zero slope at the ellipse, so no edge shows."""
        cx, cy = (self.width - 1) / 2, (self.height - 1) / 2
        rx, ry = self.width / 2 - margin_x, self.height / 2 - margin_y
        for y in range(self.height):
            for x in range(self.width):
                d2 = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
                if d2 >= 1:
                    continue
                t = (1 - d2) ** 2
                edge = self.rows[y][x]
                self.rows[y][x] = tuple(round(a + (b - a) * t) for a, b in zip(edge, centre))

    def ring(self, cx, cy, outer, inner, colour):
        for y in range(cy - outer, cy + outer + 1):
            for x in range(cx - outer, cx + outer + 1):
                if inner * inner < (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer:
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

    def key(self, x, y, size, colour):
        """A key lying left to right, 5 * size wide and 2 * size + 1 high: a ring centred at
        (x, y), a shaft and two teeth."""
        self.ring(x, y, size, size // 2, colour)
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


EDGE = (16, 48, 96)
GLOW = (32, 128, 144)
GOLD = (240, 200, 80)
WHITE = (255, 255, 255)
PALE = (200, 230, 240)


def text_width(text, scale):
    return (6 * len(text) - 1) * scale


def emblem(picture, key_size, gap, name_scale, line_gap):
    """The key and, to its right, "EAP-PWD" over "RFC 5931", centred as one group."""
    name_width = max(text_width("EAP-PWD", name_scale), text_width("RFC 5931", 2))
    block_height = 7 * name_scale + line_gap + 7 * 2
    left = (picture.width - (5 * key_size + gap + name_width)) // 2
    middle = picture.height // 2
    picture.key(left + key_size, middle, key_size, GOLD)
    text_left = left + 5 * key_size + gap
    top = (picture.height - block_height) // 2
    picture.text(text_left, top, "EAP-PWD", name_scale, WHITE)
    picture.text(text_left, top + 7 * name_scale + line_gap, "RFC 5931", 2, PALE)


def banner(width, height, key_size, gap, name_scale, line_gap):
    picture = Picture(width, height)
    picture.fill(EDGE)
    picture.glow(GLOW, 6, 4)
    emblem(picture, key_size, gap, name_scale, line_gap)
    return picture


def identity_banner():
    return banner(316, 128, 22, 18, 3, 12)


def settings_banner():
    return banner(220, 88, 15, 14, 2, 10)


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
