#!/usr/bin/env python3
"""Writes a deterministic 16-bit little-endian phantom: a bright background, a darker arch
with tooth-like bumps, soft tissue, fine texture and noise. Usage: make_phantom.py OUT W H"""
import math
import random
import struct
import sys

out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240131)
samples = []
for y in range(height):
    v = y / (height - 1)
    for x in range(width):
        u = x / (width - 1)
        value = 52000.0 - 9000.0 * v                       # background, brighter at the top
        arch = abs((v - 0.62) - 0.9 * (u - 0.5) ** 2)      # the jaw: a parabola
        if arch < 0.16:
            value -= 30000.0 * (1.0 - arch / 0.16)
            tooth = 0.5 + 0.5 * math.cos(2 * math.pi * u * 14)
            value -= 9000.0 * tooth * max(0.0, 1.0 - arch / 0.08)
        tissue = math.exp(-(((u - 0.5) / 0.45) ** 2 + ((v - 0.55) / 0.5) ** 2))
        value -= 6000.0 * tissue
        value += 400.0 * math.sin(x * 0.9) * math.sin(y * 0.7)  # fine texture
        value += rng.gauss(0.0, 350.0)
        samples.append(min(65535, max(0, int(value))))
with open(out, "wb") as f:
    f.write(struct.pack("<%dH" % len(samples), *samples))
