import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import ulvane
from conftest import phantom, subprocess_env

MODES = [0, 1, 2, 3, -4]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("shape", [(37, 53), (8, 91), (64, 48)])
@pytest.mark.parametrize("use_settings", [False, True], ids=["built-in", "settings"])
def test_same_result_as_c_interface(c_interface, defaults_dir, settings_dir, log_dir, mode, shape,
                                    use_settings):
    """Without the input rule the samples reach the library as they are."""
    image = phantom(*shape, seed=shape[0] + mode)
    settings = settings_dir if use_settings else "built-in"
    out = ulvane.enhance(image, mode=mode, settings=settings, log_dir=log_dir, reference=123, adapt=False)
    expected = c_interface.enhance(image, mode, settings_dir if use_settings else defaults_dir, log_dir)
    assert out.dtype == np.uint16 and out.shape == image.shape
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize("mode,name", [(0, "panoramic"), (1, "cephalometric"), (2, "cephalometric"),
                                       ("cephalometric", "cephalometric"), ("PANORAMIC", "panoramic")])
def test_default_settings_are_the_bundled_ones_of_the_mode(c_interface, log_dir, mode, name):
    image = phantom(48, 64, seed=2)
    out = ulvane.enhance(image, mode=mode, log_dir=log_dir)
    number = {"panoramic": 0, "cephalometric": 1}.get(str(mode).lower(), mode)
    adapted = ulvane.input_rule(image, mode=number).samples
    expected = c_interface.enhance(adapted, number, ulvane.settings_folder(name), log_dir)
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(out, ulvane.enhance(image, mode=number, settings=name, log_dir=log_dir))
    # In mode 0 the built-in defaults select image type 1, with no trend: every pixel alike.
    assert out.std() > 100
    if number == 0:
        assert ulvane.enhance(image, settings="built-in", log_dir=log_dir).std() == 0


def test_settings_by_name_folder_or_config(tmp_path, settings_dir, log_dir):
    image = phantom(30, 40)
    by_folder = ulvane.enhance(image, mode=3, settings=settings_dir, log_dir=log_dir)
    np.testing.assert_array_equal(ulvane.enhance(image, mode=3, config=settings_dir, log_dir=log_dir), by_folder)
    np.testing.assert_array_equal(ulvane.enhance(image, 3, str(settings_dir), log_dir), by_folder)
    with pytest.raises(TypeError, match="not both"):
        ulvane.enhance(image, settings="panoramic", config=settings_dir)
    # A path object is always a folder, even when it is spelt like a bundled name.
    with pytest.raises(FileNotFoundError, match="configuration folder"):
        ulvane.enhance(image, settings=Path("panoramic"))
    for name in ("panoramic", "cephalometric", "built-in"):
        assert Path(ulvane.settings_folder(name)).is_dir()


def layouts(image):
    """The same pixels in every memory layout a caller might hand over."""
    fortran = np.asfortranarray(image)
    padded = np.zeros((image.shape[0] * 2, image.shape[1] * 3 + 1), np.uint16)
    padded[::2, 1::3] = image
    readonly = image.copy()
    readonly.flags.writeable = False
    return {
        "c": image.copy(),
        "fortran": fortran,
        "strided": padded[::2, 1::3],
        "transposed": np.ascontiguousarray(image.T).T,
        "readonly": readonly,
        "big_endian": image.astype(">u2"),
    }


@pytest.mark.parametrize("mode", MODES)
def test_caller_array_unchanged_in_every_layout(log_dir, mode):
    image = phantom(29, 41, seed=5)
    reference = ulvane.enhance(image, mode=mode, log_dir=log_dir)
    for name, array in layouts(image).items():
        base = array.base if array.base is not None else array
        before = base.copy()
        out = ulvane.enhance(array, mode=mode, log_dir=log_dir)
        np.testing.assert_array_equal(base, before, err_msg=name)
        np.testing.assert_array_equal(out, reference, err_msg=name)
        assert out.dtype == np.dtype(np.uint16) and out.dtype.isnative
        assert not np.shares_memory(out, base), name


