"""python3 -m ulvane INPUT.raw --size WxH -o OUT.png: enhance one headerless 16-bit image.

INPUT is row-major little-endian uint16 without header. OUT is a 16-bit grey PNG, or raw
little-endian uint16 when its name ends in ".raw". Prints the proposed window and the log file.
"""

from __future__ import annotations

import argparse
import os
import struct
import sys
import zlib
from typing import List, Optional, Tuple

import numpy as np

import ulvane


def _size(text: str) -> Tuple[int, int]:
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, got {text!r}") from None
    if width <= 0 or height <= 0:
        raise argparse.ArgumentTypeError(f"width and height must be positive, got {text!r}")
    return width, height


def write_png16(path: str, image: np.ndarray) -> None:
    """Writes a 2-D uint16 array as a 16-bit greyscale PNG."""
    height, width = image.shape
    rows = np.zeros((height, 1 + 2 * width), np.uint8)  # filter byte 0 ("none") per row
    rows[:, 1:] = image.astype(">u2").view(np.uint8).reshape(height, 2 * width)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n")
        file.write(chunk(b"IHDR", header))
        file.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)))
        file.write(chunk(b"IEND", b""))


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m ulvane", description=__doc__.splitlines()[0])
    parser.add_argument("input", help="headerless little-endian uint16 image")
    parser.add_argument("--size", type=_size, required=True, metavar="WxH", help="image size")
    parser.add_argument("-o", "--output", required=True, help="output .png (16-bit) or .raw")
    parser.add_argument("--mode", type=int, default=0, help="0 panoramic, 1/2/other cephalometric")
    parser.add_argument("--config", help="settings folder (default: built-in settings)")
    parser.add_argument("--log-dir", help=f"log folder (default: {ulvane.default_log_dir()})")
    parser.add_argument("--dump-dir", help="folder for diagnostic dumps")
    args = parser.parse_args(argv)

    width, height = args.size
    try:
        pixels = np.fromfile(args.input, dtype="<u2")
    except OSError as error:
        parser.error(f"cannot read {args.input}: {error.strerror}")
    if pixels.size != width * height:
        parser.error(f"{args.input} holds {pixels.size} samples, not {width} x {height} = {width * height}")
    image = pixels.reshape(height, width)

    try:
        out = ulvane.enhance(image, mode=args.mode, config=args.config, log_dir=args.log_dir,
                             dump_dir=args.dump_dir, source_name=os.path.basename(args.input))
        level, window_width = ulvane.window(out, mode=args.mode, config=args.config)
        if args.output.lower().endswith(".raw"):
            out.astype("<u2").tofile(args.output)
        else:
            write_png16(args.output, out)
    except (OSError, RuntimeError) as error:
        print(f"ulvane: {error}", file=sys.stderr)
        return 1
    print(f"{args.output}: {width} x {height}, window level {level} width {window_width}")
    print(f"log: {ulvane.log_file()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
