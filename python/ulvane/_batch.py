"""A whole archive: one task per file on a Dask cluster (dask.distributed), or in worker
processes on this machine; resumable through a manifest in the output folder."""

from __future__ import annotations

import errno
import fcntl
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import uuid
from typing import Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Tuple, Union

# The manifest: one JSON line per output made, the last line of an output counting. An output
# is current when it exists under its final name with the size and time recorded, and its line
# names the same source (path, size, time) and the same options (mode, settings hash, rule).
MANIFEST = "ulvane-manifest.jsonl"

# The files the library reads from a settings folder; their contents make the settings hash.
_SETTINGS_FILES = ("Ulvane.ini", "Dovrik.ini", "SelectImageType.ini")

# The temporary name an output is written under before it is renamed: "." + name + ".XXXXXX".
_TEMPORARY = re.compile(r"\.(.+)\.[A-Za-z0-9]{6}")

StrPath = Union[str, "os.PathLike[str]"]


class Failure(NamedTuple):
    """A source that could not be enhanced, and why (the tool's message)."""
    source: str
    reason: str


class Skipped(NamedTuple):
    """A source that was not enhanced: "not an image", or "up to date" (its output is current)."""
    source: str
    reason: str


class BatchSummary(NamedTuple):
    """What batch() did: one entry per source, in the order the sources finished."""
    done: list   # ulvane.FileResult of each output made
    failed: List[Failure]
    skipped: List[Skipped]

    def __str__(self) -> str:
        current = sum(1 for entry in self.skipped if entry.reason == "up to date")
        return (f"{len(self.done)} enhanced, {len(self.failed)} failed, {current} up to date, "
                f"{len(self.skipped) - current} skipped (not images)")


class _Job(NamedTuple):
    source: str        # absolute, as every path here: workers may run elsewhere
    output: str
    preview: str       # "" for none
    source_size: int
    source_mtime_ns: int
    shown: str         # the output as the caller named its folder


def _settings_content(folder: str) -> Dict[str, Any]:
    files = {}
    for name in _SETTINGS_FILES:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as handle:
                files[name] = handle.read()
    digest = hashlib.sha256()
    for name in sorted(files):
        digest.update(f"{name}\0{len(files[name])}\0".encode())
        digest.update(files[name])
    return {"hash": digest.hexdigest(), "files": files}


def _write_settings(folder: str, files: Dict[str, bytes]) -> None:
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(content)


def _holds(folder: str, files: Dict[str, bytes]) -> bool:
    try:
        if sorted(os.listdir(folder)) != sorted(files):
            return False
        for name, content in files.items():
            with open(os.path.join(folder, name), "rb") as handle:
                if handle.read() != content:
                    return False
    except OSError:
        return False
    return True


# Private copies of settings made by this worker process, by hash (see below).
_private_settings: Dict[str, str] = {}


def _settings_on_this_machine(settings: Dict[str, Any]) -> str:
    """The settings of the batch, written once per machine into a folder named by their hash,
    so that every task uses exactly the settings the batch was started with, wherever it runs.
    The folder is checked before each use: one that a temporary-file cleaner removed is written
    again, and one that cannot be made or holds anything else (another user's, in a shared
    temporary folder) is passed over for a private copy of this process."""
    parent = os.path.join(tempfile.gettempdir(), f"ulvane-settings-{os.getuid()}")
    folder = os.path.join(parent, settings["hash"])
    try:
        if not os.path.isdir(folder):
            os.makedirs(parent, mode=0o700, exist_ok=True)
            scratch = tempfile.mkdtemp(dir=parent, prefix=".")
            _write_settings(scratch, settings["files"])
            try:
                os.rename(scratch, folder)
            except OSError:  # another worker of this machine was first
                shutil.rmtree(scratch, ignore_errors=True)
    except OSError:
        pass
    if _holds(folder, settings["files"]):
        return folder
    private = _private_settings.get(settings["hash"])
    if private is None or not _holds(private, settings["files"]):
        private = tempfile.mkdtemp(prefix="ulvane-settings-")
        _write_settings(private, settings["files"])
        _private_settings[settings["hash"]] = private
    return private


def _enhance_one(job: _Job, options: Dict[str, Any], settings_dir: str):
    import ulvane
    return ulvane._enhance_file(
        job.source, job.output, options["mode"], settings_dir, size=options["size"],
        bits=options["bits"], photometric=options["photometric"], adapt=options["adapt"],
        preview=job.preview or None, preview_alone=False, log_dir=options["log_dir"],
        dump_dir=None, reference=0, full_scale=options["full_scale"], config=None,
        refuse_own_input=True)


