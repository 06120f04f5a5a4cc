"""Arrays and files against the `ulvane` tool: an array gives what the tool gives for the same
image in a file, and enhance_file() does what `ulvane enhance` does, reader by reader, writer by
writer and error by error."""
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import ulvane
from conftest import phantom, same_dicom, subprocess_env, tool_message, tool_report

# The DICOM writer of the tool's own fixtures (pydicom).
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "tools"))
import make_fixtures  # noqa: E402



def array_cases():
    """(name, samples, bits, photometric): every depth from 10 to 16 bits in both orientations
    (DICOM states both), and depths left to the largest sample (PNG without sBIT)."""
    cases = []
    for bits in range(10, 17):
        for photometric in ("MONOCHROME1", "MONOCHROME2"):
            samples = np.minimum(phantom(48, 64, seed=bits, top=2 ** bits - 1), 2 ** bits - 1)
            cases.append((f"d{bits}{photometric[-1]}.dcm", samples, bits, photometric))
    for top in (1023, 3000, 40000):
        cases.append((f"p{top}.png", phantom(48, 64, seed=top, top=top), None, None))
    return cases


@pytest.mark.parametrize("mode", ["panoramic", "cephalometric"])
def test_arrays_give_what_the_tool_gives_for_files(tool, tmp_path, mode):
    cases = array_cases()
    inputs = tmp_path / "in"
    inputs.mkdir()
    for name, samples, bits, photometric in cases:
        if name.endswith(".dcm"):
            make_fixtures.dicom(inputs / name, samples, bits, photometric)
        else:
            Image.fromarray(samples).save(inputs / name)
    done = tool("batch", "in", "out", "--format", "raw", "--mode", mode, cwd=tmp_path, check=True)
    reports = {line.split(": ", 2)[1]: line.split(": ", 2)[2]
               for line in done.stderr.splitlines() if line.startswith("ulvane: ")}
    for name, samples, bits, photometric in cases:
        rule = ulvane.input_rule(samples, mode, bits=bits, photometric=photometric)
        assert rule.report == reports[f"in/{name}"], name
        out = ulvane.enhance(samples, mode, log_dir=tmp_path / "log", bits=bits, photometric=photometric)
        expected = np.fromfile(tmp_path / "out" / name.replace(name[-4:], ".raw"), "<u2").reshape(48, 64)
        np.testing.assert_array_equal(out, expected, err_msg=name)


def test_no_adapt_gives_what_the_tool_gives(tool, tmp_path):
    samples = phantom(48, 64, seed=4, top=16000)
    make_fixtures.dicom(tmp_path / "in.dcm", samples, 14, "MONOCHROME1")
    tool("enhance", "in.dcm", "-o", "out.raw", "--no-adapt", "--mode", "3", cwd=tmp_path, check=True)
    out = ulvane.enhance(samples, 3, bits=14, photometric="MONOCHROME1", adapt=False, log_dir=tmp_path / "log")
    np.testing.assert_array_equal(out, np.fromfile(tmp_path / "out.raw", "<u2").reshape(48, 64))


def test_a_sample_gives_what_the_tool_gives(tool, tmp_path):
    """The README's first example: a bundled sample with the package's defaults."""
    pixels, bits, photometric = ulvane.sample("chest")
    out = ulvane.enhance(pixels, bits=bits, photometric=photometric, log_dir=tmp_path / "log")
    sample = Path(ulvane.__file__).parent / "samples" / "cr_chest_pa_15bit.png"
    tool("enhance", sample, "-o", "chest.raw", "-q", cwd=tmp_path, check=True)
    np.testing.assert_array_equal(out, np.fromfile(tmp_path / "chest.raw", "<u2").reshape(pixels.shape))
    assert out.std() > 500  # a real picture, not the flat output of the built-in defaults
    with pytest.raises(ValueError, match="'chest', 'hip'"):
        ulvane.sample("knee")


