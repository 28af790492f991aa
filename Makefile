# Two commands do all the set-up on a fresh Debian 12 machine: `make play` and `make test`
# (`make check` for the quick part of the suite).
# Every target first installs whatever Debian packages are missing.

PRESET ?= release
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)
ARGS   ?=
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

.PHONY: all deps configure build play test check bench server cluster install package fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Starts the game with its embedded room server.
play: build
	$(BUILD)/src/app/knockabout $(ARGS)

# Builds and runs the whole suite (unit, integration, slow): the windowed screenshot and league
# tests take minutes. Run it before a merge.
test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900

# Builds and runs the unit and integration tests only (well under a minute): while working.
check: build
	cd $(BUILD) && ctest -j $(JOBS) -L 'unit|integration' --output-on-failure --timeout 900

bench: build
	@scripts/run-benches $(BUILD)

# The standalone room server (default 127.0.0.1:5055).
server: build
	$(BUILD)/src/app/knockabout-server $(ARGS)

# A local Redis and N servers in one room directory, each pinned to a core (default N=3).
N ?= 3
cluster: build
	scripts/run-cluster $(N) $(ARGS)

# Installs the game, the server and the assets under PREFIX (bin/, share/knockabout/assets/).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Builds the Debian package $(BUILD)/knockabout_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

# Runs each libFuzzer target for FUZZ_SECONDS.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