def test_each_call_returns_a_new_writeable_array(log_dir):
    image = phantom(20, 30)
    first = ulvane.enhance(image, log_dir=log_dir)
    second = ulvane.enhance(image, log_dir=log_dir)
    np.testing.assert_array_equal(first, second)
    assert not np.shares_memory(first, second)
    assert first.flags.c_contiguous and first.flags.writeable
    first[:] = 0  # the result belongs to the caller
    np.testing.assert_array_equal(second, ulvane.enhance(image, log_dir=log_dir))
    view = second[1:3]
    del second  # a view keeps the library's buffer alive
    np.testing.assert_array_equal(view, ulvane.enhance(image, log_dir=log_dir)[1:3])


def test_results_stay_valid_after_many_calls(log_dir):
    image = phantom(16, 24, seed=9)
    expected = ulvane.enhance(image, mode=1, log_dir=log_dir)
    kept = [ulvane.enhance(image, mode=1, log_dir=log_dir) for _ in range(20)]
    for out in kept:
        np.testing.assert_array_equal(out, expected)


BAD_ARRAYS = [
    (np.zeros((4, 4), np.uint8), TypeError, "dtype uint16"),
    (np.zeros((4, 4), np.int16), TypeError, "dtype uint16"),
    (np.zeros((4, 4), np.int32), TypeError, "dtype uint16"),
    (np.zeros((4, 4), np.uint32), TypeError, "dtype uint16"),
    (np.zeros((4, 4), np.float32), TypeError, "dtype uint16"),
    (np.zeros((4, 4), np.float64), TypeError, "dtype uint16"),
    ([[1, 2], [3, 4]], TypeError, "numpy.ndarray"),
    (np.zeros(16, np.uint16), ValueError, "2-D"),
    (np.zeros((2, 4, 4), np.uint16), ValueError, "2-D"),
    (np.zeros((4, 4, 1), np.uint16), ValueError, "2-D"),
    (np.array(7, np.uint16), ValueError, "2-D"),
    (np.zeros((0, 5), np.uint16), ValueError, "empty"),
    (np.zeros((5, 0), np.uint16), ValueError, "empty"),
    (np.zeros((0, 0), np.uint16), ValueError, "empty"),
    # A zero-stride view of 2**31 columns: rejected before any copy is made.
    (np.lib.stride_tricks.as_strided(np.zeros(1, np.uint16), (1, 2**31), (0, 0)), ValueError, "too large"),
]


@pytest.mark.parametrize("image,error,words", BAD_ARRAYS,
                         ids=[f"{type(a).__name__}-{getattr(a, 'dtype', '')}-{np.shape(a)}" for a, _, _ in BAD_ARRAYS])
def test_bad_arrays_raise_clear_errors(log_dir, image, error, words):
    with pytest.raises(error, match=words):
        ulvane.enhance(image, log_dir=log_dir)
    with pytest.raises(error, match=words):
        ulvane.window(image)


@pytest.mark.parametrize("call", [
    lambda image, config: ulvane.enhance(image, config=config),
    lambda image, config: ulvane.window(image, config=config),
], ids=["enhance", "window"])
def test_missing_or_wrong_config_folder(tmp_path, call):
    image = phantom(8, 8)
    missing = tmp_path / "no such folder"
    with pytest.raises(FileNotFoundError, match="configuration folder") as caught:
        call(image, missing)
    assert caught.value.filename == str(missing)
    not_a_folder = tmp_path / "Ulvane.ini"
    not_a_folder.write_text("")
    with pytest.raises(NotADirectoryError):
        call(image, not_a_folder)


@pytest.mark.parametrize("argument,value,error", [
    ("mode", 1.0, TypeError),
    ("mode", "sideways", ValueError),
    ("mode", 2**31, ValueError),
    ("reference", -(2**31) - 1, ValueError),
    ("bits", 9, ValueError),
    ("bits", 17, ValueError),
    ("bits", 12.0, TypeError),
    ("photometric", "RGB", ValueError),
])
def test_arguments_are_checked(log_dir, argument, value, error):
    with pytest.raises(error, match=argument):
        ulvane.enhance(phantom(8, 8), log_dir=log_dir, **{argument: value})


