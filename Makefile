# The front door: configure, build, test and run the demo with CMake.
BUILD_TYPE ?= RelWithDebInfo
BUILD_DIR ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The benchmarks need Google Benchmark, so only `make bench` builds them.
BENCH ?= OFF

.PHONY: all build configure test demo sample clean bench

all: build

configure:
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSTARLOOM_BUILD_BENCH=$(BENCH)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Converts the bundled sample in build/demo/, so the source tree stays clean.
demo: build
	mkdir -p $(BUILD_DIR)/demo
	cp samples/nebula.btg $(BUILD_DIR)/demo/
	cd $(BUILD_DIR)/demo && ../starloom nebula.btg </dev/null
	@echo
# starloom-info and starloom-render: a report of each file, a panorama of each.
	cd $(BUILD_DIR)/demo && ../starloom-info nebula.btg nebula.HOD
	cd $(BUILD_DIR)/demo && ../starloom-render nebula.btg -o nebula-btg.png
	cd $(BUILD_DIR)/demo && ../starloom-render nebula.HOD -o nebula-hod.png
	@echo
	@ls -l $(BUILD_DIR)/demo

clean:
	rm -rf $(BUILD_DIR)

# Rewrites the bundled sample from its generator.
sample: build
	$(BUILD_DIR)/samples/starloom_generate_nebula samples/nebula.btg

# Whole-process timings against a copy floor, then the stage benchmarks, on
# generated backgrounds kept in $(BUILD_DIR)/bench-data.
bench: BENCH := ON
bench: build
	bench/run_bench.sh $(BUILD_DIR)
	@echo
	cd $(BUILD_DIR)/bench-data && ../bench/starloom_stage_bench
