# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DULVANE_BUILD_TESTS=ON -DULVANE_BUILD_PYTHON=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/tools/ulvane_demo_host demo-output

bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DULVANE_BUILD_TESTS=OFF -DULVANE_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@echo "benchmarks: $(BUILD)-bench/bench/ulvane_bench"

clean:
	rm -rf $(BUILD) $(BUILD)-bench demo-output
