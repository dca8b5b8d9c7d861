#!/usr/bin/python3
"""Encodes the desktop image that png_bench writes (png_bench_desktop.rgb) as a PNG with zlib
level 6 and no row filter, plus base64, and prints the time and sizes, for comparison with
png_bench. Usage: png_reference.py BUILD_DIR"""
import base64
import struct
import sys
import time
import zlib

WIDTH, HEIGHT = 1920, 1080


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode(rgb):
    stride = WIDTH * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(HEIGHT))
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
            + chunk(b"IEND", b""))


def main():
    with open(sys.argv[1] + "/png_bench_desktop.rgb", "rb") as f:
        rgb = f.read()
    runs = 10
    start = time.perf_counter()
    for _ in range(runs):
        png = encode(rgb)
        text = base64.b64encode(png)
    elapsed = (time.perf_counter() - start) / runs
    print(f"python zlib-6 no-filter: {elapsed * 1000:.1f} ms  png_bytes={len(png)} "
          f"base64_bytes={len(text)}")


if __name__ == "__main__":
    main()
