"""Enhancement of 16-bit dental X-ray images, on numpy arrays and on image files.

Calls libUlvane through the same code as the ``ulvane`` command-line tool: the same readers and
writers, the same input rule, the same bundled settings, so that an array gives what the tool
gives for the same image in a file.

>>> import ulvane
>>> pixels, bits, photometric = ulvane.sample("hip")
>>> pixels.shape, bits, photometric
((2140, 1760), 10, 'MONOCHROME2')
>>> out = ulvane.enhance(pixels[::8, ::8], bits=bits, photometric=photometric)
>>> out.dtype, out.shape, int(out.min()), int(out.max())
(dtype('uint16'), (268, 220), 0, 4094)

Settings: ``settings`` is "panoramic" (the default in mode 0), "cephalometric" (the default in
the other modes), "built-in" (no settings files: every value takes the library's built-in
default, which maps every pixel alike) or the path of a folder holding "Ulvane.ini",
"Dovrik.ini" and "SelectImageType.ini". ``config`` is another name for ``settings``.

The input rule: an array's significant bits are ``bits`` or else those its largest sample needs
(10 to 16); its orientation is ``photometric`` ("MONOCHROME1": high = dark, "MONOCHROME2":
high = bright, the default). The samples are then brought to what the mode expects (see
input_rule()); ``adapt=False`` passes them as stored. The rule applied is logged at INFO on
the "ulvane" logger.

Threads: the library keeps one global processing record and runs one image at a time. Every
call takes one process-wide lock around its library calls, so calls from several threads are
safe and run one after the other; the lock is taken with the GIL released, and reading,
writing and enhancing run without the GIL. (A host that calls libUlvane by other means in the
same process, for example through ctypes, must not overlap with this module's calls.)

Folders: ``log_dir`` receives the log file and the "Txt_" tables; None means
default_log_dir(). The log file is opened by the first call of the process and stays the same
file afterwards, as with any host. ``dump_dir`` receives the diagnostic dumps when the settings
ask for them; None means the "Tmp/" folder under the log folder. window() has no log_dir and
keeps the log folder of the last enhance() call.

Errors: a request that cannot be carried out as given raises ValueError (or TypeError for a
wrong type); an image that cannot be read, enhanced or written raises ImageError, a
RuntimeError, whose message is the tool's.
"""

from __future__ import annotations

import logging
import operator
import os
import tempfile
import threading
from typing import NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from ._batch import BatchSummary, Failure, Skipped, batch

__all__ = [
    "enhance", "window", "input_rule", "enhance_file", "read", "write", "sample", "batch",
    "settings_folder", "log_file", "default_log_dir", "library_path", "ImageError", "Radiograph",
    "InputRule", "FileResult", "BatchSummary", "Failure", "Skipped", "DEFAULT_MAX_PIXELS",
    "__version__",
]
__version__: str = _core.__version__

ImageError = _core.ImageError
# The most samples (width x height) an image file may declare unless max_pixels says otherwise.
DEFAULT_MAX_PIXELS: int = _core.DEFAULT_MAX_PIXELS
ImageError.__doc__ = "An image could not be read, enhanced or written; the message says why."
ImageError.__module__ = __name__

StrPath = Union[str, "os.PathLike[str]"]

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1
_PACKAGE = os.path.dirname(os.path.abspath(__file__))
_SETTINGS_NAMES = ("panoramic", "cephalometric", "built-in")
_MODE_NAMES = {"panoramic": 0, "cephalometric": 1}
_SAMPLES = {"chest": "cr_chest_pa_15bit.png", "hip": "cr_hip_10bit.png"}

_log = logging.getLogger(__name__)

# Only the most recent call's log folder is remembered, so that window() keeps the library's
# log folder where enhance() last put it.
_state_lock = threading.Lock()
_last_log_dir: Optional[str] = None


class Radiograph(NamedTuple):
    """An image as read from a file: its samples, significant bits and orientation."""
    pixels: np.ndarray
    bits: int
    photometric: str


