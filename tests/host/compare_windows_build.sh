#!/usr/bin/env bash
# Runs the Windows build (Ulvane.dll loaded by ulvane_host.exe under Wine) and the Linux build
# (libUlvane.so loaded by ulvane_host) on the same phantom and settings, and compares the
# results and every dump byte for byte; then checks the Windows folder, log-name, purge and
# settings-reading behaviour.
#   compare_windows_build.sh LINUX_BUILD_FOLDER WINDOWS_BUILD_FOLDER
# Exit status 0 when every check passed; prints "N passed, M failed" last.
set -uo pipefail

linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
width=256
height=160

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

work=$(mktemp -d /tmp/ulvane-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Z: is the whole Unix file system in a fresh prefix.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The DLL exports exactly the seven functions, and needs no DLL beyond the system's own.
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
if command -v "$objdump" >/dev/null; then
  exports=$("$objdump" -p "$windows_build/Ulvane.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    grep -E '^[[:space:]]+\[ *[0-9]+\]' | awk '{print $NF}' | sort | tr '\n' ' ')
  check "Ulvane.dll exports exactly the seven functions" \
    test "$exports" = "AutoWindowing GetLogFileName ImageEnhancement SetImageSavePath SetIniNLogPath SetRawImageFilePath ShowLogFile "
  imports=$("$objdump" -p "$windows_build/Ulvane.dll" | grep 'DLL Name' | awk '{print toupper($3)}' | sort -u | tr '\n' ' ')
  check "Ulvane.dll imports only system DLLs ($imports)" test "$imports" = "KERNEL32.DLL MSVCRT.DLL SHELL32.DLL USER32.DLL "
fi

echo "preparing a fresh Wine prefix in $WINEPREFIX"
timeout 300 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }

mkdir -p "$work/bin"
cp "$windows_build/Ulvane.dll" "$windows_build/ulvane_host.exe" "$work/bin/"
python3 "$here/make_phantom.py" "$work/phantom.raw" $width $height

run_linux() {  # CONFIG LOG SAVE|- MODE OUT
  mkdir -p "$5"
  "$linux_build/ulvane_host" "$linux_build/libUlvane.so" "$1" "$2" "$3" "$work/phantom.raw" \
    $width $height "$4" "$5" >"$5.stdout" 2>"$5.stderr"
}
run_windows() {  # CONFIG LOG SAVE|- MODE OUT [--keep-loaded] (Unix paths, handed over as Windows paths)
  mkdir -p "$5"
  local save=-
  [ "$3" != - ] && save=$(winpath "$3")
  timeout 300 "$wine" "$work/bin/ulvane_host.exe" "$(winpath "$work/bin/Ulvane.dll")" "$(winpath "$1")" \
    "$(winpath "$2")" "$save" "$(winpath "$work/phantom.raw")" $width $height "$4" "$(winpath "$5")" \
    ${6:-} >"$5.stdout" 2>"$5.stderr"
}

# Same names, same bytes: every file of kind PATTERN in two folders.
same_files() {  # FOLDER_A FOLDER_B PATTERN
  local a b
  a=$(cd "$1" && ls -1 $3 2>/dev/null | sort)
  b=$(cd "$2" && ls -1 $3 2>/dev/null | sort)
  if [ "$a" != "$b" ]; then
    echo "  file lists differ: [$a] vs [$b]"
    return 1
  fi
  [ -n "$a" ] || { echo "  no $3 files"; return 1; }
  local name status=0 count=0
  while IFS= read -r name; do
    count=$((count + 1))
    cmp -s "$1/$name" "$2/$name" || { echo "  differs: $name"; status=1; }
  done <<<"$a"
  echo "  $count $3 files compared"
  return $status
}

write_ini() {  # FILE, then lines on standard input; written with CR LF as Windows tools do
  sed 's/$/\r/' >"$1"
}

# Settings sets: defaults, six layers with image types 1 and 4, trend windowing, and the
# cephalometric mode. Every set dumps its intermediate images. The threading keys make the
# filters run their worker threads. Keys are spelled in other cases and values carry blanks
# and trailing letters, which both readers must treat alike.
make_set() {  # NAME
  local c=$work/config-$1
  mkdir -p "$c"
  case $1 in
    defaults)
      write_ini "$c/Ulvane.ini" <<<$'[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1' ;;
    six-layers-type1|six-layers-type4)
      write_ini "$c/Ulvane.ini" <<<$'[miscellaneous]\nsave intermediate image = 1\n[PARAMETER]\nUsing Six Layer=1\nThreading=1\nThreading XY Block Cnt=2\nThreading Gaussian=1\nThreading XY Block Cnt Gaussian=3'
      write_ini "$c/SelectImageType.ini" <<<"[SELECT IMAGE]
Select Image Type=${1#six-layers-type}" ;;
    trend-windowing)
      write_ini "$c/Ulvane.ini" <<<$'[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1\n[TREND_IMAGE]\nDo Apply Linear Windowing to Trend=1\nAdjust Enhanced Trend=1\nDo Apply Sigmoid Windowing to Trend=1\nDo Apply Widen out the BG=2\nSmoothing Trend Image=1\nSmoothing Trend Image Sigma=1.5mm\nSIGMOID_SD= 0.85 ' ;;
    cephalometric)
      write_ini "$c/Dovrik.ini" <<<$'[MISCELLANEOUS]\nSAVE INTERMEDIATE IMAGE=1' ;;
  esac
}

