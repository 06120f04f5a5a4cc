"""python3 -m ulvane: enhance one image, or a whole folder on a Dask cluster.

    python3 -m ulvane INPUT -o OUTPUT [--size WxH]       one image, as `ulvane enhance` does
    python3 -m ulvane batch IN_DIR OUT_DIR [--scheduler ADDRESS] [--workers N]

INPUT and OUTPUT are in any format the tool reads and writes, by extension (.raw, .pgm, .png,
.tif, .dcm); a headerless .raw input needs --size. A batch skips outputs that are complete and
current, so running it again resumes it.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, Optional, Tuple

import ulvane


def _size(text: str) -> Tuple[int, int]:
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, got {text!r}") from None
    if width <= 0 or height <= 0:
        raise argparse.ArgumentTypeError(f"width and height must be positive, got {text!r}")
    return width, height


def _mode(text: str):
    return int(text) if text.lstrip("-").isdigit() else text


def _common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--mode", type=_mode, default=0,
                        help="panoramic (0), cephalometric (1) or a mode number (default 0)")
    parser.add_argument("--settings", "--config", dest="settings",
                        help="panoramic, cephalometric, built-in or a settings folder "
                             "(default: the bundled settings of the mode)")
    parser.add_argument("--size", type=_size, metavar="WxH", help="size of headerless .raw input")
    parser.add_argument("--bits", type=int, help="significant bits of the input (10..16), instead of "
                                                 "what the file says or its largest sample suggests")
    parser.add_argument("--photometric", choices=["monochrome1", "monochrome2"], type=str.lower,
                        help="input orientation, instead of what DICOM or TIFF says "
                             "(default: as the file says, else monochrome2)")
    parser.add_argument("--no-adapt", action="store_true",
                        help="pass the samples to the library as stored, without the input rule")
    parser.add_argument("--full-scale", type=int, default=65535,
                        help="full-scale value of the window proposal for images above 13 bits")
    parser.add_argument("--log-dir", help=f"log folder (default: {ulvane.default_log_dir()})")


def _enhance(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m ulvane",
                                     description="Enhances one image file as `ulvane enhance` does.",
                                     epilog="python3 -m ulvane batch --help: a whole folder.")
    parser.add_argument("input", help="image to enhance")
    parser.add_argument("-o", "--output", required=True, action="append",
                        help="enhanced image to write; repeat for several formats")
    parser.add_argument("--dump-dir", help="folder for diagnostic dumps")
    _common(parser)
    args = parser.parse_args(argv)
    try:
        result = ulvane.enhance_file(
            args.input, args.output, args.mode, args.settings, size=args.size, bits=args.bits,
            photometric=args.photometric, adapt=not args.no_adapt, log_dir=args.log_dir,
            full_scale=args.full_scale, dump_dir=args.dump_dir)
    except ulvane.ImageError as error:
        print(f"ulvane: error: {error}", file=sys.stderr)
        return 1
    except (ValueError, OSError) as error:  # the request: an option, the settings or log folder
        print(f"ulvane: error: {error}", file=sys.stderr)
        return 2
    print(f"ulvane: {args.input}: {result.report}", file=sys.stderr)
    level, width = result.window
    for output in result.outputs:
        print(f"{output}: {result.width} x {result.height}, window level {level} width {width}")
    print(f"log: {ulvane.log_file()}")
    return 0


def _batch(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m ulvane batch",
        description="Enhances every image of a folder, one task per file, on a Dask cluster "
                    "(--scheduler) or in local worker processes (--workers). Outputs that are "
                    "complete and current are skipped, so running it again resumes it.")
    parser.add_argument("input_folder", help="folder of images")
    parser.add_argument("output_folder", help="folder for the results (created if missing)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler, e.g. tcp://10.0.0.5:8786 (default: local workers)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="local worker processes (default: one per core)")
    parser.add_argument("--format", choices=["raw", "pgm", "png", "tif", "tiff", "dcm"],
                        type=str.lower, help="output format (default: as each input)")
    parser.add_argument("--previews", metavar="DIR", help="folder for side-by-side preview PNGs")
    parser.add_argument("-q", "--quiet", action="store_true", help="do not report each file")
    _common(parser)
    args = parser.parse_args(argv)
    terminal = sys.stderr.isatty()
    finished = 0

    def report(outcome) -> None:
        nonlocal finished
        finished += 1
        if isinstance(outcome, ulvane.FileResult):
            if not terminal and not args.quiet:
                level, width = outcome.window
                print(f"[{finished}] {outcome.source} -> {outcome.outputs[0]} "
                      f"(window level {level} width {width})", file=sys.stderr)
        else:
            if terminal:
                sys.stderr.write("\r\033[K")
            print(f"ulvane: error: {outcome.reason}", file=sys.stderr)

    try:
        summary = ulvane.batch(
            args.input_folder, args.output_folder, args.mode, args.settings, client=args.scheduler,
            workers=args.workers, format=args.format, previews=args.previews, size=args.size,
            bits=args.bits, photometric=args.photometric, adapt=not args.no_adapt,
            full_scale=args.full_scale, log_dir=args.log_dir, on_result=report)
    except (ValueError, FileNotFoundError, NotADirectoryError, RuntimeError) as error:
        print(f"ulvane: error: {error}", file=sys.stderr)
        return 2
    print(f"{summary} in {args.input_folder}")
    return 1 if summary.failed else 0


def main(argv: Optional[List[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["batch"]:
        return _batch(argv[1:])
    return _enhance(argv)


if __name__ == "__main__":
    sys.exit(main())
