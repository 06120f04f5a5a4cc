# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The sample the demo enhances, and where the results go.
DEMO_SAMPLE ?= samples/cr_chest_pa_15bit.png
DEMO_OUT ?= demo-output

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DULVANE_BUILD_TESTS=ON -DULVANE_BUILD_TOOLS=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DULVANE_BUILD_TESTS=OFF -DULVANE_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@echo "benchmarks: $(BUILD)-bench/bench/ulvane_bench"

clean:
	rm -rf $(BUILD) $(BUILD)-bench demo-output