class InputRule(NamedTuple):
    """The samples the library gets for an image, and the rule that made them."""
    samples: np.ndarray
    report: str


class FileResult(NamedTuple):
    """What enhance_file() did: the files written, the size, the proposed window and the rule."""
    source: str
    outputs: Tuple[str, ...]
    width: int
    height: int
    window: Tuple[int, int]
    report: str


def default_log_dir() -> str:
    """The log folder used when ``log_dir`` is None: "ulvane-<uid>" in the temporary folder."""
    return os.path.join(tempfile.gettempdir(), f"ulvane-{os.getuid()}")


def _c_int(name: str, value: object) -> int:
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, got {type(value).__name__}") from None
    if not _INT_MIN <= number <= _INT_MAX:
        raise ValueError(f"{name} must fit in a 32-bit signed int, got {number}")
    return number


def _mode(mode: Union[int, str]) -> int:
    if isinstance(mode, str):
        try:
            return _MODE_NAMES[mode.lower()]
        except KeyError:
            raise ValueError(f"mode {mode!r}: expected 'panoramic', 'cephalometric' or a number") from None
    return _c_int("mode", mode)


def _bits(bits: Optional[int]) -> int:
    if bits is None:
        return 0
    number = _c_int("bits", bits)
    if not 10 <= number <= 16:
        raise ValueError(f"bits must be 10 to 16, got {number}")
    return number


def _photometric(photometric: Optional[str]) -> str:
    if photometric is None:
        return ""
    if not isinstance(photometric, str) or photometric.upper() not in ("MONOCHROME1", "MONOCHROME2"):
        raise ValueError(f"photometric must be 'MONOCHROME1' or 'MONOCHROME2', got {photometric!r}")
    return photometric.upper()


def _checked_image(image: object) -> np.ndarray:
    if not isinstance(image, np.ndarray):
        raise TypeError(f"image must be a numpy.ndarray of dtype uint16, got {type(image).__name__}")
    if image.dtype.kind != "u" or image.dtype.itemsize != 2:
        raise TypeError(f"image must have dtype uint16, got {image.dtype}")
    if image.ndim != 2:
        raise ValueError(f"image must be 2-D (height, width), got shape {image.shape}")
    if image.size == 0:
        raise ValueError(f"image is empty: shape {image.shape}")
    if max(image.shape) > _INT_MAX:
        raise ValueError(f"image is too large for the library: shape {image.shape}")
    # Only a copy when the memory order or byte order needs one; the extension copies anyway.
    return np.ascontiguousarray(image, dtype=np.uint16)


def _chosen_settings(settings: Optional[StrPath], config: Optional[StrPath]) -> Optional[StrPath]:
    if settings is not None and config is not None:
        raise TypeError("give settings= or config= (another name for it), not both")
    return config if settings is None else settings


def settings_folder(settings: Optional[StrPath] = None, mode: Union[int, str] = 0) -> str:
    """The settings folder a call with these ``settings`` and ``mode`` uses.

    A name ("panoramic", "cephalometric", "built-in") gives the package's bundled folder; None
    gives "panoramic" in mode 0 and "cephalometric" otherwise; anything else is a folder, which
    must exist (FileNotFoundError, NotADirectoryError). A folder named like a bundled setting is
    given as a path: "./panoramic" or pathlib.Path("panoramic").

    >>> import os, ulvane
    >>> os.path.basename(ulvane.settings_folder(mode="cephalometric"))
    'cephalometric'
    >>> sorted(os.listdir(ulvane.settings_folder("panoramic")))
    ['Dovrik.ini', 'SelectImageType.ini', 'Ulvane.ini']
    """
    if settings is None:
        settings = "panoramic" if _mode(mode) == 0 else "cephalometric"
    if isinstance(settings, str) and settings in _SETTINGS_NAMES:
        path = os.path.join(_PACKAGE, "settings", settings)
        if not os.path.isdir(path):
            raise FileNotFoundError(2, "the package's bundled settings are missing", path)
        return path
    path = os.path.abspath(os.fsdecode(os.fspath(settings)))
    # The library would silently fall back to another folder; a wrong path is a caller's error.
    if not os.path.exists(path):
        raise FileNotFoundError(2, "configuration folder not found", path)
    if not os.path.isdir(path):
        raise NotADirectoryError(20, "configuration folder is not a folder", path)
    return path


