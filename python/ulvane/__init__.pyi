# Type stubs of the public API; the documentation is in the docstrings of __init__.py.
import os
from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

StrPath = Union[str, os.PathLike[str]]

__version__: str

def enhance(
    image: npt.NDArray[np.uint16],
    mode: int = 0,
    config: Optional[StrPath] = None,
    log_dir: Optional[StrPath] = None,
    dump_dir: Optional[StrPath] = None,
    reference: int = 0,
    source_name: Optional[str] = None,
) -> npt.NDArray[np.uint16]: ...
def window(
    image: npt.NDArray[np.uint16],
    full_scale: int = 65535,
    mode: int = 0,
    config: Optional[StrPath] = None,
) -> Tuple[int, int]: ...
def log_file() -> str: ...
def default_log_dir() -> str: ...
def library_path() -> str: ...
