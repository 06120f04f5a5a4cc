import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import ulvane
from conftest import phantom, subprocess_env


def image_with_max(top):
    image = phantom(9, 13, seed=top % 97, top=min(top, 60000))
    image[4, 6] = top
    return np.minimum(image, top).astype(np.uint16)


@pytest.mark.parametrize("top", [0, 4095, 4096, 8191, 8192, 65535])
@pytest.mark.parametrize("mode", [0, 1, 2, 5])
@pytest.mark.parametrize("full_scale", [65535, 16383])
def test_window_same_as_c_interface(c_interface, settings_dir, defaults_dir, log_dir, top, mode,
                                    full_scale):
    image = image_with_max(top)
    ulvane.enhance(image, log_dir=log_dir)  # window() keeps the last enhance() log folder
    for config, c_config in (("built-in", defaults_dir), (settings_dir, settings_dir)):
        got = ulvane.window(image, full_scale=full_scale, mode=mode, config=config)
        assert got == c_interface.window(image, full_scale, mode, c_config, log_dir)
        assert all(type(value) is int for value in got)


@pytest.mark.parametrize("mode,top,expected", [
    # The settings select image type 3 (level +11, width -7); modes 1 and 2 fix types 10 and 20.
    (0, 3000, (2047 + 11, 4096 - 7)),
    (7, 5000, (4095 + 11, 8192 - 7)),
    (1, 9000, (32767 + 100, 65536 + 200)),
    (2, 9000, (32767 - 30, 65536 + 40)),
])
def test_window_reads_the_given_settings(settings_dir, mode, top, expected):
    image = image_with_max(top)
    assert ulvane.window(image, full_scale=65535, mode=mode, config=settings_dir) == expected
    full = 4095 if top < 4096 else 8191 if top < 8192 else 65535
    assert ulvane.window(image, full_scale=65535, mode=mode, settings="built-in") == (full // 2, full + 1)


def test_window_reads_any_layout_and_changes_nothing(settings_dir):
    image = image_with_max(9000)
    expected = ulvane.window(image, mode=1, config=settings_dir)
    for array in (np.asfortranarray(image), image.astype(">u2"), np.pad(image, 2)[2:-2:, 2:-2]):
        before = array.copy()
        assert ulvane.window(array, mode=1, config=settings_dir) == expected
        np.testing.assert_array_equal(array, before)


def test_log_file_names_the_library_log(c_interface, log_dir):
    ulvane.enhance(phantom(8, 8), log_dir=log_dir)
    path = ulvane.log_file()
    assert path == c_interface.log_file()
    assert re.fullmatch(r"Ulvane_\d{8}_\d{6}\.log", os.path.basename(path))
    assert os.path.isfile(path)


def test_log_file_in_a_fresh_process(tmp_path):
    """Empty before any call; then the first call's log folder holds it for good."""
    code = (
        "import numpy as np, ulvane\n"
        "print(repr(ulvane.log_file()))\n"
        "image = np.arange(48, dtype=np.uint16).reshape(6, 8) * 900\n"
        "ulvane.window(image)\n"
        "ulvane.enhance(image, log_dir='second')\n"
        "print(ulvane.log_file())\n"
    )
    env_home = tmp_path / "tmp"
    env_home.mkdir()
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                         check=True, env=subprocess_env(TMPDIR=str(env_home))).stdout.splitlines()
    assert out[0] == "''"
    # window() came first, so the log file stays in the default folder.
    assert Path(out[1]).parent == env_home / f"ulvane-{os.getuid()}"
    assert Path(out[1]).is_file()
    assert (tmp_path / "second").is_dir()


def test_package_metadata():
    assert ulvane.__version__.count(".") == 2
    assert os.path.isfile(ulvane.library_path())
    assert not any(name.endswith(".ini") for name in os.listdir(ulvane.settings_folder("built-in")))
    # The bundled settings are copies of the source tree's, made by the build.
    source = Path(__file__).resolve().parents[2] / "config"
    for name in ("panoramic", "cephalometric"):
        bundled = Path(ulvane.settings_folder(name))
        assert sorted(p.name for p in bundled.iterdir()) == sorted(p.name for p in (source / name).iterdir())
        for path in bundled.iterdir():
            assert path.read_bytes() == (source / name / path.name).read_bytes()