def _output_folder(folder: StrPath, what: str) -> str:
    path = os.path.abspath(os.fsdecode(os.fspath(folder)))
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as error:
        raise OSError(error.errno, f"cannot create the {what} folder: {error.strerror}", path) from None
    if not os.path.isdir(path):
        raise NotADirectoryError(20, f"{what} folder is not a folder", path)
    return path


def _log_folder(log_dir: Optional[StrPath]) -> str:
    global _last_log_dir
    folder = _output_folder(default_log_dir() if log_dir is None else log_dir, "log")
    with _state_lock:
        _last_log_dir = folder
    return folder


def input_rule(
    image: np.ndarray,
    mode: Union[int, str] = 0,
    *,
    bits: Optional[int] = None,
    photometric: Optional[str] = None,
) -> InputRule:
    """The samples enhance() hands to the library for ``image``, and the rule that made them.

    Panoramic (mode 0): the library divides by 8 and inverts, so it wants the full 16-bit range
    with attenuation bright (MONOCHROME2): MONOCHROME1 samples are inverted within their bits,
    then every sample is shifted left by 16 - bits. Cephalometric (any other mode): the library
    works on 13-bit samples with exposure bright (MONOCHROME1): MONOCHROME2 samples are inverted
    within their bits, then shifted left by 13 - bits, or right by bits - 13.

    >>> import numpy as np, ulvane
    >>> rule = ulvane.input_rule(np.array([[0, 700, 1023]], np.uint16), mode="cephalometric")
    >>> rule.samples
    array([[8184, 2584,    0]], dtype=uint16)
    >>> print(rule.report)
    10-bit MONOCHROME2 (depth from the largest sample) (orientation assumed) -> cephalometric input (13-bit, MONOCHROME1): inverted, shifted left 3 bits
    >>> print(ulvane.input_rule(np.array([[0, 700]], np.uint16), bits=12, photometric="MONOCHROME1").report)
    12-bit MONOCHROME1 -> panoramic input (16-bit, MONOCHROME2): inverted, shifted left 4 bits
    """
    pixels = _checked_image(image)
    samples, report = _core.input_rule(pixels, _mode(mode), _bits(bits), _photometric(photometric))
    return InputRule(samples, report)