for set in defaults six-layers-type1 six-layers-type4 trend-windowing cephalometric; do
  make_set $set
  mode=0
  [ $set = cephalometric ] && mode=1
  for side in linux windows; do
    mkdir -p "$work/log-$set-$side"
    run_$side "$work/config-$set" "$work/log-$set-$side" - $mode "$work/out-$set-$side"
    echo "  $side exit status $? for $set"
  done
  L=$work/out-$set-linux W=$work/out-$set-windows
  check "$set: the result is bit-identical" cmp -s "$L/result.raw" "$W/result.raw"
  check "$set: the pre-corrected input is bit-identical" cmp -s "$L/input_after.raw" "$W/input_after.raw"
  check "$set: the window proposals agree" \
    bash -c "diff <(grep '^window of' '$L/report.txt') <(grep '^window of' '$W/report.txt')"
  check "$set: every .raw dump is bit-identical" \
    same_files "$work/log-$set-linux/Tmp" "$work/log-$set-windows/Tmp" '*.raw'
  check "$set: every text table is bit-identical" \
    same_files "$work/log-$set-linux" "$work/log-$set-windows" 'Txt_*.txt'
  check "$set: the tables' copies in Tmp\\ are bit-identical" \
    same_files "$work/log-$set-linux/Tmp" "$work/log-$set-windows/Tmp" 'Txt_*.txt'
done

# Windows paths and names, from the defaults run.
W=$work/out-defaults-windows
logdir=$(winpath "$work/log-defaults-windows")
expected_log=$(printf '%s' "$logdir\\Ulvane_" | sed 's/[\\.]/\\&/g')
check "the log file is <log folder>\\Ulvane_YYYYmmdd_HHMMSS.log" \
  grep -Eq "^log file: ${expected_log}[0-9]{8}_[0-9]{6}\\.log\$" "$W/report.txt"
check "GetLogFileName before SetIniNLogPath gives an empty text" grep -qx 'log file before set-up: ' "$W/report.txt"
check "the library was unloaded with FreeLibrary" grep -qx 'unloaded: yes' "$W/report.txt"
check "the log file holds the run, with the Windows path of the image" \
  grep -q "Processing File: Z:.*phantom\\.raw" "$work/log-defaults-windows"/Ulvane_*.log
check "the log lines end in CR LF" bash -c "head -n 3 '$work/log-defaults-windows'/Ulvane_*.log | grep -q \$'\\r\$'"
check "the log is copied next to the dumps" \
  test -f "$work/log-defaults-windows/Tmp/Ulvane(Only valid processing log is a last log).log"

# A log folder that does not exist: the library's own folder takes its place, and the dump
# folder is its Tmp\.
rm -rf "$work/bin/Tmp" "$work/bin"/Ulvane_*.log
run_windows "$work/config-defaults" "$work/no-such-log-folder" - 0 "$work/out-missing-log"
binpath=$(printf '%s' "$(winpath "$work/bin")\\Ulvane_" | sed 's/[\\.]/\\&/g')
check "a missing log folder is replaced by the DLL's folder" grep -Eq "^log file: ${binpath}" "$work/out-missing-log/report.txt"
check "the dumps then go to Tmp\\ beside the DLL" test -f "$work/bin/Tmp/Enhanced Image.raw"
check "the missing log folder is not created" test ! -e "$work/no-such-log-folder"

# SetImageSavePath with two missing levels creates both and purges only *.raw (any case)
# directly in the folder, before and at the start of the run.
save=$work/save/a/b
run_windows_purge() {
  mkdir -p "$save/sub"
  : >"$save/x.RAW"; : >"$save/y.raw"; : >"$save/z.raw.txt"; : >"$save/sub/w.raw"
}
rm -rf "$work/save"
run_windows "$work/config-defaults" "$work/log-save" "$save" 0 "$work/out-save"
check "SetImageSavePath creates the missing folders" test -f "$save/Enhanced Image.raw"
run_windows_purge
run_windows "$work/config-defaults" "$work/log-save" "$save" 0 "$work/out-save2"
check "the purge deletes x.RAW and y.raw" bash -c "test ! -e '$save/x.RAW' && test ! -e '$save/y.raw'"
check "the purge keeps z.raw.txt and files in subfolders" bash -c "test -e '$save/z.raw.txt' && test -e '$save/sub/w.raw'"
check "the result with a separate dump folder is the same" cmp -s "$work/out-save2/result.raw" "$work/out-defaults-linux/result.raw"

# A host that exits with the DLL still loaded: the system ends the log writer first, and the
# unload at process exit must neither wait for it nor hang on its locks.
run_windows "$work/config-defaults" "$work/log-exit" - 0 "$work/out-exit" --keep-loaded
status=$?
check "a process that exits with the DLL loaded ends normally (status $status)" test $status -eq 0
check "its result is the same" cmp -s "$work/out-exit/result.raw" "$work/out-defaults-linux/result.raw"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
