#!/usr/bin/python3
"""Runs one command-line test case of the `ulvane` tool.

A case file is a list of commands, each followed by what it must produce:

    # comment
    $ ulvane enhance fixtures/phantom.png -o out.png     command, run by bash
    ? 0                                                  exit status (default 0)
    > out.png: 96 x 64, window level 2047 width 4096     a line of standard output
    >~ out.png: * x *, window level * width *            the same, '*' standing for any text
    >...                                                 any number of lines
    ! ulvane: error: ...                                 a line of standard error (also !~, !...)

Standard output and standard error must match their lines exactly and completely; a command
without '>' lines must print nothing on standard output, and likewise for '!'. Each case runs in
a fresh temporary folder holding a link `fixtures` to the generated fixtures; `ulvane` and the
helpers of tests/tools/bin are on PATH.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def parse(path):
    steps = []
    with open(path, encoding="utf-8") as handle:
        for number, raw in enumerate(handle, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, _, text = line.partition(" ")
            if kind == "$":
                steps.append({"command": text, "status": 0, "stdout": [], "stderr": [], "line": number})
            elif not steps:
                raise SystemExit(f"{path}:{number}: expectation before any command")
            elif kind == "?":
                steps[-1]["status"] = int(text)
            elif kind in (">", ">~", ">..."):
                steps[-1]["stdout"].append((kind[1:], text))
            elif kind in ("!", "!~", "!..."):
                steps[-1]["stderr"].append((kind[1:], text))
            else:
                raise SystemExit(f"{path}:{number}: unknown line kind '{kind}'")
    return steps


def matches(expected, actual):
    """True when the actual lines match the expected (kind, text) pairs in order."""
    if not expected:
        return not actual
    kind, text = expected[0]
    if kind == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    if not actual:
        return False
    line = actual[0]
    if kind == "~":
        pattern = ".*".join(re.escape(part) for part in text.split("*"))
        ok = re.fullmatch(pattern, line) is not None
    else:
        ok = line == text
    return ok and matches(expected[1:], actual[1:])


def show(expected):
    return "\n".join(f"  {kind or '='} {text}" for kind, text in expected) or "  (nothing)"


def main():
    case, ulvane, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
    bin_folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin")
    work = tempfile.mkdtemp(prefix="ulvane-cli-")
    os.symlink(os.path.abspath(fixtures), os.path.join(work, "fixtures"))
    tool_folder = os.path.join(work, ".tool")
    os.mkdir(tool_folder)
    os.symlink(os.path.abspath(ulvane), os.path.join(tool_folder, "ulvane"))
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([tool_folder, bin_folder, env.get("PATH", "")])
    env["TMPDIR"] = work  # the tool's default log folder lands inside the case's folder
    failures = 0
    try:
        for step in parse(case):
            result = subprocess.run(["bash", "-c", step["command"]], cwd=work, env=env,
                                    capture_output=True, text=True, timeout=300)
            out = result.stdout.splitlines()
            err = result.stderr.splitlines()
            problems = []
            if result.returncode != step["status"]:
                problems.append(f"exit status {result.returncode}, expected {step['status']}")
            if not matches(step["stdout"], out):
                problems.append("standard output differs; expected:\n" + show(step["stdout"]))
            if not matches(step["stderr"], err):
                problems.append("standard error differs; expected:\n" + show(step["stderr"]))
            if problems:
                failures += 1
                print(f"{case}:{step['line']}: $ {step['command']}")
                for problem in problems:
                    print("  " + problem)
                print("  stdout was:\n" + "\n".join("    " + l for l in out))
                print("  stderr was:\n" + "\n".join("    " + l for l in err))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
