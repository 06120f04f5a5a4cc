#!/usr/bin/python3
"""Writes the input files of the command-line tests into the folder given as argument.

Every image is made here with independent writers (numpy, Pillow, pydicom, gdcmconv), never
with the tool under test: small panoramic-like phantoms of 13 to 16 bits, DICOM in several
transfer syntaxes and orientations, and files the tool must refuse. Damaged files found by
fuzzing are kept as they were found in tests/tools/data/ and copied.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
import pydicom
from PIL import Image
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import (ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                         SecondaryCaptureImageStorage, generate_uid)

WIDTH, HEIGHT = 96, 64


def phantom(bits, seed=11):
    """Raw detector values (high = exposure): bright background, a darker jaw band, teeth
    with canals, fine texture and noise; the same shapes as tests/support/phantom.h."""
    top = 2 ** bits - 1
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    v = (y / HEIGHT - 0.5) / 0.5
    u = (x / WIDTH - 0.5) / 0.5
    arch = 0.15 * u * u
    jaw = np.exp(-((v - arch) / 0.45) ** 2) * (1.0 - 0.3 * u * u)
    pitch = WIDTH / 8.0
    phase = np.fmod(x + pitch * 4.0, pitch) / pitch
    tooth = np.exp(-((phase - 0.5) / 0.28) ** 2)
    band = (np.abs(v - arch) < 0.32).astype(np.float64)
    canal = np.exp(-((phase - 0.5) / 0.03) ** 2)
    texture = 0.02 * np.sin(x * 0.7 + y * 0.3) * np.sin(y * 0.9 - x * 0.2)
    attenuation = 0.45 * jaw + band * (0.35 * tooth - 0.12 * canal * tooth) + texture * jaw
    value = top * (0.92 - attenuation) + rng.normal(0.0, top * 0.004, (HEIGHT, WIDTH))
    return np.clip(value, 0, top).astype(np.uint16)


def write_pgm(path, samples, maxval):
    with open(path, "wb") as handle:
        handle.write(f"P5\n# made by make_fixtures.py\n{samples.shape[1]} {samples.shape[0]}\n{maxval}\n".encode())
        handle.write(samples.astype(">u2").tobytes())


def dicom(path, samples, bits, photometric, syntax=ExplicitVRLittleEndian, **extra):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = SecondaryCaptureImageStorage
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Phantom^Panoramic"
    ds.PatientID = "PH-0001"
    ds.PatientBirthDate = "19800101"
    ds.PatientSex = "O"
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.8.498.1"
    ds.StudyID = "S1"
    ds.StudyDate = "20240102"
    ds.StudyDescription = "Synthetic panoramic"
    ds.AccessionNumber = "ACC1"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.2"
    ds.SeriesNumber = 7
    ds.SeriesDescription = "Phantom series"
    ds.Modality = "PX"
    ds.ImageType = ["ORIGINAL", "PRIMARY"]
    ds.ConversionType = "WSD"
    ds.InstanceNumber = 3
    ds.Rows, ds.Columns = samples.shape[0], samples.shape[-1]
    ds.SamplesPerPixel = samples.shape[2] if samples.ndim == 3 else 1
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated = 16 if samples.dtype == np.uint16 else 8
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ds.WindowCenter = 100
    ds.WindowWidth = 200
    if ds.SamplesPerPixel == 3:
        ds.PlanarConfiguration = 0
    for key, value in extra.items():
        setattr(ds, key, value)
    big = syntax == ExplicitVRBigEndian
    ds.is_little_endian = not big
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.PixelData = samples.astype(samples.dtype.newbyteorder(">" if big else "<")).tobytes()
    ds.save_as(path, write_like_original=False)


def write_claiming_png(path, width, height):
    """A 16-bit grey PNG of about 4 KB whose header declares width x height samples."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as handle:
        handle.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(bytes(4 << 20), 9)) + chunk(b"IEND", b""))