def test_numpy_integers_are_accepted(log_dir):
    image = phantom(8, 8)
    np.testing.assert_array_equal(ulvane.enhance(image, mode=np.int64(2), log_dir=log_dir),
                                  ulvane.enhance(image, mode=2, log_dir=log_dir))


def test_unwritable_log_folder_raises(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(OSError, match="log folder"):
        ulvane.enhance(phantom(8, 8), log_dir=blocker / "log")


def test_concurrent_calls_get_their_own_results(log_dir):
    jobs = [(phantom(24 + 3 * i, 40 - 2 * i, seed=i), MODES[i % len(MODES)]) for i in range(6)]
    expected = [ulvane.enhance(image, mode=mode, log_dir=log_dir) for image, mode in jobs]
    results = [[] for _ in jobs]
    errors = []
    start = threading.Barrier(len(jobs))

    def run(index):
        image, mode = jobs[index]
        try:
            start.wait()
            for _ in range(5):
                results[index].append(ulvane.enhance(image, mode=mode, log_dir=log_dir))
        except Exception as error:  # reported below, in the main thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for index, outs in enumerate(results):
        assert len(outs) == 5
        for out in outs:
            np.testing.assert_array_equal(out, expected[index])


def test_settings_and_dump_folder_reach_the_library(tmp_path, settings_dir):
    config = tmp_path / "config"
    config.mkdir()
    for name in ("SelectImageType.ini",):
        (config / name).write_bytes((settings_dir / name).read_bytes())
    (config / "Ulvane.ini").write_text("[MISCELLANEOUS]\r\nSAVE INTERMEDIATE IMAGE=1\r\n")
    dumps = tmp_path / "dumps" / "nested"
    ulvane.enhance(phantom(12, 16), mode=0, config=config, log_dir=tmp_path / "log", dump_dir=dumps)
    assert any(path.suffix == ".raw" for path in dumps.iterdir())
    # Without a dump folder they go to "Tmp/" under the log folder.
    ulvane.enhance(phantom(12, 16), mode=0, config=config, log_dir=tmp_path / "log2")
    assert any(path.suffix == ".raw" for path in (tmp_path / "log2" / "Tmp").iterdir())


def test_source_name_is_written_to_the_log(log_dir):
    name = f"patient-{time.monotonic_ns()}.raw"
    ulvane.enhance(phantom(8, 8), log_dir=log_dir, source_name=name)
    log = Path(ulvane.log_file())
    # The library writes its log from a background thread; wait for the line to arrive.
    deadline = time.monotonic() + 30
    while f"Processing File: {name}" not in log.read_text(errors="replace"):
        assert time.monotonic() < deadline, f"{name} never reached {log}"
        time.sleep(0.05)


@pytest.mark.skipif("san.so" in os.environ.get("LD_PRELOAD", ""),
                    reason="sanitizer runtimes reserve more address space than the limit allows")
def test_library_failure_becomes_an_exception(tmp_path):
    """When the library cannot allocate its working images it returns NULL: a Python
    exception then, not a crash. A child process with a tight address-space limit shows it:
    16 MB beyond what it holds is less than one working image of 3000 x 3000 floats."""
    code = (
        "import resource, numpy as np, ulvane\n"
        "image = np.full((3000, 3000), 20000, np.uint16)\n"
        "ulvane.enhance(image[:8, :8], mode=1, log_dir='log')  # the log writer runs first\n"
        "size = next(int(l.split()[1]) * 1024 for l in open('/proc/self/status') if l.startswith('VmSize'))\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + 16 * 2**20,) * 2)\n"
        "try:\n"
        "    ulvane.enhance(image, mode=1, log_dir='log')\n"
        "except (RuntimeError, MemoryError) as error:  # ImageError is a RuntimeError\n"
        "    print(type(error).__name__, error)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                          env=subprocess_env())
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(("ImageError the library returned no image; see its log", "MemoryError")), done.stdout
