#!/usr/bin/env python3
"""Fails on any #include under src/ that goes against the dependency rule of ARCHITECTURE.md.

Usage: check_includes.py SRC_DIR
Each folder may include itself and the folders below it:
    interface -> pipeline -> trend -> filters -> platform
log/ may be included by interface/, pipeline/ and trend/, and includes only platform/.
Exceptions, by file: settings, dumps and folders of interface/ serve pipeline/ and trend/;
pipeline/processing_state.h is read by trend/.
"""
import pathlib
import re
import sys

ORDER = ["platform", "filters", "trend", "pipeline", "interface"]
# Folders each folder may include besides the layers below it.
EXTRA = {"interface": {"log"}, "pipeline": {"log"}, "trend": {"log"}, "log": {"platform"}}
# Single headers a folder may include against the order.
SERVICES = {
    "pipeline": {"interface/settings.h", "interface/dumps.h", "interface/folders.h"},
    "trend": {"interface/settings.h", "interface/dumps.h", "interface/folders.h",
              "pipeline/processing_state.h"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def allowed(folder, target):
    target_folder = target.split("/", 1)[0]
    if target_folder == folder:
        return True
    if folder in ORDER and target_folder in ORDER:
        if ORDER.index(target_folder) < ORDER.index(folder):
            return True
    if target_folder in EXTRA.get(folder, set()):
        return True
    return target in SERVICES.get(folder, set())


def main():
    src = pathlib.Path(sys.argv[1])
    violations = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if "/" not in target:  # a header beside the file or a system header in quotes
                continue
            if target.split("/", 1)[0] not in ORDER + ["log"]:
                continue  # the public header (ulvane/Ulvane.h) and third-party headers
            if not allowed(folder, target):
                violations.append(f"{path.relative_to(src)}:{number}: {folder}/ may not include {target}")
    for violation in violations:
        print(violation)
    if violations:
        print(f"{len(violations)} include(s) against the dependency rule (see ARCHITECTURE.md)")
        return 1
    print("every include follows the dependency rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
