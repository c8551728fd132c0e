# The front door: configure, build, test and run the demo with CMake.
BUILD_TYPE ?= RelWithDebInfo
BUILD_DIR ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The benchmarks need Google Benchmark, so only `make bench` builds them.
BENCH ?= OFF
# Warnings as errors (ON in CI); off by default so a newer compiler's new
# warnings do not stop a build.
WERROR ?= OFF

.PHONY: all deps package-deps build configure test demo docs-pictures sample panoramas clean windows windows-test \
  package bench

all: build

# The Debian packages the build needs (and with BENCH=ON, as for `make bench`,
# the benchmarks'): installed when run as root, otherwise the command to
# install them is printed and make stops.
deps:
	@bash scripts/deps.sh
	@if [ "$(BENCH)" = ON ]; then bash scripts/deps.sh bench; fi

configure: deps
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSTARLOOM_BUILD_BENCH=$(BENCH) \
	  -DSTARLOOM_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Converts the bundled sample in build/demo/, so the source tree stays clean.
demo: build
	rm -rf $(BUILD_DIR)/demo && mkdir -p $(BUILD_DIR)/demo
	cp samples/nebula.btg $(BUILD_DIR)/demo/
	cd $(BUILD_DIR)/demo && ../starloom nebula.btg </dev/null
	@echo
# starloom-info and starloom-render: a report of each file; the BTG and its HOD
# as panoramas to hold side by side, a view of the HOD and its cube map.
	cd $(BUILD_DIR)/demo && ../starloom-info nebula.btg nebula.HOD
	cd $(BUILD_DIR)/demo && ../starloom-render nebula.btg -o nebula-btg.png
	cd $(BUILD_DIR)/demo && ../starloom-render nebula.HOD -o nebula-hod.png
	cd $(BUILD_DIR)/demo && ../starloom-render nebula.HOD --view 0,0 -o nebula-view.png
	cd $(BUILD_DIR)/demo && ../starloom-render nebula.HOD --cubemap=cross -o nebula-cross.png
	cd $(BUILD_DIR)/demo && ../starloom-render nebula.HOD --cubemap -o nebula-cube.png
	@echo
# starloom-build: a new background from a generated panorama, drawn back.
	mkdir -p $(BUILD_DIR)/demo/panorama
	$(BUILD_DIR)/samples/starloom_generate_panoramas $(BUILD_DIR)/demo/panorama --width 2048
	cd $(BUILD_DIR)/demo/panorama && ../../starloom-build planet.png --faces 75000 --report -o planet.HOD
	cd $(BUILD_DIR)/demo/panorama && ../../starloom-render planet.HOD -o planet-built.png
	cd $(BUILD_DIR)/demo/panorama && ../../starloom-render planet.HOD --wireframe -o planet-built-wire.png
	@echo "the panorama: $(BUILD_DIR)/demo/panorama/planet.png, drawn back from what was built: planet-built.png"
	@echo
	@ls -l $(BUILD_DIR)/demo
	@echo
	@echo "Side by side: $(BUILD_DIR)/demo/nebula-btg.png (the first game's sky) and"
	@echo "$(BUILD_DIR)/demo/nebula-hod.png (the converted HOD)."

