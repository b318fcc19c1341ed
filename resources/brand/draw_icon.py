#!/usr/bin/env python3
"""Draws the product icon and writes every size the build and the bundle use.

The shape: a rounded square of the app's dark ink, lit slightly towards the top, holding a
honey "T" and, at its lower right, the dot of a notification bubble. Everything is computed
from geometry (no source image), anti-aliased by supersampling.

Outputs, next to this script:
  tandrel-icon.png          256 x 256, the product icon
  icons/32x32.png, icons/128x128.png
  default-icon-16.rgba      16 x 16 RGBA, 8 bits per channel, rows top to bottom (1,024 bytes),
                            the default window and tray icon embedded in the executable
  default-icon-16.png       the same pixels as a PNG, for looking at
  ../../web/src/assets/tandrel-icon.png
                            64 x 64, the icon the page's title bar and sidebar show

Run: python3 resources/brand/draw_icon.py   (standard library only; output is deterministic)
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TOP = (0x33, 0x2E, 0x27)
BOTTOM = (0x1A, 0x18, 0x14)
HONEY = (0xD9, 0x92, 0x11)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """True when (x, y) lies inside the rectangle with corners rounded by r."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(x, y):
    """Colour (r, g, b, a) of the unit-square point (x, y), with a in 0..1."""
    if not rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.22):
        return None
    t = (y - 0.03) / 0.94
    bg = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))
    bar = rounded_rect(x, y, 0.22, 0.24, 0.78, 0.40, 0.07)
    stem = rounded_rect(x, y, 0.42, 0.30, 0.58, 0.78, 0.07)
    dot = (x - 0.74) ** 2 + (y - 0.72) ** 2 <= 0.075**2
    return HONEY if (bar or stem or dot) else bg


def render(size, grid):
    """RGBA bytes of a size x size image, each pixel the mean of grid x grid samples."""
    out = bytearray()
    n = grid * grid
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(grid):
                for sx in range(grid):
                    c = sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            if covered == 0:
                out += b"\0\0\0\0"
            else:
                out += bytes(round(acc[i] / covered) for i in range(3))
                out.append(round(255 * covered / n))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\0" + rgba[y * size * 4 : (y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(rows, 9))
        + chunk(b"IEND", b"")
    )


def write(name, data):
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    for size, name in ((256, "tandrel-icon.png"), (32, "icons/32x32.png"), (128, "icons/128x128.png")):
        write(name, png(size, render(size, 4)))
    small = render(16, 8)
    assert len(small) == 16 * 16 * 4
    write("default-icon-16.rgba", small)
    write("default-icon-16.png", png(16, small))
    write(os.path.join("..", "..", "web", "src", "assets", "tandrel-icon.png"), png(64, render(64, 4)))


if __name__ == "__main__":
    main()