def enhance(
    image: np.ndarray,
    mode: Union[int, str] = 0,
    settings: Optional[StrPath] = None,
    log_dir: Optional[StrPath] = None,
    dump_dir: Optional[StrPath] = None,
    reference: int = 0,
    source_name: Optional[str] = None,
    *,
    bits: Optional[int] = None,
    photometric: Optional[str] = None,
    adapt: bool = True,
    config: Optional[StrPath] = None,
) -> np.ndarray:
    """Enhances one image and returns the result as a new uint16 array of the same shape.

    image:       2-D numpy array of dtype uint16 (height, width), in any memory order. It is
                 never changed.
    mode:        "panoramic" or 0 ("Ulvane.ini"); "cephalometric" or 1 (image type 10); 2
                 (image type 20); any other number cephalometric ("Dovrik.ini") with the type
                 from "SelectImageType.ini".
    settings:    a bundled name or a folder (see settings_folder()); None for the bundled
                 settings of the mode. ``config`` is another name for it.
    log_dir:     log folder, created if missing; None for default_log_dir().
    dump_dir:    folder for diagnostic dumps, created if missing; the ".raw" files already in
                 it are deleted. None for "Tmp/" under the log folder.
    reference:   passed on as the reference value; it does not change the result.
    source_name: the name written into the log for this image ("EMPTY" when None).
    bits, photometric, adapt: the input rule (see input_rule()); ``adapt=False`` hands the
                 samples to the library as stored.

    The result is MONOCHROME2 (bone bright) in about 0..4095. Raises TypeError for a non-array
    or a dtype other than uint16, ValueError for an array that is not 2-D or is empty or for a
    wrong argument, FileNotFoundError for a missing settings folder, and ImageError when the
    library returns no image (see log_file()).

    >>> import numpy as np, ulvane
    >>> y, x = np.mgrid[0:48, 0:64]
    >>> image = (1200 + 40 * x + 25 * np.sin(y / 3)).astype(np.uint16)   # 12 bits, high = bright
    >>> out = ulvane.enhance(image, bits=12)
    >>> out.shape, int(out.min()), int(out.max())
    ((48, 64), 934, 3887)
    >>> int(ulvane.enhance(image, settings="built-in").std())     # the built-in defaults: flat
    0
    """
    pixels = _checked_image(image)
    mode = _mode(mode)
    reference = _c_int("reference", reference)
    config_folder = settings_folder(_chosen_settings(settings, config), mode)
    log_folder = _log_folder(log_dir)
    dump_folder = "" if dump_dir is None else _output_folder(dump_dir, "dump")
    name = b"" if source_name is None else os.fsencode(source_name)
    out, report = _core.enhance(pixels, mode, os.fsencode(config_folder), os.fsencode(log_folder),
                                os.fsencode(dump_folder), reference, name, _bits(bits),
                                _photometric(photometric), bool(adapt))
    _log.info("%s: %s", source_name or "array", report)
    return out


def window(
    image: np.ndarray,
    full_scale: int = 65535,
    mode: Union[int, str] = 0,
    settings: Optional[StrPath] = None,
    *,
    config: Optional[StrPath] = None,
) -> Tuple[int, int]:
    """Proposes a display window (level, width) for an image.

    The full scale is 4095 when the largest sample is below 4096, 8191 when it is below 8192,
    and ``full_scale`` otherwise; the level is full scale // 2 and the width full scale + 1,
    then "LEVEL_OFFSET" and "WIDTH_OFFSET" of the image type's section of
    "SelectImageType.ini" are added. The image is only read. The log folder is the one of the
    last enhance() call, or default_log_dir(). Raises as enhance() does.

    >>> import numpy as np, ulvane
    >>> ulvane.window(np.full((4, 6), 3000, np.uint16))
    (2047, 4096)
    """
    pixels = _checked_image(image)
    full_scale = _c_int("full_scale", full_scale)
    mode = _mode(mode)
    config_folder = settings_folder(_chosen_settings(settings, config), mode)
    with _state_lock:
        log_dir = _last_log_dir
    log_folder = _output_folder(default_log_dir() if log_dir is None else log_dir, "log")
    return _core.window(pixels, full_scale, mode, os.fsencode(config_folder), os.fsencode(log_folder))


def _paths(destination: Union[StrPath, Sequence[StrPath]]) -> Tuple[str, ...]:
    if isinstance(destination, (str, bytes, os.PathLike)):
        return (os.fsdecode(os.fspath(destination)),)
    outputs = tuple(os.fsdecode(os.fspath(path)) for path in destination)
    if not outputs:
        raise ValueError("no destination given")
    return outputs


def _size(size: Optional[Tuple[int, int]]) -> Tuple[int, int]:
    if size is None:
        return 0, 0
    width, height = (_c_int("size", value) for value in size)
    if width <= 0 or height <= 0:
        raise ValueError(f"size must be (width, height) of positive numbers, got {size!r}")
    return width, height