def write_claiming_tiff(path, width, height, compression):
    """A little-endian 16-bit grey TIFF of about 1 KB: one strip of 900 bytes declared to
    hold width x height samples."""
    strip = bytes(900)
    tags = [(256, 4, width), (257, 4, height), (258, 3, 16), (259, 3, compression), (262, 3, 1),
            (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    ifd = struct.pack("<H", len(tags)) + b"".join(
        struct.pack("<HHII", tag, kind, 1, value) for tag, kind, value in tags) + struct.pack("<I", 0)
    with open(path, "wb") as handle:
        handle.write(b"II*\x00" + struct.pack("<I", 8 + len(strip)) + strip + ifd)


def write_claiming_files(out):
    """Small files that declare images far larger than their data: above the pixel limit
    (huge_*), and below it but beyond what their data can hold (large_*)."""
    for prefix, png_side, side in (("huge", 46000, 40000), ("large", 16000, 16000)):
        write_claiming_png(os.path.join(out, f"{prefix}.png"), png_side, png_side)
        width = height = side
        write_claiming_tiff(os.path.join(out, f"{prefix}.tif"), width, height, 1)
        write_claiming_tiff(os.path.join(out, f"{prefix}_deflate.tif"), width, height, 8)
        with open(os.path.join(out, f"{prefix}.pgm"), "wb") as handle:
            handle.write(f"P5\n{width} {height}\n65535\n".encode() + bytes(1000))
        # DICOM Rows and Columns hold at most 65535; the pixel data holds 1 KB.
        dicom(os.path.join(out, f"{prefix}.dcm"), np.zeros((16, 32), np.uint16), 16, "MONOCHROME2",
              Rows=height, Columns=width)
    with open(os.path.join(out, "small.raw"), "wb") as handle:
        handle.write(bytes(1024))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p16, p14, p12, p10 = phantom(16), phantom(14), phantom(12), phantom(10)

    p16.astype("<u2").tofile(os.path.join(out, "phantom16.raw"))
    p14.astype("<u2").tofile(os.path.join(out, "phantom14.raw"))
    # Tall enough (6 MB of PNG rows) for a PNG writer to deflate it in several pieces.
    np.tile(p14, (511, 1))[:32650].astype("<u2").tofile(os.path.join(out, "tall14.raw"))
    write_pgm(os.path.join(out, "phantom14.pgm"), p14, 2 ** 14 - 1)
    Image.fromarray(p16).save(os.path.join(out, "phantom16.png"))
    Image.fromarray(p16).save(os.path.join(out, "phantom16.tif"))
    # 8-bit and colour images, which the tool refuses.
    Image.fromarray((p16 >> 8).astype(np.uint8)).save(os.path.join(out, "grey8.png"))
    Image.fromarray(np.dstack([(p16 >> 8).astype(np.uint8)] * 3)).save(os.path.join(out, "colour.png"))
    Image.fromarray(np.dstack([(p16 >> 8).astype(np.uint8)] * 3)).save(os.path.join(out, "colour.tif"))
    write_pgm(os.path.join(out, "grey8.pgm"), (p16 >> 8).astype(np.uint8).astype(np.uint16), 255)
    with open(os.path.join(out, "truncated.png"), "wb") as handle:
        handle.write(open(os.path.join(out, "phantom16.png"), "rb").read()[:200])
    with open(os.path.join(out, "notes.txt"), "w") as handle:
        handle.write("not an image\n")

    # DICOM: both orientations, 10 to 16 bits stored, the uncompressed syntaxes.
    dicom(os.path.join(out, "mono1_12bit_implicit.dcm"), (2 ** 12 - 1) - p12, 12, "MONOCHROME1",
          ImplicitVRLittleEndian)
    dicom(os.path.join(out, "mono2_10bit.dcm"), p10, 10, "MONOCHROME2")
    dicom(os.path.join(out, "mono2_16bit_bigendian.dcm"), p16, 16, "MONOCHROME2", ExplicitVRBigEndian)
    # Pixel spacing, and an element after the pixel data (trailing padding).
    trailing = pydicom.dcmread(os.path.join(out, "mono2_10bit.dcm"))
    trailing.PixelSpacing = [0.125, 0.25]
    trailing.add_new((0xFFFC, 0xFFFC), "OB", bytes(8))
    trailing.save_as(os.path.join(out, "mono2_10bit_trailing.dcm"))
    # Lossless compressed copies, made by GDCM's own converter.
    source = os.path.join(out, "mono2_10bit.dcm")
    for flag, name in (("--jpegls", "jpegls"), ("--jpeg", "jpeg_lossless"), ("--j2k", "j2k"), ("--rle", "rle")):
        subprocess.run(["gdcmconv", flag, source, os.path.join(out, f"mono2_10bit_{name}.dcm")], check=True)
    # Refused DICOM: 8-bit, colour, and a video syntax that GDCM cannot decode.
    dicom(os.path.join(out, "grey8.dcm"), (p16 >> 8).astype(np.uint8), 8, "MONOCHROME2")
    dicom(os.path.join(out, "rgb.dcm"), np.dstack([(p16 >> 8).astype(np.uint8)] * 3), 8, "RGB")
    mpeg = pydicom.dcmread(source)
    mpeg.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.100"  # MPEG2 Main Profile
    mpeg.PixelData = pydicom.encaps.encapsulate([b"\x00\x00\x01\xb3" + bytes(60)])
    mpeg["PixelData"].is_undefined_length = True
    mpeg["PixelData"].VR = "OB"
    mpeg.is_implicit_VR, mpeg.is_little_endian = False, True
    mpeg.save_as(os.path.join(out, "mpeg2.dcm"), write_like_original=False)
    # A damaged DICOM whose pixel data declares nearly 4 GiB in a file of a few kilobytes.
    damaged = bytearray(open(source, "rb").read())
    header = damaged.rindex(b"\xe0\x7f\x10\x00OW\x00\x00")
    damaged[header + 8:header + 12] = (0xFFFFFFF0).to_bytes(4, "little")
    with open(os.path.join(out, "huge_length.dcm"), "wb") as handle:
        handle.write(damaged)
    # Files kept as found by fuzzing: a JPEG lossless stream whose damaged header trips an
    # assertion inside GDCM's decoder.
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
    shutil.copyfile(os.path.join(data, "damaged_jpeg.dcm"), os.path.join(out, "damaged_jpeg.dcm"))
    write_claiming_files(out)
    # The expected samples of the DICOM fixtures, for round-trip checks.
    p10.astype("<u2").tofile(os.path.join(out, "mono2_10bit.expected.raw"))


if __name__ == "__main__":
    main()