# The small pictures of README.md, in docs/pictures/, from the bundled sample:
# the BTG and its HOD, the HOD without half-tone, a view and the cube cross.
DOCS_PICTURES := docs/pictures
docs-pictures: build
	rm -rf $(BUILD_DIR)/docs-pictures && mkdir -p $(BUILD_DIR)/docs-pictures $(DOCS_PICTURES)
	cp samples/nebula.btg $(BUILD_DIR)/docs-pictures/
	cd $(BUILD_DIR)/docs-pictures && ../starloom nebula.btg </dev/null >/dev/null
	cd $(BUILD_DIR)/docs-pictures && cp nebula.btg nebula-nh.btg && ../starloom /NH nebula-nh.btg </dev/null >/dev/null
	cd $(BUILD_DIR)/docs-pictures && cp nebula.btg nebula-b2.btg && ../starloom /B:2 nebula-b2.btg </dev/null >/dev/null
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula.btg -o $(DOCS_PICTURES)/nebula-btg.png
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula.HOD -o $(DOCS_PICTURES)/nebula-hod.png
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula-nh.HOD -o $(DOCS_PICTURES)/nebula-hod-nh.png
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula-b2.HOD -o $(DOCS_PICTURES)/nebula-hod-b2.png
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula.HOD --view 0,0 -o $(DOCS_PICTURES)/nebula-view.png
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula.HOD --cubemap=cross -o $(DOCS_PICTURES)/nebula-cross.png
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula.HOD --wireframe --view 0,0 -o $(DOCS_PICTURES)/nebula-view-wire.png
	cd $(BUILD_DIR)/docs-pictures && ../starloom-build nebula.btg -o nebula-built.HOD >/dev/null
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/nebula-built.HOD -o $(DOCS_PICTURES)/nebula-built.png
	$(BUILD_DIR)/samples/starloom_generate_panoramas $(BUILD_DIR)/docs-pictures --width 2048 >/dev/null
	cd $(BUILD_DIR)/docs-pictures && ../starloom-build stars.png --stars -o stars.HOD >/dev/null
	$(BUILD_DIR)/starloom-render -w 480 $(BUILD_DIR)/docs-pictures/stars.HOD --view 109.2,45.3 --fov 8 -o $(DOCS_PICTURES)/stars-fitted.png
	@ls -l $(DOCS_PICTURES)

clean:
	rm -rf $(BUILD_DIR)

# Rewrites the bundled sample from its generator.
sample: build
	$(BUILD_DIR)/samples/starloom_generate_nebula samples/nebula.btg

# Rewrites starloom-build's test fixtures from the panorama generator.
panoramas: build
	$(BUILD_DIR)/samples/starloom_generate_panoramas tests/images --width 256 --tga

# Sanitizer suite, fuzzing and static checks.
CHECK_DIR ?= build-check
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
# float-cast-overflow is not part of g++'s "undefined": it catches float-to-integer UB.
SANITIZE := -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all \
  -fno-omit-frame-pointer
FUZZ_TARGETS := btg_conversion arguments hod_reader panorama_image
# Generated sources keep their generator's layout (CI compares them with it).
GENERATED_SOURCES := numeric/pi_constants.h
SOURCES = $(filter-out $(GENERATED_SOURCES),$(shell git ls-files '*.cpp' '*.h'))