def _run_job(job: _Job, options: Dict[str, Any], settings: Dict[str, Any]) -> Dict[str, Any]:
    """The task: runs on a worker. A file that cannot be enhanced is an answer, not an error."""
    import ulvane
    try:
        result = _enhance_one(job, options, _settings_on_this_machine(settings))
    except (ulvane.ImageError, ValueError, OSError) as error:
        return {"ok": False, "reason": str(error)}
    return {"ok": True, "width": result.width, "height": result.height,
            "window": list(result.window), "report": result.report}


class _Manifest:
    def __init__(self, folder: str):
        self.folder = folder
        self.path = os.path.join(folder, MANIFEST)
        self.entries: Dict[str, Dict[str, Any]] = {}
        self.file = None
        try:
            with open(self.path, encoding="utf-8") as handle:
                for line in handle:
                    try:
                        entry = json.loads(line)
                        self.entries[entry["output"]] = entry
                    except (ValueError, KeyError, TypeError):
                        continue  # a line cut short by a crash
        except FileNotFoundError:
            pass

    def compact(self) -> None:
        """Rewrites the manifest with the last line of each output that still exists."""
        self.entries = {name: entry for name, entry in self.entries.items()
                        if os.path.isfile(os.path.join(self.folder, name))}
        scratch = self.path + ".new"
        with open(scratch, "w", encoding="utf-8") as handle:
            for entry in self.entries.values():
                handle.write(json.dumps(entry, sort_keys=True) + "\n")
        os.replace(scratch, self.path)
        self.file = open(self.path, "a", encoding="utf-8")

    def current(self, job: _Job, fingerprint: Dict[str, Any]) -> bool:
        entry = self.entries.get(os.path.basename(job.output))
        if entry is None or entry.get("options") != fingerprint:
            return False
        try:
            output = os.stat(job.output)
        except OSError:
            return False
        if job.preview and not os.path.isfile(job.preview):
            return False
        return (entry.get("source") == job.source and entry.get("source_size") == job.source_size
                and entry.get("source_mtime_ns") == job.source_mtime_ns
                and entry.get("output_size") == output.st_size
                and entry.get("output_mtime_ns") == output.st_mtime_ns)

    def record(self, job: _Job, fingerprint: Dict[str, Any]) -> None:
        output = os.stat(job.output)
        entry = {"output": os.path.basename(job.output), "source": job.source,
                 "source_size": job.source_size, "source_mtime_ns": job.source_mtime_ns,
                 "options": fingerprint, "output_size": output.st_size,
                 "output_mtime_ns": output.st_mtime_ns}
        self.entries[entry["output"]] = entry
        self.file.write(json.dumps(entry, sort_keys=True) + "\n")
        self.file.flush()

    def close(self) -> None:
        if self.file is not None:
            self.file.close()


class _FolderLock:
    """One batch at a time per output folder: an exclusive lock on the folder itself."""

    def __init__(self, folder: str):
        self.fd = os.open(folder, os.O_RDONLY)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self.fd)
            raise RuntimeError(f"'{folder}': another batch is writing into this folder") from None
        except OSError as error:  # a file system without flock: go on unlocked
            if error.errno not in (errno.ENOLCK, errno.EINVAL, errno.EBADF):
                os.close(self.fd)
                raise

    def close(self) -> None:
        os.close(self.fd)


def _remove_temporaries(folder: str, names: set) -> None:
    """Removes what a killed worker left under a temporary name: never an output."""
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return
    for entry in entries:
        match = _TEMPORARY.fullmatch(entry.name)
        if match and match.group(1) in names and entry.is_file(follow_symlinks=False):
            try:
                os.unlink(entry.path)
            except OSError:
                pass


def _list_sources(sources: Union[StrPath, Iterable[StrPath]]) -> Tuple[List[str], List[Skipped]]:
    from . import _core
    if isinstance(sources, (str, bytes, os.PathLike)):
        folder = os.fsdecode(os.fspath(sources))
        if os.path.isfile(folder):
            return [folder], []
        if not os.path.isdir(folder):
            raise FileNotFoundError(2, "input folder does not exist", folder)
        images, skipped = [], []
        for entry in sorted(os.scandir(folder), key=lambda e: e.name):
            if not entry.is_file():
                continue
            path = os.path.join(folder, entry.name)
            if _core.detect_format(os.fsencode(path)) is None:
                skipped.append(Skipped(path, "not an image"))
            else:
                images.append(path)
        return images, skipped
    return [os.fsdecode(os.fspath(source)) for source in sources], []


