import struct
import subprocess
import sys
import zlib

import numpy as np

import ulvane
from conftest import phantom, subprocess_env


def read_png16(path):
    """Reads the 16-bit greyscale PNGs the command writes (filter type 0 only)."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    offset, chunks = 8, {}
    while offset < len(data):
        (length,) = struct.unpack(">I", data[offset:offset + 4])
        kind = data[offset + 4:offset + 8]
        body = data[offset + 8:offset + 8 + length]
        assert struct.unpack(">I", data[offset + 8 + length:offset + 12 + length])[0] == zlib.crc32(kind + body)
        chunks[kind] = chunks.get(kind, b"") + body
        offset += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (16, 0)
    rows = np.frombuffer(zlib.decompress(chunks[b"IDAT"]), np.uint8).reshape(height, 1 + 2 * width)
    assert not rows[:, 0].any()
    return rows[:, 1:].copy().view(">u2").astype(np.uint16)


def run_cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "ulvane", *args], cwd=cwd, capture_output=True, text=True,
                          env=subprocess_env())


def test_command_line_writes_the_enhanced_image(tmp_path):
    image = phantom(30, 44, seed=3)
    image.astype("<u2").tofile(tmp_path / "in.raw")
    expected = ulvane.enhance(image, mode=1, log_dir=tmp_path / "log")
    done = run_cli("in.raw", "--size", "44x30", "-o", "out.png", "--mode", "1", "--log-dir", "log",
                   cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read_png16(tmp_path / "out.png"), expected)
    level, width = ulvane.window(expected, mode=1)
    assert f"out.png: 44 x 30, window level {level} width {width}" in done.stdout
    assert "log: " in done.stdout

    done = run_cli("in.raw", "--size", "44x30", "-o", "out.raw", "--mode", "1", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(np.fromfile(tmp_path / "out.raw", "<u2").reshape(30, 44), expected)


def test_command_line_rejects_bad_input(tmp_path):
    np.zeros(10, "<u2").tofile(tmp_path / "in.raw")
    cases = [
        (("in.raw", "--size", "4x3", "-o", "o.png"), 2, "holds 10 samples, not 4 x 3"),
        (("in.raw", "--size", "4by3", "-o", "o.png"), 2, "WIDTHxHEIGHT"),
        (("missing.raw", "--size", "5x2", "-o", "o.png"), 2, "cannot read missing.raw"),
        (("in.raw", "--size", "5x2", "-o", "o.png", "--config", "nowhere"), 1, "configuration folder"),
    ]
    for args, status, message in cases:
        done = run_cli(*args, cwd=tmp_path)
        assert done.returncode == status, (args, done.stderr)
        assert message in done.stderr, (args, done.stderr)
        assert not (tmp_path / "o.png").exists()