@pytest.mark.parametrize("extension,photometric", [
    (".raw", "MONOCHROME2"), (".pgm", "MONOCHROME2"), (".png", "MONOCHROME2"), (".tif", "MONOCHROME1"),
    (".dcm", "MONOCHROME1"),
])
def test_write_and_read_back(tmp_path, extension, photometric):
    samples = np.minimum(phantom(13, 17, seed=8, top=16383), 16383)
    samples[0, 0] = 16383  # so that a .raw file, which cannot state its depth, suggests it
    path = tmp_path / f"image{extension}"
    ulvane.write(path, samples, bits=14, photometric=photometric)
    pixels, bits, read_photometric = ulvane.read(path, size=(17, 13) if extension == ".raw" else None)
    np.testing.assert_array_equal(pixels, samples)
    assert bits == 14
    assert read_photometric == photometric  # only TIFF and DICOM state an orientation
    assert [p.name for p in tmp_path.iterdir()] == [path.name]


# One row per reader, per writer and per option of `ulvane enhance`, from its command-line cases:
# (input, output, tool options, enhance_file() arguments).
FILE_CASES = [
    ("phantom16.raw", "o.pgm", ["--size", "96x64"], {"size": (96, 64)}),
    ("phantom14.pgm", "o.tif", [], {}),
    ("phantom16.png", "o.dcm", [], {}),
    ("phantom16.tif", "o.raw", ["--mode", "cephalometric"], {"mode": "cephalometric"}),
    ("mono1_12bit_implicit.dcm", "o.dcm", [], {}),
    ("mono2_10bit_jpegls.dcm", "o.png", ["--mode", "2"], {"mode": 2}),
    ("phantom16.raw", "o.tif", ["--size", "96x64", "--photometric", "monochrome1", "--mode", "3"],
     {"size": (96, 64), "photometric": "MONOCHROME1", "mode": 3}),
    ("phantom14.pgm", "o.png", ["--no-adapt", "--bits", "16"], {"adapt": False, "bits": 16}),
    ("phantom16.png", "o.png", ["--preview", "p.png"], {"preview": "p.png"}),
    ("phantom16.png", "o.png", ["--preview", "p.png", "--preview-alone", "--full-scale", "16383"],
     {"preview": "p.png", "preview_alone": True, "full_scale": 16383}),
]


@pytest.mark.parametrize("source,output,options,arguments", FILE_CASES,
                         ids=[f"{s}-{o}-{'_'.join(a)}" for s, o, a, _ in FILE_CASES])
def test_enhance_file_does_what_the_tool_does(tool, tool_fixtures, tmp_path, source, output, options,
                                              arguments):
    (tmp_path / "tool").mkdir()
    (tmp_path / "package").mkdir()
    done = tool("enhance", tool_fixtures / source, "-o", output, *options, cwd=tmp_path / "tool", check=True)
    arguments = dict(arguments)
    if "preview" in arguments:
        arguments["preview"] = tmp_path / "package" / arguments["preview"]
    result = ulvane.enhance_file(tool_fixtures / source, tmp_path / "package" / output,
                                 log_dir=tmp_path / "log", **arguments)
    level, width = result.window
    assert done.stdout.splitlines()[0] == f"{output}: {result.width} x {result.height}, window level {level} width {width}"
    assert result.report == tool_report(done)
    assert result.outputs == (str(tmp_path / "package" / output),)
    for name in [output] + (["p.png"] if "preview" in arguments else []):
        made, expected = tmp_path / "package" / name, tmp_path / "tool" / name
        if name.endswith(".dcm"):
            same_dicom(made, expected, source_derived=source.endswith(".dcm"))
        else:
            assert made.read_bytes() == expected.read_bytes(), name


