# The front door: `make test` and `make run` install what is missing, build, then test or run.
BUILD ?= build
ARGS ?=
# (getconf: macOS has no nproc.)
JOBS ?= $(shell getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

PREFIX ?= /usr/local

.PHONY: all setup configure build test run bench gallery format clean install uninstall test-asan test-tsan fuzz fuzz-short fuzz-build soak macos test-macos

all: build

setup:
	@bash tools/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory $(TEST_STAGES)

run: build
	$(BUILD)/norvy-saver $(ARGS)

# The program, Dawn beside it and XScreenSaver's settings description, under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/Uninstall.cmake

format:
	clang-format -i src/*.h src/*.cpp tests/*.cpp bench/*.cpp

clean:
	rm -rf $(BUILD)

# The Google benchmarks, then each scene's frame in layers of plain fill (BENCH_SCENES, BENCH_SIZES
# and BENCH_FRAMES narrow a run, e.g. BENCH_SCENES=zen BENCH_SIZES=1920x1080; BENCH_WHOLE_QUADS=1
# also times each scene with every sprite's whole quad shaded, interleaved).
BENCH_SCENES ?= zen,season,night,calm,dusk,moon,drift
BENCH_SIZES ?= 1920x1080,3840x2160
BENCH_FRAMES ?=
BENCH_WHOLE_QUADS ?=
bench: build
	$(BUILD)/bench/norvy_bench
	$(BUILD)/bench/layer_bench --scenes $(BENCH_SCENES) --sizes $(BENCH_SIZES) $(if $(BENCH_FRAMES),--frames $(BENCH_FRAMES)) \
	  $(if $(BENCH_WHOLE_QUADS),--whole-quads)

# One picture of each scene (and the season scene in each season, the warm moon) for the README,
# drawn by the program itself.
GALLERY_SIZE ?= 1280x720
GALLERY_SEED ?= 7
gallery: build
	@mkdir -p docs
	@for scene in zen night calm dusk moon drift; do \
	  $(BUILD)/norvy-saver --snapshot docs/scene-$$scene.png --scene $$scene --hold --seconds 45 \
	    --seed $(GALLERY_SEED) --size $(GALLERY_SIZE) || exit 1; done
	@for season in winter spring summer autumn; do \
	  $(BUILD)/norvy-saver --snapshot docs/season-$$season.png --scene season --season $$season --hold \
	    --seconds 45 --seed $(GALLERY_SEED) --size $(GALLERY_SIZE) || exit 1; done
	@# The moon is warm on its third showing: two full rounds of the seven scenes later.
	@$(BUILD)/norvy-saver --snapshot docs/moon-warm.png --scene moon --seconds 1050 \
	  --seed $(GALLERY_SEED) --size $(GALLERY_SIZE)
	@echo "gallery: pictures in docs/"

# The whole suite again under the address and undefined-behaviour sanitizers (a finding fails its
# test), then the tests labelled tsan under the thread sanitizer, each in its own build folder.
# Dawn and the Vulkan drivers are not instrumented. When the Vulkan loader finds the drivers by
# itself, the drivers it tries and unloads leave a few small blocks the leak checker can't trace
# to any library; naming the same drivers in VK_DRIVER_FILES avoids that.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
empty :=
space := $(empty) $(empty)
VK_DRIVERS = $(subst $(space),:,$(wildcard /usr/share/vulkan/icd.d/*.json /etc/vulkan/icd.d/*.json))
# Blocks that the driver and the Objective-C runtime keep for themselves: tools/lsan.supp.
SANITIZER_ENV = UBSAN_OPTIONS=print_stacktrace=1 $(if $(VK_DRIVERS),VK_DRIVER_FILES=$(VK_DRIVERS)) \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0
test-asan: setup
	@test -f $(ASAN_BUILD)/build.ninja || cmake -S . -B $(ASAN_BUILD) -G Ninja -DNORVY_SANITIZE=ON \
	  -DNORVY_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# Only what the tests labelled tsan run (the display loop's logic and the plug-in's threads).
test-tsan: setup
	@test -f $(TSAN_BUILD)/build.ninja || cmake -S . -B $(TSAN_BUILD) -G Ninja -DNORVY_TSAN=ON \
	  -DNORVY_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tsan_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L tsan

# The command-line fuzzer (clang's libFuzzer): `make test` runs it briefly from the committed
# corpus, `make fuzz` for FUZZ_SECONDS. New inputs go to the build folder, not the source tree.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
fuzz-build: setup
	@test -f $(FUZZ_BUILD)/build.ninja || cmake -S . -B $(FUZZ_BUILD) -G Ninja -DNORVY_FUZZ=ON -DNORVY_TESTS=OFF \
	  -DNORVY_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target cli_fuzz
fuzz-short fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/cli_fuzz -max_total_time=$(if $(filter fuzz,$@),$(FUZZ_SECONDS),20) \
	  -dict=fuzz/cli.dict -print_final_stats=1 $(FUZZ_BUILD)/corpus fuzz/corpus

# A week of show time, made frame by frame as a screen would (`make test` plays an hour of it).
soak: build
	nice $(BUILD)/tests/soak --days 7

# ---- macOS ----
# On Linux, `make macos` builds the screen saver for Macs: build-macos/Norvy.saver, universal (arm64
# and x86_64), macOS 13 or later, from the same CMake code as on a Mac (cmake/macos-cross/ has the
# compilers and link stubs), with the program compiled for macOS too. `make test` then checks the
# bundle's Mach-O files as a Mac's loader would meet them (CTest in build-macos). On a Mac the
# ordinary build makes build/Norvy.saver, and its CTest loads it and draws; the fuzzer (Apple's
# clang has no libFuzzer) and the sanitizer stages are Linux's.
MACOS_BUILD ?= build-macos
ifeq ($(shell uname -s),Darwin)
TEST_STAGES = macos
macos: build
else
TEST_STAGES = test-macos fuzz-short test-asan test-tsan
macos: build
	@bash tools/setup.sh --macos
	@test -f $(MACOS_BUILD)/build.ninja || cmake -S . -B $(MACOS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross/toolchain.cmake -DNORVY_THUMBNAIL_PROGRAM=$(abspath $(BUILD))/norvy-saver
	cmake --build $(MACOS_BUILD) -j $(JOBS)
test-macos: macos
	cd $(MACOS_BUILD) && ctest --output-on-failure -j $(JOBS)
endif

# ---- Windows ----
# On Linux, `make windows` cross-builds Norvy.scr with mingw-w64: the program as a Windows screen
# saver, Dawn's DLL beside it and a zip of both with a read-me, in WINDOWS_BUILD. `make test` then
# runs the Windows build's tests under Wine (CTest in build-windows), against the Linux build's
# program and tools.
WINDOWS_BUILD ?= build-windows
.PHONY: windows windows-configure test-windows clean-windows
ifneq ($(shell uname -s),Darwin)
TEST_STAGES := test-windows $(TEST_STAGES)
endif
windows-configure:
	@bash tools/setup.sh --windows
	@test -f $(WINDOWS_BUILD)/build.ninja || cmake -S . -B $(WINDOWS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DNORVY_BENCHMARKS=OFF -DNORVY_LINUX_BUILD=$(CURDIR)/$(BUILD)

windows: windows-configure
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target norvy-saver windows_zip

test-windows: build windows-configure
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)

clean: clean-windows
clean-windows:
	rm -rf $(WINDOWS_BUILD)