def enhance_file(
    source: StrPath,
    destination: Union[StrPath, Sequence[StrPath]],
    mode: Union[int, str] = 0,
    settings: Optional[StrPath] = None,
    *,
    size: Optional[Tuple[int, int]] = None,
    bits: Optional[int] = None,
    photometric: Optional[str] = None,
    adapt: bool = True,
    preview: Optional[StrPath] = None,
    preview_alone: bool = False,
    log_dir: Optional[StrPath] = None,
    dump_dir: Optional[StrPath] = None,
    reference: int = 0,
    full_scale: int = 65535,
    config: Optional[StrPath] = None,
    max_pixels: int = DEFAULT_MAX_PIXELS,
) -> FileResult:
    """Enhances an image file as ``ulvane enhance SOURCE -o DESTINATION`` does.

    Reads .raw (headerless little-endian 16-bit; ``size=(width, height)``), PGM, PNG, TIFF and
    DICOM; applies the input rule (``bits`` and ``photometric`` say what the file does not);
    enhances; and writes each destination in the format of its extension, through a temporary
    name in the same folder that is renamed when the file is complete. A DICOM output keeps a
    DICOM input's patient, study and series and is marked as derived from it. ``preview``
    names an 8-bit PNG: the input and the result side by side (``preview_alone``: the result).
    The other arguments are enhance()'s; ``full_scale`` is window()'s. An image that declares
    more than ``max_pixels`` samples, or more than its data can hold, is refused before
    anything is allocated for it.

    Raises ImageError for a file that cannot be read, enhanced or written and ValueError for a
    request that cannot be carried out (an unknown output format, .raw input without a size),
    both with the tool's message.

    >>> import os, tempfile, ulvane
    >>> folder = tempfile.mkdtemp()
    >>> hip = ulvane.sample("hip")
    >>> ulvane.write(os.path.join(folder, "hip.png"), hip.pixels[::8, ::8], bits=hip.bits)
    >>> result = ulvane.enhance_file(os.path.join(folder, "hip.png"), os.path.join(folder, "hip.dcm"))
    >>> result.width, result.height, result.window
    (220, 268, (2047, 4096))
    >>> print(result.report)
    10-bit MONOCHROME2 (orientation assumed) -> panoramic input (16-bit, MONOCHROME2): shifted left 6 bits
    >>> ulvane.enhance_file(os.path.join(folder, "missing.png"), os.path.join(folder, "out.png"))  # doctest: +ELLIPSIS
    Traceback (most recent call last):
    ...
    ulvane.ImageError: '...missing.png': no such file
    """
    return _enhance_file(source, destination, mode, settings, size=size, bits=bits,
                         photometric=photometric, adapt=adapt, preview=preview,
                         preview_alone=preview_alone, log_dir=log_dir, dump_dir=dump_dir,
                         reference=reference, full_scale=full_scale, config=config,
                         max_pixels=max_pixels)