class _Progress:
    """One line on a terminal: a bar, the count, the failures and the last file."""

    def __init__(self, total: int, enabled: bool):
        self.total, self.count, self.failed = total, 0, 0
        self.enabled = enabled and total > 0

    def step(self, source: str, ok: bool) -> None:
        self.count += 1
        self.failed += 0 if ok else 1
        if self.enabled:
            filled = self.count * 30 // self.total
            failed = f" ({self.failed} failed)" if self.failed else ""
            sys.stderr.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {self.count}/{self.total}"
                             f"{failed} {os.path.basename(source)[:40]:<40}")
            sys.stderr.flush()

    def close(self) -> None:
        if self.enabled:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _open_client(client: Any, workers: Optional[int]):
    """The client to use and what to close after the batch: a given Client as it is, a
    scheduler address through a new Client, None through a new local cluster."""
    import dask
    from distributed import Client, LocalCluster
    if client is None:
        # Dask starts its workers with MALLOC_TRIM_THRESHOLD_ set, which makes glibc hand every
        # freed working buffer back at once and map it afresh for the next image: about 1.8
        # times the time per image. Local workers get the allocator a plain process has.
        environ = {name: value for name, value in
                   dask.config.get("distributed.nanny.pre-spawn-environ", {}).items()
                   if name != "MALLOC_TRIM_THRESHOLD_"}
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
            # One image at a time per process: the library keeps one processing record each.
            cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                                   processes=True, dashboard_address=None)
        own = Client(cluster)
        return own, [own, cluster]
    if isinstance(client, str):
        own = Client(client)
        return own, [own]
    return client, []


def _run(client: Any, jobs: List[Tuple[str, _Job]], options: Dict[str, Any],
         settings: Dict[str, Any], handle: Callable[[str, _Job, Dict[str, Any]], None]) -> None:
    """Submits one task per job, a window of them at a time, and hands each answer to `handle`
    as it arrives."""
    from distributed import as_completed
    run = uuid.uuid4().hex[:8]
    waiting = iter(enumerate(jobs))
    finished = as_completed()
    jobs_of: Dict[str, Tuple[str, _Job]] = {}

    def submit_next() -> None:
        index, (source, job) = next(waiting, (None, (None, None)))
        if job is not None:
            future = client.submit(_run_job, job, options, settings, pure=False,
                                   key=f"ulvane-{run}-{index}")
            jobs_of[future.key] = (source, job)
            finished.add(future)

    # Enough tasks in flight to keep every worker busy, few enough for an archive of any size.
    for _ in range(max(16, 4 * sum(client.nthreads().values()))):
        submit_next()
    for future in finished:
        source, job = jobs_of.pop(future.key)
        try:
            answer = future.result()
        except Exception as error:  # the task itself failed: lost too often, not importable...
            answer = {"ok": False,
                      "reason": f"'{source}': the task failed: {type(error).__name__}: {error}"}
        future.release()
        handle(source, job, answer)
        submit_next()


