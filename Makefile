# The front door: `make test` and `make run` install what is missing, build, then test or run.
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test run bench gallery contact-sheet format clean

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

format:
	clang-format -i src/*.h src/*.cpp tests/*.cpp bench/*.cpp

clean:
	rm -rf $(BUILD)
