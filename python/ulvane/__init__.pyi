# Type stubs of the public API; the documentation is in the docstrings of __init__.py.
import os
from typing import Any, Callable, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

StrPath = Union[str, os.PathLike[str]]
Mode = Union[int, str]

__version__: str
DEFAULT_MAX_PIXELS: int

class ImageError(RuntimeError): ...

class Radiograph(NamedTuple):
    pixels: npt.NDArray[np.uint16]
    bits: int
    photometric: str

class InputRule(NamedTuple):
    samples: npt.NDArray[np.uint16]
    report: str

class FileResult(NamedTuple):
    source: str
    outputs: Tuple[str, ...]
    width: int
    height: int
    window: Tuple[int, int]
    report: str

class Failure(NamedTuple):
    source: str
    reason: str

class Skipped(NamedTuple):
    source: str
    reason: str

class BatchSummary(NamedTuple):
    done: List[FileResult]
    failed: List[Failure]
    skipped: List[Skipped]

def enhance(
    image: npt.NDArray[np.uint16],
    mode: Mode = 0,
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
) -> npt.NDArray[np.uint16]: ...
def window(
    image: npt.NDArray[np.uint16],
    full_scale: int = 65535,
    mode: Mode = 0,
    settings: Optional[StrPath] = None,
    *,
    config: Optional[StrPath] = None,
) -> Tuple[int, int]: ...
def input_rule(
    image: npt.NDArray[np.uint16],
    mode: Mode = 0,
    *,
    bits: Optional[int] = None,
    photometric: Optional[str] = None,
) -> InputRule: ...
def enhance_file(
    source: StrPath,
    destination: Union[StrPath, Sequence[StrPath]],
    mode: Mode = 0,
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
    max_pixels: int = 268435456,
) -> FileResult: ...
def read(
    path: StrPath, *, size: Optional[Tuple[int, int]] = None, max_pixels: int = 268435456
) -> Radiograph: ...
def write(
    path: StrPath,
    image: npt.NDArray[np.uint16],
    *,
    bits: Optional[int] = None,
    photometric: Optional[str] = None,
) -> None: ...
def sample(name: str) -> Radiograph: ...
def batch(
    sources: Union[StrPath, Iterable[StrPath]],
    out_dir: StrPath,
    mode: Mode = 0,
    settings: Optional[StrPath] = None,
    *,
    client: Any = None,
    workers: Optional[int] = None,
    format: Optional[str] = None,
    previews: Optional[StrPath] = None,
    size: Optional[Tuple[int, int]] = None,
    bits: Optional[int] = None,
    photometric: Optional[str] = None,
    adapt: bool = True,
    full_scale: int = 65535,
    log_dir: Optional[StrPath] = None,
    progress: Optional[bool] = None,
    on_result: Optional[Callable[[Union[FileResult, Failure]], None]] = None,
    config: Optional[StrPath] = None,
) -> BatchSummary: ...
def settings_folder(settings: Optional[StrPath] = None, mode: Mode = 0) -> str: ...
def log_file() -> str: ...
def default_log_dir() -> str: ...
def library_path() -> str: ...
