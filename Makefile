# The front door: configure, build, test and run the demo with CMake.
BUILD_TYPE ?= RelWithDebInfo
BUILD_DIR ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The benchmarks need Google Benchmark, so only `make bench` builds them.
BENCH ?= OFF

.PHONY: all build configure test demo sample clean windows windows-test package bench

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

# Windows builds, cross-compiled with MinGW-w64: build-win32/starloom.exe
# and build-win64/starloom.exe (with their unit tests).
WINDOWS_TARGETS := win32:i686 win64:x86_64

windows:
	@set -e; for pair in $(WINDOWS_TARGETS); do \
	  dir=build-$${pair%%:*}; arch=$${pair##*:}; \
	  cmake -S . -B $$dir $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$$arch.cmake; \
	  cmake --build $$dir -j $(JOBS); \
	done

# The Windows unit tests under Wine, each build folder with its own prefix.
windows-test: windows
	@set -e; for dir in build-win32 build-win64; do \
	  WINEPREFIX=$(CURDIR)/$$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i; \
	  ctest --test-dir $$dir --output-on-failure -j $(JOBS); \
	done

# Release packages in build-packages/: a .tar.gz of the Linux build and a
# .zip of each Windows build.
package: build windows
	mkdir -p build-packages
	cd $(BUILD_DIR) && cpack -B $(CURDIR)/build-packages
	cd build-win32 && cpack -B $(CURDIR)/build-packages
	cd build-win64 && cpack -B $(CURDIR)/build-packages
	rm -rf build-packages/_CPack_Packages
	@ls -l build-packages

# Whole-process timings against a copy floor, then the stage benchmarks, on
# generated backgrounds kept in $(BUILD_DIR)/bench-data.
bench: BENCH := ON
bench: build
	bench/run_bench.sh $(BUILD_DIR)
	@echo
	cd $(BUILD_DIR)/bench-data && ../bench/starloom_stage_bench