.PHONY: check fuzz fuzz-build fuzz-corpus valgrind lint format format-check

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer; any
# report ends the test that made it.
check:
	cmake -S . -B $(CHECK_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARLOOM_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build $(CHECK_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(CHECK_DIR) --output-on-failure -j $(JOBS)

fuzz-build:
	CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSTARLOOM_BUILD_TESTS=OFF -DSTARLOOM_BUILD_FUZZERS=ON -DSTARLOOM_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Runs each target for FUZZ_SECONDS on a copy of the seed corpus; a finding
# stops the run with the crashing input in $(FUZZ_DIR)/artifacts/.
fuzz: fuzz-build
	@mkdir -p $(FUZZ_DIR)/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t || exit 1; \
	  echo "== fuzz target $$t, $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/fuzz/starloom_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -rss_limit_mb=2048 -malloc_limit_mb=64 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t- \
	    $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t >$(FUZZ_DIR)/$$t.log 2>&1; rc=$$?; \
	  grep -E 'stat::number_of_executed_units|stat::peak_rss|ERROR|SUMMARY|INFO: seed corpus' \
	    $(FUZZ_DIR)/$$t.log; \
	  [ $$rc -eq 0 ] || { echo "fuzz target $$t found a fault (log: $(FUZZ_DIR)/$$t.log)"; exit 1; }; \
	done

# Rewrites the committed seed corpora from their generator.
fuzz-corpus: fuzz-build
	rm -rf fuzz/corpus && mkdir -p $(addprefix fuzz/corpus/,$(FUZZ_TARGETS))
	$(FUZZ_DIR)/fuzz/starloom_make_corpus fuzz/corpus
	$(FUZZ_DIR)/samples/starloom_generate_panoramas fuzz/corpus/panorama_image --width 16 --tga
	rm fuzz/corpus/panorama_image/stars.txt

# The sample conversion under valgrind memcheck: no errors, no leaks.
valgrind: build
	rm -rf $(BUILD_DIR)/valgrind && mkdir -p $(BUILD_DIR)/valgrind
	cp samples/nebula.btg $(BUILD_DIR)/valgrind/
	cd $(BUILD_DIR)/valgrind && valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
	  --errors-for-leak-kinds=all --error-exitcode=99 --suppressions=$(CURDIR)/tests/valgrind.supp \
	  ../starloom nebula.btg </dev/null >run.txt
	test -s $(BUILD_DIR)/valgrind/nebula.HOD

# cppcheck's warning, performance and portability classes; small records such
# as a point of three doubles are passed by value on purpose (passedByValue).
CPPCHECK_FLAGS := --library=googletest --enable=warning,performance,portability --std=c++20 \
  --suppress=passedByValue --error-exitcode=1 --inline-suppr --quiet

# clang-tidy (checks in .clang-tidy) and cppcheck over every source that this
# build compiles (the Windows-only sources are built and checked by the Windows
# builds); the fuzz targets are checked with the fuzz build's compile commands.
# render/image_codec.cpp compiles stb's code, which is not ours to check.
THIRD_PARTY_GLUE := render/image_codec.cpp
lint: build fuzz-build
	sed -n 's|.*"file": "$(CURDIR)/\([^"]*\.cpp\)".*|\1|p' $(BUILD_DIR)/compile_commands.json | \
	  grep -v -x -F $(THIRD_PARTY_GLUE) | sort -u | xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD_DIR) --quiet
	git ls-files 'fuzz/*.cpp' | xargs -P $(JOBS) -n 1 clang-tidy -p $(FUZZ_DIR) --quiet
	cppcheck --project=$(BUILD_DIR)/compile_commands.json $(CPPCHECK_FLAGS) -i $(BUILD_DIR) \
	  -i $(CURDIR)/$(THIRD_PARTY_GLUE)
	cppcheck -I . $(CPPCHECK_FLAGS) fuzz

format:
	clang-format -i $(SOURCES)

# Fails when a source differs from the house format of .clang-format.
format-check:
	clang-format --dry-run --Werror $(SOURCES)

# What the Windows builds and the packages need besides the build's own
# packages (scripts/deps.sh's package group).
package-deps:
	@bash scripts/deps.sh package

# Windows builds, cross-compiled with MinGW-w64: build-win32/starloom.exe
# and build-win64/starloom.exe (with their unit tests).
WINDOWS_TARGETS := win32:i686 win64:x86_64

windows: package-deps
	@set -e; for pair in $(WINDOWS_TARGETS); do \
	  dir=build-$${pair%%:*}; arch=$${pair##*:}; \
	  cmake -S . -B $$dir $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSTARLOOM_WERROR=$(WERROR) \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$$arch.cmake; \
	  cmake --build $$dir -j $(JOBS); \
	done

# The Windows unit tests under Wine, each build folder with a fresh prefix of
# its own; the prefix's first start takes a while, so it is made here rather
# than inside a test's time limit.
windows-test: windows
	@set -e; for dir in build-win32 build-win64; do \
	  echo "== unit tests of $$dir under Wine"; \
	  rm -rf "$(CURDIR)/$$dir/wineprefix"; \
	  WINEPREFIX=$(CURDIR)/$$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
	    wineboot -i >/dev/null 2>&1 || true; \
	  ctest --test-dir $$dir --output-on-failure -j $(JOBS); \
	done

# Release packages in build-packages/: a .tar.gz and a .deb of the Linux build
# and a .zip of each Windows build, each with the page that works opened as a
# file (make web-file). Their packages are checked before the long builds.
package: package-deps build windows web-file
	mkdir -p build-packages
	@set -e; for dir in $(BUILD_DIR) build-win32 build-win64; do \
	  echo "cmake -B $$dir -DSTARLOOM_FILE_PAGE=$(CURDIR)/$(WEB_FILE_DIR)"; \
	  cmake -S . -B $$dir -DSTARLOOM_FILE_PAGE=$(CURDIR)/$(WEB_FILE_DIR) >/dev/null; \
	done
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
	@echo
	bench/run_build_bench.sh $(BUILD_DIR)
	@echo
# the page's build time against the tool's, once the page is built (make web)
	@if [ -f $(WEB_DIR)/starloom_web_build.wasm ]; then \
	  node web/tests/build_time.mjs $(BUILD_DIR)/bench-data/panoramas/2048/planet.png $(BUILD_DIR) $(WEB_WORK); \
	else echo "the page's build time: run make web first"; fi

# The converter in the browser.
# build-web/ holds the page alone (any static host serves it); the WebAssembly
# build, the npm packages and the test output stay in build-web-work/.
WEB_DIR ?= build-web
WEB_WORK ?= build-web-work
# The page to open as a file, with no server: what the packages carry.
WEB_FILE_DIR ?= build-web-file
WEB_PORT ?= 8000
WEB_PAGE_FILES := $(wildcard web/*.html web/*.css web/*.js web/*.svg)

.PHONY: web web-file web-serve web-test web-test-deps

# Emscripten's JavaScript optimiser needs Debian's node-acorn (NODE_PATH).
web:
	@bash scripts/deps.sh web
	mkdir -p $(WEB_WORK)/npm $(WEB_DIR)/vendor
	cp web/package.json web/package-lock.json $(WEB_WORK)/npm/
	cd $(WEB_WORK)/npm && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_WORK)/wasm $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=Release -DSTARLOOM_BUILD_TESTS=OFF \
	  -DSTARLOOM_WEB_OUTPUT=$(CURDIR)/$(WEB_DIR)
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_WORK)/wasm -j $(JOBS) --target starloom_web starloom_web_build
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_WORK)/wasm-threads $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=Release -DSTARLOOM_BUILD_TESTS=OFF -DSTARLOOM_WEB_THREADS=ON \
	  -DSTARLOOM_WEB_OUTPUT=$(CURDIR)/$(WEB_DIR)
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_WORK)/wasm-threads -j $(JOBS) --target starloom_web_build
	cp $(WEB_PAGE_FILES) $(WEB_DIR)/
	cp $(WEB_WORK)/npm/node_modules/fflate/esm/browser.js $(WEB_DIR)/vendor/fflate.js
	cp $(WEB_WORK)/npm/node_modules/fflate/LICENSE $(WEB_DIR)/vendor/fflate-LICENSE.txt
	@find $(WEB_DIR) -type f -printf '%s\n' | awk '{s += $$1} END {print "web page: " s " bytes in $(WEB_DIR)/"}'

# The same page for a file:// address, which may not load ES modules, fetch
# or start a worker from a file: one classic script (esbuild joins the
# modules) with the WebAssembly inside (web/file_page.mjs).
web-file: web
	rm -rf $(WEB_FILE_DIR)
	node web/file_page.mjs $(WEB_DIR) $(WEB_FILE_DIR)

# Serves the page on localhost only; nothing leaves the browser. With
# WEB_ISOLATED=1 it is served cross-origin isolated, and builds on threads.
web-serve:
	python3 scripts/serve_web.py $(WEB_PORT) $(WEB_DIR) $(if $(WEB_ISOLATED),--isolated)

web-test-deps:
	@bash scripts/deps.sh web-test

# The page's own logic in Node, then the page in headless Chromium against
# the command-line build (web/tests/browser.test.mjs, and build.test.mjs for
# the builder), its weight, layout and contrast (stage.test.mjs), and the
# page opened as a file (file_page.test.mjs).
web-test: web-test-deps build web web-file
	node --test web/tests/page.test.mjs
	STARLOOM_BUILD_DIR=$(BUILD_DIR) STARLOOM_WEB_WORK=$(WEB_WORK) node --test web/tests/browser.test.mjs
	STARLOOM_BUILD_DIR=$(BUILD_DIR) STARLOOM_WEB_WORK=$(WEB_WORK) STARLOOM_WEB_DIR=$(WEB_DIR) \
	  node --test web/tests/build.test.mjs
	STARLOOM_WEB_WORK=$(WEB_WORK) node --test web/tests/stage.test.mjs
	STARLOOM_BUILD_DIR=$(BUILD_DIR) STARLOOM_WEB_WORK=$(WEB_WORK) STARLOOM_WEB_DIR=$(WEB_DIR) \
	  node --test web/tests/threads.test.mjs
	STARLOOM_BUILD_DIR=$(BUILD_DIR) STARLOOM_WEB_WORK=$(WEB_WORK) STARLOOM_WEB_DIR=$(WEB_DIR) \
	  STARLOOM_WEB_FILE_DIR=$(WEB_FILE_DIR) node --test web/tests/file_page.test.mjs
