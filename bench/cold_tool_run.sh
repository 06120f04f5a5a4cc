#!/usr/bin/env bash
# The tool's first call as a user meets it: `ulvane enhance phantom.dcm -o out.dcm` in a fresh
# process each time, on the 4624 x 2550 phantom (written by the build's write_phantom), wall
# time by hyperfine and peak resident memory by /usr/bin/time. Not run by CI: it takes a
# minute or more and its figures depend on the machine.
#
# usage: bench/cold_tool_run.sh [--build DIR] [--baseline DIR] [--cores LIST] [--rounds N]
#                               [--runs N] [--mode MODE] [--format dcm|png] [--stub-library]
#                               [--keep DIR]
#   --build DIR     build folder of the tool to measure (default: build)
#   --baseline DIR  a second build folder; its runs alternate with those of --build, round by
#                   round, so that the machine's drift falls on both alike
#   --cores LIST    taskset core list for every measured run (default: 0,1; the target has 2)
#   --rounds N      rounds (default 5); each runs every build --runs times, then once under
#                   /usr/bin/time -v; medians and ranges are over all runs of a build
#   --runs N        hyperfine runs of each build per round (default 2)
#   --mode MODE     the tool's --mode (default panoramic)
#   --format FMT    dcm (default): phantom.dcm -> out.dcm; png: phantom.png -> out.png
#   --stub-library  also time each build with the library's exports replaced (LD_PRELOAD) by
#                   stubs that copy the image, so that the tool's own share shows
#   --keep DIR      work in DIR and keep it (default: a temporary folder, removed at the end)
#
# Needs hyperfine and GNU time (Debian packages hyperfine, time) and python3.
set -euo pipefail

build=build
baseline=
cores=0,1
rounds=5
runs=2
mode=panoramic
format=dcm
stub=0
keep=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --format) format=$2; shift 2 ;;
    --stub-library) stub=1; shift ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "cold_tool_run.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

for program in hyperfine /usr/bin/time python3 taskset; do
  command -v "$program" > /dev/null || {
    echo "cold_tool_run.sh: $program is missing (apt-get install hyperfine time)" >&2
    exit 1
  }
done

absolute() { (cd "$1" && pwd); }
build=$(absolute "$build")
builds=("$build")
[[ -n "$baseline" ]] && builds+=("$(absolute "$baseline")")
for b in "${builds[@]}"; do
  [[ -x "$b/tools/ulvane" ]] || { echo "cold_tool_run.sh: no $b/tools/ulvane" >&2; exit 1; }
done
[[ -x "$build/bench/write_phantom" ]] || {
  echo "cold_tool_run.sh: no $build/bench/write_phantom (configure with ULVANE_BUILD_TOOLS and ULVANE_BUILD_BENCHMARKS on, as make test does)" >&2
  exit 1
}

if [[ -n "$keep" ]]; then
  mkdir -p "$keep"
  work=$(absolute "$keep")
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
case "$format" in
  dcm) "$build/bench/write_phantom" "$work/input" ;;
  png) "$build/bench/write_phantom" "$work/input" --png ;;
  *) echo "cold_tool_run.sh: --format dcm or png" >&2; exit 2 ;;
esac
input=$work/input/phantom.$format

# The library's exports as stubs: the enhancement returns a malloc'd copy of its input, as
# the real call returns its result, and the window proposal a fixed window.
if [[ $stub -eq 1 ]]; then
  cat > "$work/stub.c" << 'EOF'
#include <stdlib.h>
#include <string.h>
unsigned short* ImageEnhancement(unsigned short* pixels, int width, int height, int reference,
                                 int mode) {
  (void)reference; (void)mode;
  const size_t bytes = (size_t)width * (size_t)height * 2;
  unsigned short* out = malloc(bytes);
  if (out) memcpy(out, pixels, bytes);
  return out;
}
void AutoWindowing(const unsigned short* pixels, int width, int height, int* level, int* window,
                   int fullScale, int mode) {
  (void)pixels; (void)width; (void)height; (void)fullScale; (void)mode;
  *level = 2048; *window = 4096;
}
void SetIniNLogPath(const char* config, const char* log) { (void)config; (void)log; }
void SetImageSavePath(const char* path) { (void)path; }
void SetRawImageFilePath(const char* path) { (void)path; }
void GetLogFileName(char* name) { name[0] = 0; }
EOF
  cc -O2 -shared -fPIC -o "$work/stub.so" "$work/stub.c"
fi

# Variants: a build, with or without the stubs.
names=()
commands=()
envs=()
for i in "${!builds[@]}"; do
  b=${builds[$i]}
  label=$([[ $i -eq 0 ]] && echo build || echo baseline)
  mkdir -p "$work/$label"
  names+=("$label")
  envs+=("")
  commands+=("$b/tools/ulvane enhance --mode $mode --log $work/$label/log $input -o $work/$label/out.$format")
  if [[ $stub -eq 1 ]]; then
    names+=("$label+stub")
    envs+=("LD_PRELOAD=$work/stub.so")
    commands+=("$b/tools/ulvane enhance --mode $mode --log $work/$label/log $input -o $work/$label/stub.$format")
  fi
done

echo "phantom 4624 x 2550 in $input; cores $cores; $rounds rounds x $runs runs"
for v in "${!names[@]}"; do echo "  ${names[$v]}: ${envs[$v]:+${envs[$v]} }${commands[$v]}"; done

# One unmeasured run of each, so that every build starts with the input in the page cache.
for v in "${!names[@]}"; do
  env ${envs[$v]} taskset -c "$cores" ${commands[$v]} > /dev/null
done

for ((round = 0; round < rounds; ++round)); do
  order=("${!names[@]}")
  # Every other round in reverse, so that no build always runs first.
  if ((round % 2 == 1)); then
    reversed=()
    for ((k = ${#order[@]} - 1; k >= 0; --k)); do reversed+=("${order[$k]}"); done
    order=("${reversed[@]}")
  fi
  for v in "${order[@]}"; do
    tag=${names[$v]//+/-}
    env ${envs[$v]} hyperfine --style none --runs "$runs" --shell=none \
      --export-json "$work/$tag.round$round.json" \
      "taskset -c $cores ${commands[$v]}" > /dev/null
    env ${envs[$v]} /usr/bin/time -v -o "$work/$tag.round$round.time" \
      taskset -c "$cores" ${commands[$v]} > /dev/null 2>&1
  done
done

python3 - "$work" "$rounds" "${names[@]}" << 'EOF'
import json, re, statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
print(f"{'variant':<16}{'wall median s':>15}{'wall range s':>18}{'peak RSS median MB':>20}{'RSS range MB':>16}")
for name in names:
    tag = name.replace('+', '-')
    walls, peaks = [], []
    for r in range(rounds):
        with open(f"{work}/{tag}.round{r}.json") as f:
            walls += json.load(f)["results"][0]["times"]
        with open(f"{work}/{tag}.round{r}.time") as f:
            # GNU time reports kilobytes (KiB).
            peaks.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1)) / 1024)
    print(f"{name:<16}{statistics.median(walls):>15.3f}{min(walls):>9.3f}..{max(walls):<7.3f}"
          f"{statistics.median(peaks):>20.1f}{min(peaks):>9.1f}..{max(peaks):<6.1f}")
EOF
