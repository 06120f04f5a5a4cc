# Type stubs of the compiled extension; the public API is in ulvane/__init__.py.
from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

__version__: str

def enhance(
    work: npt.NDArray[np.uint16],
    mode: int,
    config_folder: bytes,
    log_folder: bytes,
    dump_folder: Optional[bytes],
    reference: int,
    source_name: bytes,
) -> npt.NDArray[np.uint16]: ...
def window(
    image: npt.NDArray[np.uint16],
    full_scale: int,
    mode: int,
    config_folder: bytes,
    log_folder: bytes,
) -> Tuple[int, int]: ...
def log_file() -> bytes: ...
def library_path() -> bytes: ...
