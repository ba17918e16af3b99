#!/usr/bin/python3
"""Draws the application icon (512 x 512 RGBA PNG): a rounded tile with a bold Z."""
import struct
import sys
import zlib

N = 512
R = 96  # corner radius


def inside_rounded(x, y):
    cx = min(max(x, R), N - 1 - R)
    cy = min(max(y, R), N - 1 - R)
    return (x - cx) ** 2 + (y - cy) ** 2 <= R * R


def in_z(x, y):
    top = 120 <= y < 184 and 128 <= x < 384
    bottom = 328 <= y < 392 and 128 <= x < 384
    # diagonal band from the top bar's right end to the bottom bar's left end
    t = (y - 184) / (328 - 184)
    centre = 384 - t * (384 - 128)
    diagonal = 184 <= y < 328 and abs(x - centre) < 44 and 128 <= x < 384
    return top or bottom or diagonal


rows = bytearray()
for y in range(N):
    rows.append(0)
    for x in range(N):
        if not inside_rounded(x, y):
            rows += b"\0\0\0\0"
        elif in_z(x, y):
            rows += bytes((250, 250, 252, 255))
        else:
            k = (x + y) / (2 * N)
            rows += bytes((int(40 + 30 * k), int(90 + 60 * k), int(220 - 40 * k), 255))


def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[1] if len(sys.argv) > 1 else "config/icon.png", "wb").write(png)
