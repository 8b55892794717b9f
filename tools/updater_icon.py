#!/usr/bin/env python3
"""Writes the updater's icon: one icon group of two images (16x16 and 32x32,
32-bit with alpha), a white arrow pointing down into a tray on a rounded blue
square. Run by a maintainer when the design changes:

    tools/updater_icon.py updater/editions/talvex-updater.ico
"""
import struct
import sys

BACKGROUND = (0x1F, 0x5F, 0x8B)  # R, G, B
FOREGROUND = (0xFF, 0xFF, 0xFF)
SUPERSAMPLE = 4


def coverage(x, y):
    """What covers the point (x, y) of the unit square: 0 nothing, 1 background, 2 foreground."""
    # Rounded square with a corner radius of 0.18.
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return 0
    # Arrow shaft and head.
    if 0.42 <= x <= 0.58 and 0.14 <= y <= 0.50:
        return 2
    if 0.40 <= y <= 0.66 and abs(x - 0.5) <= (0.66 - y) * 1.1:
        return 2
    # Tray: bottom bar and two short sides.
    if 0.74 <= y <= 0.86 and 0.18 <= x <= 0.82:
        return 2
    if 0.60 <= y <= 0.86 and (0.18 <= x <= 0.30 or 0.70 <= x <= 0.82):
        return 2
    return 1


def image(size):
    """BITMAPINFOHEADER, bottom-up BGRA pixels and the AND mask of one image."""
    pixels = bytearray()
    mask_rows = []
    for row in range(size - 1, -1, -1):  # bottom-up
        mask_bits = 0
        for col in range(size):
            counts = [0, 0, 0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (col + (sx + 0.5) / SUPERSAMPLE) / size
                    y = (row + (sy + 0.5) / SUPERSAMPLE) / size
                    counts[coverage(x, y)] += 1
            total = SUPERSAMPLE * SUPERSAMPLE
            covered = counts[1] + counts[2]
            alpha = round(255 * covered / total)
            if covered:
                rgb = [(BACKGROUND[i] * counts[1] + FOREGROUND[i] * counts[2]) // covered for i in range(3)]
            else:
                rgb = [0, 0, 0]
            pixels += bytes((rgb[2], rgb[1], rgb[0], alpha))
            mask_bits = (mask_bits << 1) | (1 if alpha == 0 else 0)
        row_bytes = ((size + 31) // 32) * 4
        mask_bits <<= row_bytes * 8 - size
        mask_rows.append(mask_bits.to_bytes(row_bytes, "big"))
    mask = b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + mask


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [(size, image(size)) for size in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
