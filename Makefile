# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The sample the demo enhances, and where the results go.
DEMO_SAMPLE ?= samples/cr_chest_pa_15bit.png
DEMO_OUT ?= demo-output

.PHONY: all deps configure build test test-sanitizers fuzz demo bench windows windows-test clean \
	format format-check studio-screenshot

all: build

deps:
	@scripts/install-deps.sh

# The benchmarks build with the tests, which smoke-run each of them once.
configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DULVANE_BUILD_TESTS=ON -DULVANE_BUILD_TOOLS=ON \
	  -DULVANE_BUILD_PYTHON=ON -DULVANE_BUILD_BENCHMARKS=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole C++ suite (the library's, the exports', the tool's and its command-line cases, the
# studio's, the benchmarks' smoke run) under AddressSanitizer and UndefinedBehaviorSanitizer,
# then under ThreadSanitizer; the Python package is not built there, so its tests do not run.
# Left out (SANITIZER_EXCLUDE, a ctest -E regex): cli.huge, whose commands run the tool under an
# address-space limit (prlimit --as) that the sanitizers' fixed shadow mappings cannot start
# under (every such command is kept in that one case). Left out of ThreadSanitizer only
# (TSAN_EXCLUDE): the studio's runs: the server forks a child per run from its threaded process
# and the library starts workers in it, which ThreadSanitizer does not support (it ends such a
# child).
SANITIZER_EXCLUDE ?= ^cli\.huge$$
TSAN_EXCLUDE ?= $(SANITIZER_EXCLUDE)|^studio\.(server|browser)$$|^StudioLatestRun\.ANewerRequestEndsTheOlderChild$$
SANITIZER_BUILDS = -DULVANE_BUILD_TESTS=ON -DULVANE_BUILD_TOOLS=ON -DULVANE_BUILD_BENCHMARKS=ON \
  -DULVANE_BUILD_PYTHON=OFF
test-sanitizers: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANE_SANITIZE="address;undefined" \
	  $(SANITIZER_BUILDS) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) -E '$(SANITIZER_EXCLUDE)'
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANE_SANITIZE=thread \
	  $(SANITIZER_BUILDS) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) $(if $(TSAN_EXCLUDE),-E '$(TSAN_EXCLUDE)')

# Each libFuzzer target for FUZZ_SECONDS on its committed seed corpus (copied, so that the
# corpus in the repository only changes on purpose).
# The tool walks a DICOM file before GDCM reads it (declared lengths, delimiters, pixel
# description) and decodes its pixels in a child process, so an assertion of Debian's GDCM ends
# only the child. Coverage inside that child is not seen by the fuzzer (fuzz_dicom_structure runs
# the walk alone in process, so that its coverage guides it); a sanitizer finding
# there still leaves a crash- file in $(BUILD)-fuzz/artifacts-<target>/ (its report goes to the
# child's discarded standard error), which fails the run. An input slower than libFuzzer's
# report threshold (10 s) leaves a slow-unit- file that is listed but fails nothing: -timeout
# is what catches a hang.
# Leaks inside the third-party decoders are suppressed (fuzz/lsan_suppressions.txt).
# FUZZ_REPLAY_TARGETS lists targets that only replay their corpus (none at present).
FUZZ_SECONDS ?= 30
FUZZ_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan_suppressions.txt
FUZZ_TARGETS ?= fuzz_ini_reader fuzz_settings fuzz_image_readers fuzz_dicom_structure
FUZZ_REPLAY_TARGETS ?=
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANE_BUILD_FUZZERS=ON -DULVANE_BUILD_TESTS=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(FUZZ_TARGETS) $(FUZZ_REPLAY_TARGETS)
	@set -e; for t in $(FUZZ_REPLAY_TARGETS); do \
	  echo "replaying the corpus of $$t"; \
	  $(FUZZ_ENV) ./$(BUILD)-fuzz/fuzz/$$t -runs=0 fuzz/corpus/$${t#fuzz_} > $(BUILD)-fuzz/$$t.log 2>&1 \
	    || { tail -n 40 $(BUILD)-fuzz/$$t.log; exit 1; }; \
	  tail -n 1 $(BUILD)-fuzz/$$t.log; \
	done
	@set -e; for t in $(FUZZ_TARGETS); do \
	  corpus=$(BUILD)-fuzz/corpus-$$t; rm -rf $$corpus; mkdir -p $$corpus; \
	  cp fuzz/corpus/$${t#fuzz_}/* $$corpus/; \
	  artifacts=$(BUILD)-fuzz/artifacts-$$t; rm -rf $$artifacts; mkdir -p $$artifacts; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  (cd $(BUILD)-fuzz && $(FUZZ_ENV) ./fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=60 -rss_limit_mb=4096 \
	    -artifact_prefix=artifacts-$$t/ corpus-$$t > $$t.log 2>&1) || { tail -n 40 $(BUILD)-fuzz/$$t.log; exit 1; }; \
	  for slow in $$artifacts/slow-unit-*; do \
	    if [ -e "$$slow" ]; then echo "$$t: slow input (reported, not a failure): $$slow"; fi; \
	  done; \
	  if [ -n "$$(ls -A $$artifacts | grep -v '^slow-unit-')" ]; then \
	    echo "$$t: findings in a child process:"; ls $$artifacts; exit 1; \
	  fi; \
	  tail -n 1 $(BUILD)-fuzz/$$t.log; \
	done

# Formatting is pinned by .clang-format (Debian's clang-format 14); CI fails on any drift.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' '*.c')
format: deps
	clang-format -i $(FORMAT_FILES)
format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

# Enhances the bundled sample with the bundled panoramic settings, through the `ulvane` tool.
demo: build
	@rm -rf $(DEMO_OUT) && mkdir -p $(DEMO_OUT)
	$(BUILD)/tools/ulvane enhance $(DEMO_SAMPLE) -o $(DEMO_OUT)/enhanced.png -o $(DEMO_OUT)/enhanced.dcm \
	  --preview $(DEMO_OUT)/preview.png --log $(DEMO_OUT)/log
	@echo
	@echo "Demo output in $(DEMO_OUT)/:"
	@echo "  enhanced.png  the enhanced image, 16-bit PNG (12 significant bits)"
	@echo "  enhanced.dcm  the same as DICOM, with the proposed window"
	@echo "  preview.png   8-bit preview: the input (left) and the enhanced image (right)"
	@echo "  log/          the library's processing log"

# Remakes the README's picture of `ulvane studio` (headless chromium), outside the tests.
studio-screenshot: build
	scripts/studio-screenshot.sh $(BUILD)

# Ulvane.dll and the Win32 test host, cross-built with mingw-w64.
WINDOWS_BUILD ?= $(BUILD)-windows
windows:
	@scripts/install-deps.sh --windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DULVANE_BUILD_TESTS=OFF
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "built: $(WINDOWS_BUILD)/Ulvane.dll $(WINDOWS_BUILD)/ulvane_host.exe"

# The DLL under Wine against the Linux library: results and dumps compared byte for byte.
windows-test: windows build
	tests/host/compare_windows_build.sh $(BUILD) $(WINDOWS_BUILD)

# The benchmarks compare with OpenCV where it is installed; the cold tool run
# (bench/cold_tool_run.sh) times with hyperfine and GNU time.
bench: deps
	@scripts/install-deps.sh libopencv-dev hyperfine time
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DULVANE_BUILD_TESTS=OFF -DULVANE_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@echo "benchmarks: $(BUILD)-bench/bench/ulvane_bench"

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(WINDOWS_BUILD) demo-output
