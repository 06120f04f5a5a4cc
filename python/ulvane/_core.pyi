# Type stubs of the compiled extension; the public API is in ulvane/__init__.py.
from typing import Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
DEFAULT_MAX_PIXELS: int

class ImageError(RuntimeError): ...

def enhance(
    image: npt.NDArray[np.uint16],
    mode: int,
    config_folder: bytes,
    log_folder: bytes,
    dump_folder: bytes,
    reference: int,
    source_name: bytes,
    bits: int,
    photometric: str,
    adapt: bool,
) -> Tuple[npt.NDArray[np.uint16], str]: ...
def input_rule(
    image: npt.NDArray[np.uint16],
    mode: int,
    bits: int,
    photometric: str,
) -> Tuple[npt.NDArray[np.uint16], str]: ...
def window(
    image: npt.NDArray[np.uint16],
    full_scale: int,
    mode: int,
    config_folder: bytes,
    log_folder: bytes,
) -> Tuple[int, int]: ...
def enhance_file(
    source: bytes,
    outputs: List[bytes],
    preview: bytes,
    preview_with_input: bool,
    width: int,
    height: int,
    bits: int,
    photometric: str,
    adapt: bool,
    mode: int,
    reference: int,
    full_scale: int,
    config_folder: bytes,
    log_folder: bytes,
    dump_folder: bytes,
    refuse_own_input: bool,
    max_pixels: int,
) -> Dict[str, Union[int, str]]: ...
def read_image(path: bytes, width: int, height: int, max_pixels: int) -> Tuple[npt.NDArray[np.uint16], int, str, str]: ...
def write_image(path: bytes, image: npt.NDArray[np.uint16], bits: int, photometric: str) -> None: ...
def detect_format(path: bytes) -> Optional[str]: ...
def batch_output_path(input: bytes, folder: bytes, format: str) -> bytes: ...
def log_file() -> bytes: ...
def library_path() -> bytes: ...