def batch(
    sources: Union[StrPath, Iterable[StrPath]],
    out_dir: StrPath,
    mode: Union[int, str] = 0,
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
    on_result: Optional[Callable[[Any], None]] = None,
    config: Optional[StrPath] = None,
) -> BatchSummary:
    """Enhances many files, one task per file, on a Dask cluster or on this machine.

    sources:   a folder (its image files; other files are skipped as "not an image") or an
               iterable of file paths.
    out_dir:   the output folder, created if missing. Each output is named as ``ulvane batch``
               names it: the source's stem with the extension of ``format`` ("png", "dcm", ...;
               None: the source's own, DICOM for a file without one). ``previews``: a folder
               for the side-by-side preview PNGs.
    client:    a distributed.Client, or a scheduler address ("tcp://host:8786"); None starts
               ``workers`` local worker processes (default: one per core) and stops them after.
               Sources, outputs and previews must be on a file system every worker sees, under
               the same paths; workers must be able to import this package. Each worker runs
               one image at a time (dask-worker --nthreads 1 wastes nothing).
    The other arguments are enhance_file()'s; the settings are read once, here, and every task
    uses exactly them.

    Results are handled as they finish: each output made is recorded in a manifest
    ("ulvane-manifest.jsonl") in the output folder, ``on_result`` is called with each
    FileResult or Failure, and a progress line is shown on a terminal (``progress``). A file
    that cannot be enhanced is reported and the batch goes on; a task lost with a worker is
    run again elsewhere by the scheduler. A run skips every output that is complete and
    current (made from the same source, unchanged, with the same mode, settings and options),
    so an interrupted batch resumes where it stopped; outputs made otherwise are made again.
    An output appears only under its final name, when complete; what a killed worker left
    under a temporary name is removed. One batch at a time may write into a folder.
    """
    import ulvane
    mode = ulvane._mode(mode)
    settings_dir = ulvane.settings_folder(ulvane._chosen_settings(settings, config), mode)
    content = _settings_content(settings_dir)
    width, height = ulvane._size(size)
    options = {"mode": mode, "size": [width, height] if size is not None else None,
               "bits": ulvane._bits(bits) or None, "photometric": ulvane._photometric(photometric) or None,
               "adapt": bool(adapt), "full_scale": ulvane._c_int("full_scale", full_scale)}
    fingerprint = {**options, "settings": content["hash"]}
    options["log_dir"] = None if log_dir is None else os.path.abspath(os.fsdecode(os.fspath(log_dir)))
    extension = "" if format is None else str(format)
    if extension and ulvane._core.detect_format(os.fsencode("x." + extension)) is None:
        raise ValueError(f"format {format!r}: expected raw, pgm, png, tif, tiff or dcm")

    images, skipped = _list_sources(sources)
    out_folder = os.path.abspath(os.fsdecode(os.fspath(out_dir)))
    preview_folder = None if previews is None else os.path.abspath(os.fsdecode(os.fspath(previews)))
    for folder in (out_folder, preview_folder):
        if folder is not None:
            os.makedirs(folder, exist_ok=True)

    lock = _FolderLock(out_folder)
    manifest = _Manifest(out_folder)
    try:
        manifest.compact()
        jobs, failed, claimed, claimed_previews = [], [], {}, {}
        for source in images:
            output = os.fsdecode(ulvane._core.batch_output_path(os.fsencode(source),
                                                                os.fsencode(out_folder), extension))
            preview = "" if preview_folder is None else os.path.join(
                preview_folder, os.path.splitext(os.path.basename(source))[0] + ".png")
            if output in claimed:
                failed.append(Failure(source, f"'{source}': its output '{output}' is also the output "
                                              f"of '{claimed[output]}'"))
                continue
            if preview and preview in claimed_previews:
                failed.append(Failure(source, f"'{source}': its preview '{preview}' is also the "
                                              f"preview of '{claimed_previews[preview]}'"))
                continue
            claimed[output] = source
            if preview:
                claimed_previews[preview] = source
            try:
                stat = os.stat(source)
            except OSError:  # the task reports it in the tool's words
                stat = None
            job = _Job(os.path.abspath(source), output, preview, stat.st_size if stat else -1,
                       stat.st_mtime_ns if stat else -1,
                       os.path.join(os.fsdecode(os.fspath(out_dir)), os.path.basename(output)))
            if stat is not None and manifest.current(job, fingerprint):
                skipped.append(Skipped(source, "up to date"))
            else:
                jobs.append((source, job))
        written = {os.path.basename(output) for output in claimed}
        previews_written = {os.path.splitext(name)[0] + ".png" for name in written}
        _remove_temporaries(out_folder, written)
        if preview_folder is not None:
            _remove_temporaries(preview_folder, previews_written)

        done: list = []
        for failure in failed:
            if on_result is not None:
                on_result(failure)
        show = _Progress(len(jobs), sys.stderr.isatty() if progress is None else progress)

        def handle(source: str, job: _Job, answer: Dict[str, Any]) -> None:
            if answer["ok"]:
                manifest.record(job, fingerprint)
                outcome = ulvane.FileResult(source, (job.shown,), answer["width"], answer["height"],
                                            tuple(answer["window"]), answer["report"])
                done.append(outcome)
            else:
                outcome = Failure(source, answer["reason"])
                failed.append(outcome)
            show.step(source, answer["ok"])
            if on_result is not None:
                on_result(outcome)

        if jobs:
            active, to_close = _open_client(client, workers)
            try:
                _run(active, jobs, options, content, handle)
            finally:
                show.close()
                for item in to_close:
                    item.close()
        # A worker killed while writing leaves its temporary file; the task was done elsewhere.
        _remove_temporaries(out_folder, written)
        if preview_folder is not None:
            _remove_temporaries(preview_folder, previews_written)
        return BatchSummary(done, failed, skipped)
    finally:
        manifest.close()
        lock.close()