# Each error once: (input, output, tool options, enhance_file() arguments).
ERROR_CASES = [
    ("missing.png", "o.png", [], {}),
    ("notes.txt", "o.png", [], {}),
    ("phantom16.png", "o.jpg", [], {}),
    ("grey8.png", "o.png", [], {}),
    ("colour.tif", "o.png", [], {}),
    ("truncated.png", "o.png", [], {}),
    ("phantom16.raw", "o.png", [], {}),
    ("phantom16.raw", "o.png", ["--size", "100x64"], {"size": (100, 64)}),
    ("rgb.dcm", "o.png", [], {}),
    ("mpeg2.dcm", "o.png", [], {}),
    ("huge_length.dcm", "o.png", [], {}),
    ("damaged_jpeg.dcm", "o.png", [], {}),
    ("phantom16.png", "no-such-folder/o.png", [], {}),
    ("phantom16.png", "o.png", ["--preview", "p.jpg"], {"preview": "p.jpg"}),
]


@pytest.mark.parametrize("source,output,options,arguments", ERROR_CASES,
                         ids=[f"{s}-{o}-{'_'.join(a)}" for s, o, a, _ in ERROR_CASES])
def test_enhance_file_refuses_what_the_tool_refuses(tool, tool_fixtures, tmp_path, monkeypatch, source, output,
                                                    options, arguments):
    (tmp_path / "fixtures").symlink_to(tool_fixtures)
    done = tool("enhance", f"fixtures/{source}", "-o", output, *options, cwd=tmp_path)
    assert done.returncode in (1, 2), done.stderr
    error = ulvane.ImageError if done.returncode == 1 else ValueError
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as caught:
        ulvane.enhance_file(f"fixtures/{source}", output, log_dir="log", **arguments)
    assert str(caught.value) == tool_message(done)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fixtures", "log"]


# Run in a child interpreter whose address space may grow by 256 MB only: reading any of these
# images whole would need 512 MB to 4 GB, so a reader that allocates before it checks fails
# there with MemoryError instead of the refusal.
CLAIMING_FILES = ["huge.png", "huge.tif", "huge.pgm", "huge.dcm", "large.png", "large.tif",
                  "large_deflate.tif", "large.pgm", "large.dcm"]
BOUNDED_CHILD = """
import resource, sys, ulvane
entry, fixtures, output, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20),) * 2)
for name in names:
    try:
        if entry == "read":
            ulvane.read(f"{fixtures}/{name}")
        else:
            ulvane.enhance_file(f"{fixtures}/{name}", output, log_dir=f"{output}.log")
        print("accepted")
    except ulvane.ImageError as error:
        print(error)
"""


@pytest.mark.parametrize("entry", ["read", "enhance_file"])
def test_declared_huge_images_are_refused_within_a_memory_limit(tool, tool_fixtures, tmp_path, entry):
    (tmp_path / "fixtures").symlink_to(tool_fixtures)
    expected = []
    for name in CLAIMING_FILES:
        done = tool("convert", f"fixtures/{name}", "-o", "o.png", cwd=tmp_path)
        assert done.returncode == 1, done.stderr
        expected.append(tool_message(done))
    done = subprocess.run([sys.executable, "-c", BOUNDED_CHILD, entry, "fixtures", "o.png", *CLAIMING_FILES],
                          cwd=tmp_path, capture_output=True, text=True, env=subprocess_env(), timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == expected
    assert not (tmp_path / "o.png").exists()


def test_max_pixels_is_the_callers(tool_fixtures, tmp_path):
    source = tool_fixtures / "phantom16.png"  # 96 x 64 = 6144 samples
    assert ulvane.read(source, max_pixels=6144).pixels.shape == (64, 96)
    with pytest.raises(ulvane.ImageError, match="more than the pixel limit of 6143$"):
        ulvane.read(source, max_pixels=6143)
    with pytest.raises(ulvane.ImageError, match="more than the pixel limit of 6143$"):
        ulvane.enhance_file(source, tmp_path / "o.png", log_dir=tmp_path / "log", max_pixels=6143)
    with pytest.raises(ValueError, match="max_pixels"):
        ulvane.read(source, max_pixels=0)
