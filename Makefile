# The front door: `make test` and `make run` install what is missing, build, then test or run.
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

PREFIX ?= /usr/local

.PHONY: all setup configure build test run bench gallery format clean install uninstall

all: build

setup:
	@bash tools/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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
# and BENCH_FRAMES narrow a run, e.g. BENCH_SCENES=zen BENCH_SIZES=1920x1080; BENCH_BASELINE=FILE.wgsl
# also times each scene through that sprite shader, interleaved).
BENCH_SCENES ?= zen,season,night,calm,dusk,moon,drift
BENCH_SIZES ?= 1920x1080,3840x2160
BENCH_FRAMES ?=
BENCH_BASELINE ?=
bench: build
	$(BUILD)/bench/norvy_bench
	$(BUILD)/bench/layer_bench --scenes $(BENCH_SCENES) --sizes $(BENCH_SIZES) $(if $(BENCH_FRAMES),--frames $(BENCH_FRAMES)) \
	  $(if $(BENCH_BASELINE),--baseline $(BENCH_BASELINE))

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
