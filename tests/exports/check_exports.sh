#!/usr/bin/env bash
# The shared library exposes exactly the seven C functions, nothing else.
set -euo pipefail
expected="AutoWindowing GetLogFileName ImageEnhancement SetImageSavePath SetIniNLogPath SetRawImageFilePath ShowLogFile"
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVvu]$/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ"; echo "expected: $expected"; echo "actual:   $actual"; exit 1
fi
echo "exports ok: $actual"
