#!/usr/bin/env python3
"""Draws the editor's logo mark (56 x 56 RGBA PNG) and writes it as LogoMark.cpp.

The mark: an orange rounded square with a dark hook ("J") and a level bar.
Run from this folder: python3 make_logo_mark.py > LogoMark.cpp
"""
import math
import struct
import zlib

SIZE = 56
SUB = 4  # supersampling per axis
ORANGE = (255, 140, 0)
DARK = (18, 18, 26)


def in_rounded_square(x, y, r=10.0):
    cx = min(max(x, r), SIZE - r)
    cy = min(max(y, r), SIZE - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_hook(x, y):
    # Vertical stem of the J.
    if 30 <= x <= 38 and 10 <= y <= 34:
        return True
    # Bottom arc: ring around (25, 34) between radii 5 and 13, lower half.
    d = math.hypot(x - 25, y - 34)
    if y >= 34 and 5 <= d <= 13:
        return True
    return False


def in_bar(x, y):
    return 42 <= x <= 47 and 18 <= y <= 46


def pixel(x, y):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SUB):
        for sx in range(SUB):
            px = x + (sx + 0.5) / SUB
            py = y + (sy + 0.5) / SUB
            if not in_rounded_square(px, py):
                continue
            c = DARK if (in_hook(px, py) or in_bar(px, py)) else ORANGE
            acc[0] += c[0]
            acc[1] += c[1]
            acc[2] += c[2]
            acc[3] += 1.0
    n = SUB * SUB
    a = acc[3] / n
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return (round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255))


def png():
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw.extend(pixel(x, y))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    data = png()
    print("// The editor's logo mark, a 56 x 56 PNG drawn by make_logo_mark.py (generated file).")
    print('#include "singleband/editor/LogoMark.h"')
    print()
    print("namespace joxui {")
    print()
    print("const unsigned char kLogoMarkPng[] = {")
    for i in range(0, len(data), 16):
        print("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    print("};")
    print("const unsigned kLogoMarkPngSize = sizeof(kLogoMarkPng);")
    print()
    print("} // namespace joxui")


if __name__ == "__main__":
    main()