def _max_pixels(value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 < value < 2 ** 64:
        raise ValueError(f"max_pixels must be a positive integer, got {value!r}")
    return value


def _enhance_file(source, destination, mode, settings, *, size, bits, photometric, adapt, preview,
                  preview_alone, log_dir, dump_dir, reference, full_scale, config,
                  refuse_own_input=False, max_pixels=DEFAULT_MAX_PIXELS) -> FileResult:
    mode = _mode(mode)
    outputs = _paths(destination)
    width, height = _size(size)
    config_folder = settings_folder(_chosen_settings(settings, config), mode)
    log_folder = _log_folder(log_dir)
    dump_folder = "" if dump_dir is None else _output_folder(dump_dir, "dump")
    source_path = os.fsdecode(os.fspath(source))
    done = _core.enhance_file(
        os.fsencode(source_path), [os.fsencode(path) for path in outputs],
        b"" if preview is None else os.fsencode(preview), not preview_alone, width, height,
        _bits(bits), _photometric(photometric), bool(adapt), mode, _c_int("reference", reference),
        _c_int("full_scale", full_scale), os.fsencode(config_folder), os.fsencode(log_folder),
        os.fsencode(dump_folder), refuse_own_input, _max_pixels(max_pixels))
    _log.info("%s: %s", source_path, done["report"])
    return FileResult(source_path, outputs, done["width"], done["height"],
                      (done["level"], done["window_width"]), done["report"])


def read(path: StrPath, *, size: Optional[Tuple[int, int]] = None,
         max_pixels: int = DEFAULT_MAX_PIXELS) -> Radiograph:
    """Reads an image file as the tool does (``size=(width, height)`` for headerless .raw).

    An image that declares more than ``max_pixels`` samples (width x height), or more than its
    data can hold, is refused with an ImageError before anything is allocated for it.

    The samples come back as stored, reduced to their significant bits: the depth the file
    states (DICOM Bits Stored, PNG sBIT, PGM maximum value, TIFF MaxSampleValue) or else the one
    its largest sample needs (10 to 16), and the orientation DICOM or TIFF states, else
    MONOCHROME2. Pass them on to enhance() as they are:

    >>> import os, ulvane
    >>> folder = os.path.join(os.path.dirname(ulvane.__file__), "samples")
    >>> pixels, bits, photometric = ulvane.read(os.path.join(folder, "cr_chest_pa_15bit.png"))
    >>> pixels.shape, pixels.dtype, int(pixels.max()) < 2 ** bits, bits, photometric
    ((1955, 1841), dtype('uint16'), True, 15, 'MONOCHROME2')
    """
    width, height = _size(size)
    pixels, bits, photometric, _ = _core.read_image(os.fsencode(path), width, height,
                                                    _max_pixels(max_pixels))
    return Radiograph(pixels, bits, photometric)


def write(path: StrPath, image: np.ndarray, *, bits: Optional[int] = None,
          photometric: Optional[str] = None) -> None:
    """Writes an image file in the format of the path's extension, as ``ulvane convert`` does.

    ``bits`` and ``photometric`` are stored with it (by default: the depth its largest sample
    needs, at least 10, and MONOCHROME2); the file appears under its name only when complete.

    >>> import numpy as np, os, tempfile, ulvane
    >>> path = os.path.join(tempfile.mkdtemp(), "ramp.tif")
    >>> ulvane.write(path, np.arange(12, dtype=np.uint16).reshape(3, 4) * 300, photometric="MONOCHROME1")
    >>> ulvane.read(path)
    Radiograph(pixels=array([[   0,  300,  600,  900],
           [1200, 1500, 1800, 2100],
           [2400, 2700, 3000, 3300]], dtype=uint16), bits=12, photometric='MONOCHROME1')
    """
    pixels = _checked_image(image)
    _core.write_image(os.fsencode(path), pixels, _bits(bits), _photometric(photometric))


def sample(name: str) -> Radiograph:
    """A bundled sample radiograph: "chest" (computed radiography, 15 bits) or "hip" (10 bits).

    Both are real images from NEMA's public DICOM test set (see samples/README.md in the
    package), stored bone bright (MONOCHROME2).

    >>> import ulvane
    >>> pixels, bits, photometric = ulvane.sample("chest")
    >>> pixels.shape, bits, photometric
    ((1955, 1841), 15, 'MONOCHROME2')
    """
    file_name = _SAMPLES.get(name, name if name in _SAMPLES.values() else None)
    if file_name is None:
        raise ValueError(f"no sample {name!r}; the samples are {', '.join(repr(n) for n in _SAMPLES)}")
    return read(os.path.join(_PACKAGE, "samples", file_name))


def log_file() -> str:
    """The path of the library's log file; "" until the first enhance() or window() call.

    >>> import ulvane
    >>> path = ulvane.log_file()   # e.g. "/tmp/ulvane-1000/Ulvane_20240501_101500.log"
    """
    return os.fsdecode(_core.log_file())


def library_path() -> str:
    """The path of the libUlvane shared library this module calls."""
    return os.fsdecode(_core.library_path())
