"""Enhancement of 16-bit dental X-ray images on numpy arrays.

Calls libUlvane through its C interface: the same settings files give the same results as a
host program that calls ``ImageEnhancement`` and ``AutoWindowing`` itself.

Example::

    import numpy as np
    import ulvane

    raw = np.fromfile("pano.raw", "<u2").reshape(2550, 4624)
    out = ulvane.enhance(raw, mode=0, config="/etc/ulvane/panoramic", log_dir="/tmp/ulvane-log")
    level, width = ulvane.window(out, full_scale=65535, mode=0, config="/etc/ulvane/panoramic")
    print(out.dtype, out.shape, level, width, ulvane.log_file())

Threads: the library keeps one global processing record and runs one image at a time. Every
call of this module takes one process-wide lock around its library calls, so calls from
several threads are safe and run one after the other. The lock is taken with the GIL
released and the GIL stays released while an image is processed, so other Python threads keep
running meanwhile. (A host that calls libUlvane by other means in the same process, for
example through ctypes, must not overlap with this module's calls.)

Folders: ``config`` is the folder holding "Ulvane.ini", "Dovrik.ini" and
"SelectImageType.ini"; ``None`` means no settings files, so every value takes its built-in
default. ``log_dir`` receives the log file and the "Txt_" tables; ``None`` means
``default_log_dir()``. The log file is opened by the first call of the process and stays the
same file afterwards, as with any host. ``dump_dir`` receives the diagnostic dumps when the
settings ask for them; ``None`` means the "Tmp/" folder under the log folder. Every
enhance() call passes its own folders to the library, so one call's folders never carry over
to the next; window() has no log_dir and keeps the log folder of the last enhance() call.
"""

from __future__ import annotations

import operator
import os
import tempfile
import threading
from typing import Optional, Tuple, Union

import numpy as np

from . import _core

__all__ = ["enhance", "window", "log_file", "default_log_dir", "library_path", "__version__"]
__version__: str = _core.__version__

StrPath = Union[str, "os.PathLike[str]"]

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1

# A folder without settings files: the library then uses every built-in default.
_DEFAULTS_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "default_config")

# Only the most recent call's log folder is remembered, so that window() keeps the library's
# log folder where enhance() last put it.
_state_lock = threading.Lock()
_last_log_dir: Optional[str] = None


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
    return image


def _config_folder(config: Optional[StrPath]) -> bytes:
    if config is None:
        return os.fsencode(_DEFAULTS_FOLDER)
    path = os.path.abspath(os.fspath(config))
    # The library would silently fall back to another folder; a wrong path is a caller's error.
    if not os.path.exists(path):
        raise FileNotFoundError(2, "configuration folder not found", path)
    if not os.path.isdir(path):
        raise NotADirectoryError(20, "configuration folder is not a folder", path)
    return os.fsencode(path)


def _output_folder(folder: StrPath, what: str) -> str:
    path = os.path.abspath(os.fspath(folder))
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as error:
        raise OSError(error.errno, f"cannot create the {what} folder: {error.strerror}", path) from None
    if not os.path.isdir(path):
        raise NotADirectoryError(20, f"{what} folder is not a folder", path)
    return path


def enhance(
    image: np.ndarray,
    mode: int = 0,
    config: Optional[StrPath] = None,
    log_dir: Optional[StrPath] = None,
    dump_dir: Optional[StrPath] = None,
    reference: int = 0,
    source_name: Optional[str] = None,
) -> np.ndarray:
    """Enhances one image and returns the result as a new uint16 array of the same shape.

    image:       2-D numpy array of dtype uint16 (height, width), in any memory order. It is
                 never changed: the library works on a private copy (mode 0 pre-corrects its
                 input in place).
    mode:        0 panoramic ("Ulvane.ini"); 1 cephalometric type 10; 2 cephalometric type 20;
                 any other value cephalometric ("Dovrik.ini") with the type from
                 "SelectImageType.ini".
    config:      settings folder; None for the built-in defaults. A missing folder raises
                 FileNotFoundError.
    log_dir:     log folder, created if missing; None for default_log_dir().
    dump_dir:    folder for diagnostic dumps, created if missing; the ".raw" files already in
                 it are deleted. None for "Tmp/" under the log folder.
    reference:   passed on as the reference value; it does not change the result.
    source_name: the name written into the log for this image ("EMPTY" when None).

    Raises TypeError for a non-array or a dtype other than uint16, ValueError for an array that
    is not 2-D or is empty, FileNotFoundError for a missing config folder and RuntimeError when
    the library returns no image (see log_file()).

    The returned array owns the library's result buffer and frees it with free() when it is
    garbage-collected.

    >>> import numpy as np, ulvane
    >>> out = ulvane.enhance(np.full((4, 6), 30000, np.uint16))
    >>> out.dtype, out.shape
    (dtype('uint16'), (4, 6))
    """
    global _last_log_dir
    _checked_image(image)
    mode = _c_int("mode", mode)
    reference = _c_int("reference", reference)
    config_folder = _config_folder(config)
    log_folder = _output_folder(default_log_dir() if log_dir is None else log_dir, "log")
    dump_folder = None if dump_dir is None else os.fsencode(_output_folder(dump_dir, "dump"))
    name = b"" if source_name is None else os.fsencode(source_name)
    with _state_lock:
        _last_log_dir = log_folder
    # A private, C-ordered, native-endian copy: the one buffer the library may change.
    work = np.array(image, dtype=np.uint16, order="C", copy=True)
    return _core.enhance(work, mode, config_folder, os.fsencode(log_folder), dump_folder,
                         reference, name)


def window(
    image: np.ndarray,
    full_scale: int = 65535,
    mode: int = 0,
    config: Optional[StrPath] = None,
) -> Tuple[int, int]:
    """Proposes a display window (level, width) for an image.

    The full scale is 4095 when the largest sample is below 4096, 8191 when it is below 8192,
    and ``full_scale`` otherwise; the level is full scale // 2 and the width full scale + 1,
    then "LEVEL_OFFSET" and "WIDTH_OFFSET" of the image type's section of
    "SelectImageType.ini" in ``config`` are added. The image is only read. The log folder is
    the one of the last enhance() call, or default_log_dir(). Raises as enhance() does.

    >>> import numpy as np, ulvane
    >>> ulvane.window(np.full((4, 6), 3000, np.uint16))
    (2047, 4096)
    """
    image = _checked_image(image)
    full_scale = _c_int("full_scale", full_scale)
    mode = _c_int("mode", mode)
    config_folder = _config_folder(config)
    with _state_lock:
        log_dir = _last_log_dir
    log_folder = _output_folder(default_log_dir() if log_dir is None else log_dir, "log")
    # Only a copy when the memory order or byte order needs one; the library only reads.
    pixels = np.ascontiguousarray(image, dtype=np.uint16)
    return _core.window(pixels, full_scale, mode, config_folder, os.fsencode(log_folder))


def log_file() -> str:
    """The path of the library's log file; "" until the first enhance() or window() call.

    >>> import ulvane
    >>> path = ulvane.log_file()   # e.g. "/tmp/ulvane-1000/Ulvane_20240501_101500.log"
    """
    return os.fsdecode(_core.log_file())


def library_path() -> str:
    """The path of the libUlvane shared library this module calls."""
    return os.fsdecode(_core.library_path())
