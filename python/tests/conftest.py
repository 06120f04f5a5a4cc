"""Shared fixtures: synthetic images, settings folders, the C interface called through ctypes
on the very library the extension is bound to (the oracle for arrays), and the `ulvane` tool
with the fixtures of its own tests (the oracle for files)."""

import ctypes
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pydicom
import pytest

import ulvane


def phantom(height, width, seed=1, top=60000):
    """A smooth bright background, a darker band and bright tooth-like columns, plus noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    band = np.exp(-(((y - height / 2) / (0.3 * height)) ** 2))
    teeth = ((np.sin(x * 0.7 + seed) > 0.3) & (np.abs(y - height / 2) < 0.2 * height)).astype(float)
    value = top - 0.45 * top * band - 0.2 * top * teeth + rng.normal(0, 0.01 * top, (height, width))
    return np.clip(value, 0, 65535).astype(np.uint16)


def write_settings(folder, files):
    """files: {file name: {section: {key: value}}} written as INI files into folder."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name, sections in files.items():
        lines = []
        for section, keys in sections.items():
            lines.append(f"[{section}]")
            lines.extend(f"{key}={value}" for key, value in keys.items())
        (folder / name).write_text("\r\n".join(lines) + "\r\n")
    return folder


class CInterface:
    """The seven C functions, called as a ctypes host would. Not locked: tests call it only
    while no module call runs."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.libc = ctypes.CDLL(None)
        u16p = ctypes.POINTER(ctypes.c_ushort)
        self.lib.SetIniNLogPath.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.lib.SetImageSavePath.argtypes = [ctypes.c_char_p]
        self.lib.SetRawImageFilePath.argtypes = [ctypes.c_char_p]
        self.lib.ImageEnhancement.argtypes = [u16p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.lib.ImageEnhancement.restype = u16p
        self.lib.AutoWindowing.argtypes = [u16p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_int), ctypes.c_int, ctypes.c_int]
        self.lib.GetLogFileName.argtypes = [ctypes.c_char_p]
        self.libc.free.argtypes = [ctypes.c_void_p]

    def enhance(self, image, mode, config, log_dir, reference=0):
        work = np.ascontiguousarray(image, dtype=np.uint16).copy()
        height, width = work.shape
        self.lib.SetIniNLogPath(os.fsencode(config), os.fsencode(log_dir))
        self.lib.SetRawImageFilePath(b"")
        pointer = self.lib.ImageEnhancement(work.ctypes.data_as(ctypes.POINTER(ctypes.c_ushort)),
                                            width, height, reference, mode)
        assert pointer, "ImageEnhancement returned NULL"
        try:
            return np.ctypeslib.as_array(pointer, shape=(height, width)).copy()
        finally:
            self.libc.free(ctypes.cast(pointer, ctypes.c_void_p))

    def window(self, image, full_scale, mode, config, log_dir):
        pixels = np.ascontiguousarray(image, dtype=np.uint16)
        level, width = ctypes.c_int(-1), ctypes.c_int(-1)
        self.lib.SetIniNLogPath(os.fsencode(config), os.fsencode(log_dir))
        self.lib.AutoWindowing(pixels.ctypes.data_as(ctypes.POINTER(ctypes.c_ushort)), pixels.shape[1],
                               pixels.shape[0], ctypes.byref(level), ctypes.byref(width), full_scale, mode)
        return level.value, width.value

    def log_file(self):
        buffer = ctypes.create_string_buffer(4097)
        self.lib.GetLogFileName(buffer)
        return os.fsdecode(buffer.value)


@pytest.fixture(scope="session")
def c_interface():
    path = ulvane.library_path()
    assert os.path.basename(path).startswith("libUlvane.so"), path
    return CInterface(path)


@pytest.fixture(scope="session")
def defaults_dir(tmp_path_factory):
    """An empty settings folder: the built-in defaults, as config=None gives."""
    return tmp_path_factory.mktemp("defaults")


@pytest.fixture(scope="session")
def settings_dir(tmp_path_factory):
    """Settings that differ from the defaults where the window proposal reads them."""
    return write_settings(tmp_path_factory.mktemp("settings"), {
        "Ulvane.ini": {"LOG_OPTIONS": {"ULVANE_LEVEL": -1}},
        "SelectImageType.ini": {
            "SELECT IMAGE": {"Select Image Type": 3},
            "IMAGE TYPE3": {"LEVEL_OFFSET": 11, "WIDTH_OFFSET": -7},
            "IMAGE TYPE10": {"LEVEL_OFFSET": 100, "WIDTH_OFFSET": 200},
            "IMAGE TYPE20": {"LEVEL_OFFSET": -30, "WIDTH_OFFSET": 40},
        },
    })


@pytest.fixture
def log_dir(tmp_path):
    return tmp_path / "log"


def subprocess_env(**extra):
    """The environment for a child interpreter that must import this same package."""
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(ulvane.__file__)))
    path = os.pathsep.join(p for p in (package_parent, os.environ.get("PYTHONPATH")) if p)
    return {**os.environ, "PYTHONPATH": path, **extra}


@pytest.fixture(scope="session")
def tool():
    """Runs the `ulvane` tool (ULVANE_TOOL, set by the build when the tool is built)."""
    path = os.environ.get("ULVANE_TOOL")
    if not path:
        pytest.skip("the ulvane tool is not built (ULVANE_TOOL is not set)")

    def run(*args, cwd, check=False):
        done = subprocess.run([path, *map(str, args)], cwd=cwd, capture_output=True, text=True)
        if check:
            assert done.returncode == 0, done.stderr
        return done
    return run


@pytest.fixture(scope="session")
def tool_fixtures(tmp_path_factory):
    """The images of the tool's own tests, written by independent writers: those ctest made
    (ULVANE_CLI_FIXTURES), or made here."""
    made = os.environ.get("ULVANE_CLI_FIXTURES")
    if made and os.path.isfile(os.path.join(made, "phantom16.png")):
        return Path(made)
    folder = tmp_path_factory.mktemp("fixtures")
    script = Path(__file__).resolve().parents[2] / "tests" / "tools" / "make_fixtures.py"
    subprocess.run([sys.executable, str(script), str(folder)], check=True)
    return folder


def tool_message(done):
    """The one-line error of a failed tool run, without its "ulvane: error: " prefix."""
    lines = [line for line in done.stderr.splitlines() if line.startswith("ulvane: error: ")]
    assert len(lines) == 1, done.stderr
    return lines[0][len("ulvane: error: "):]


def tool_report(done):
    """The input rule the tool reported for its one input ("ulvane: INPUT: REPORT")."""
    lines = [line for line in done.stderr.splitlines()
             if line.startswith("ulvane: ") and not line.startswith("ulvane: error")]
    assert len(lines) == 1, done.stderr
    return lines[0].split(": ", 2)[2]


def same_dicom(a, b, source_derived=True):
    """Two enhanced DICOM files agree in every attribute but the new UIDs, dates and times."""
    first, second = pydicom.dcmread(a), pydicom.dcmread(b)
    np.testing.assert_array_equal(first.pixel_array, second.pixel_array)
    keys = {element.keyword for element in first} | {element.keyword for element in second}
    skip = {"SOPInstanceUID"} | {keyword for keyword in keys if keyword.endswith(("Date", "Time"))}
    if not source_derived:  # a secondary capture of its own new study
        skip |= {"StudyInstanceUID", "SeriesInstanceUID"}
    for keyword in sorted(keys - skip):
        assert first.get(keyword) == second.get(keyword), keyword
    assert first.SOPInstanceUID != second.SOPInstanceUID
    assert first.file_meta.MediaStorageSOPInstanceUID == first.SOPInstanceUID
