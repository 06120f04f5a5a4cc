"""ulvane.batch() on a local Dask cluster of two worker processes: the outputs of `ulvane batch`,
a broken file reported, a worker killed mid-run, and runs that resume."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
from distributed import Client, LocalCluster

import ulvane
from conftest import same_dicom, subprocess_env, tool_message

# Debian's distributed 2022.12 with its tornado warns of its own use of the event loop.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

GOOD = ["mono1_12bit_implicit.dcm", "mono2_10bit_jpegls.dcm", "phantom14.pgm", "phantom16.png", "phantom16.tif"]


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as connected:
        yield connected


def folder_of(tool_fixtures, folder, names):
    folder.mkdir()
    for name in names:
        shutil.copy(tool_fixtures / name, folder / name)
    return folder


def listing(folder):
    return sorted(path.name for path in Path(folder).iterdir())


def test_outputs_are_the_tools_and_a_broken_file_is_reported(client, tool, tool_fixtures, tmp_path):
    folder_of(tool_fixtures, tmp_path / "in", GOOD + ["truncated.png", "notes.txt"])
    done = tool("batch", "in", "tool", "-q", cwd=tmp_path)
    assert done.returncode == 1
    results = []
    summary = ulvane.batch(tmp_path / "in", tmp_path / "out", client=client, progress=False,
                           on_result=results.append)

    assert str(summary) == "5 enhanced, 1 failed, 0 up to date, 1 skipped (not images)"
    assert sorted(Path(result.source).name for result in summary.done) == GOOD
    assert summary.failed == [ulvane.Failure(str(tmp_path / "in" / "truncated.png"),
                                             tool_message(done).replace("'in/", f"'{tmp_path}/in/"))]
    assert summary.skipped == [ulvane.Skipped(str(tmp_path / "in" / "notes.txt"), "not an image")]
    assert sorted(results, key=str) == sorted(summary.done + summary.failed, key=str)
    # Nothing half-written, nothing under a temporary name: the outputs and the manifest.
    assert listing(tmp_path / "out") == sorted(GOOD + [ulvane._batch.MANIFEST])
    for name in GOOD:
        made, expected = tmp_path / "out" / name, tmp_path / "tool" / name
        if name.endswith(".dcm"):
            same_dicom(made, expected)
        else:
            assert made.read_bytes() == expected.read_bytes(), name
    for result in summary.done:
        assert result.outputs == (str(tmp_path / "out" / Path(result.source).name),)
        assert result.window == (2047, 4096) and (result.width, result.height) == (96, 64)


def test_a_worker_killed_mid_run_loses_nothing(client, tool_fixtures, tmp_path):
    """The first task to start waits in its worker until the test ends that worker's process;
    the scheduler gives the task to another worker, and the summary counts each file once."""
    sources = tmp_path / "in"
    sources.mkdir()
    for index in range(8):
        shutil.copy(tool_fixtures / "phantom16.png", sources / f"a{index}.png")
    marker = tmp_path / "paused-worker"

    def pause_first_task():
        import ulvane._batch as batch_module
        original = batch_module._enhance_one

        def paused(job, options, settings_dir):
            try:
                fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                return original(job, options, settings_dir)
            os.write(fd, str(os.getpid()).encode())
            os.close(fd)
            time.sleep(120)  # until the test ends this process
            return original(job, options, settings_dir)
        batch_module._original_enhance_one = original
        batch_module._enhance_one = paused

    def restore():
        import ulvane._batch as batch_module
        batch_module._enhance_one = getattr(batch_module, "_original_enhance_one", batch_module._enhance_one)

    killed = []

    def kill_the_paused_worker():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            try:
                pid = int(marker.read_text())
            except (FileNotFoundError, ValueError):  # not there yet, or its pid not yet written
                time.sleep(0.02)
                continue
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

    client.run(pause_first_task)
    killer = threading.Thread(target=kill_the_paused_worker)
    killer.start()
    try:
        summary = ulvane.batch(sources, tmp_path / "out", client=client, progress=False)
    finally:
        killer.join()
        client.run(restore)
    assert killed, "no task paused"
    assert not summary.failed
    assert sorted(Path(result.source).name for result in summary.done) == [f"a{i}.png" for i in range(8)]
    assert listing(tmp_path / "out") == sorted([f"a{i}.png" for i in range(8)] + [ulvane._batch.MANIFEST])
    expected = (tmp_path / "out" / "a0.png").read_bytes()
    for index in range(8):
        assert (tmp_path / "out" / f"a{index}.png").read_bytes() == expected


def test_a_second_run_skips_what_is_current_and_redoes_the_rest(client, tool_fixtures, tmp_path):
    sources = folder_of(tool_fixtures, tmp_path / "in", ["phantom16.png", "phantom14.pgm", "phantom16.tif",
                                                         "mono2_10bit.dcm"])
    settings = Path(shutil.copytree(ulvane.settings_folder("panoramic"), tmp_path / "settings"))
    out = tmp_path / "out"

    def run():
        summary = ulvane.batch(sources, out, settings=settings, client=client, progress=False)
        assert not summary.failed
        return (sorted(Path(result.source).name for result in summary.done),
                sorted(Path(entry.source).name for entry in summary.skipped if entry.reason == "up to date"))

    assert run() == (["mono2_10bit.dcm", "phantom14.pgm", "phantom16.png", "phantom16.tif"], [])
    made = {name: (out / name).stat().st_mtime_ns for name in listing(out)}

    # A changed source, a lost output, a temporary file of a killed worker, a manifest line cut
    # short: only the two outputs concerned are made again.
    os.utime(sources / "phantom14.pgm", ns=(time.time_ns(), time.time_ns()))
    (out / "phantom16.tif").unlink()
    (out / ".phantom16.png.Ab12Cd").write_bytes(b"half an image")
    with open(out / ulvane._batch.MANIFEST, "a") as manifest:
        manifest.write('{"output": "phantom16.png", "sour')
    assert run() == (["phantom14.pgm", "phantom16.tif"], ["mono2_10bit.dcm", "phantom16.png"])
    assert (out / "phantom16.png").stat().st_mtime_ns == made["phantom16.png"]
    assert (out / "mono2_10bit.dcm").stat().st_mtime_ns == made["mono2_10bit.dcm"]
    assert listing(out) == sorted(["mono2_10bit.dcm", "phantom14.pgm", "phantom16.png", "phantom16.tif",
                                   ulvane._batch.MANIFEST])

    # Other settings: every output is made again, and then is current.
    ini = settings / "Ulvane.ini"
    ini.write_text(ini.read_text() + "\n; retuned\n")
    assert run() == (["mono2_10bit.dcm", "phantom14.pgm", "phantom16.png", "phantom16.tif"], [])
    assert run() == ([], ["mono2_10bit.dcm", "phantom14.pgm", "phantom16.png", "phantom16.tif"])
    # The manifest keeps one line per output.
    lines = (out / ulvane._batch.MANIFEST).read_text().splitlines()
    assert sorted(json.loads(line)["output"] for line in lines) == listing(out)[:-1]


def test_sources_as_a_list_and_outputs_that_would_clash(client, tool_fixtures, tmp_path):
    sources = [tool_fixtures / "phantom16.png", tool_fixtures / "phantom16.tif", tmp_path / "missing.png"]
    summary = ulvane.batch(sources, tmp_path / "out", format="PNG", client=client, progress=False)
    assert [Path(result.source).name for result in summary.done] == ["phantom16.png"]
    assert sorted(summary.failed) == sorted([
        ulvane.Failure(str(tool_fixtures / "phantom16.tif"),
                       f"'{tool_fixtures / 'phantom16.tif'}': its output '{tmp_path / 'out' / 'phantom16.png'}' "
                       f"is also the output of '{tool_fixtures / 'phantom16.png'}'"),
        ulvane.Failure(str(tmp_path / "missing.png"), f"'{tmp_path / 'missing.png'}': no such file"),
    ])
    with pytest.raises(ValueError, match="format 'jpg'"):
        ulvane.batch(sources, tmp_path / "out", format="jpg", client=client)
    # Without a format the outputs differ, but the previews would not.
    summary = ulvane.batch(sources[:2], tmp_path / "own", previews=tmp_path / "previews", client=client,
                           progress=False)
    assert [Path(result.source).name for result in summary.done] == ["phantom16.png"]
    assert summary.failed == [
        ulvane.Failure(str(tool_fixtures / "phantom16.tif"),
                       f"'{tool_fixtures / 'phantom16.tif'}': its preview '{tmp_path / 'previews' / 'phantom16.png'}' "
                       f"is also the preview of '{tool_fixtures / 'phantom16.png'}'")]


def test_command_line_on_a_scheduler_and_on_local_workers(client, tool_fixtures, tmp_path):
    folder_of(tool_fixtures, tmp_path / "in", ["phantom16.png", "truncated.png", "notes.txt"])

    def run(*args):
        return subprocess.run([sys.executable, "-m", "ulvane", "batch", "in", *args], cwd=tmp_path,
                              capture_output=True, text=True, env=subprocess_env())

    done = run("remote", "--scheduler", client.scheduler.address, "--format", "dcm")
    assert done.returncode == 1, done.stderr
    assert done.stdout == "1 enhanced, 1 failed, 0 up to date, 1 skipped (not images) in in\n"
    assert f"ulvane: error: '{tmp_path}/in/truncated.png': PNG: file is truncated" in done.stderr
    assert re.search(r"^\[[12]\] in/phantom16.png -> remote/phantom16.dcm \(window level 2047 width 4096\)$",
                     done.stderr, re.MULTILINE), done.stderr
    assert listing(tmp_path / "remote") == ["phantom16.dcm", ulvane._batch.MANIFEST]

    done = run("local", "--workers", "1", "-q")
    assert done.returncode == 1, done.stderr
    assert done.stdout == "1 enhanced, 1 failed, 0 up to date, 1 skipped (not images) in in\n"
    ulvane.enhance_file(tmp_path / "in" / "phantom16.png", tmp_path / "direct.png", log_dir=tmp_path / "log")
    assert (tmp_path / "local" / "phantom16.png").read_bytes() == (tmp_path / "direct.png").read_bytes()


def test_each_task_uses_exactly_the_batch_settings(tmp_path, monkeypatch):
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    settings = ulvane._batch._settings_content(ulvane.settings_folder("cephalometric"))
    folder = Path(ulvane._batch._settings_on_this_machine(settings))
    assert folder.name == settings["hash"]
    assert {path.name: path.read_bytes() for path in folder.iterdir()} == settings["files"]
    # Removed by a cleaner: written again. Changed by anyone: passed over for a private copy.
    shutil.rmtree(folder)
    assert ulvane._batch._settings_on_this_machine(settings) == str(folder)
    (folder / "Dovrik.ini").write_text("[PARAMETER]\n")
    other = Path(ulvane._batch._settings_on_this_machine(settings))
    assert other != folder
    assert {path.name: path.read_bytes() for path in other.iterdir()} == settings["files"]
    # The built-in defaults are an empty folder.
    assert not os.listdir(ulvane._batch._settings_on_this_machine(
        ulvane._batch._settings_content(ulvane.settings_folder("built-in"))))
