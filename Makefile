# Two commands do all the set-up on a fresh Debian 12 machine: `make play` and `make test`.
# Every target first installs whatever Debian packages are missing.

PRESET ?= release
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)
ARGS   ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build play test bench server fuzz clean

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

# Builds and runs every test (unit, integration, slow).
test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900

bench: build
	@scripts/run-benches $(BUILD)

# The standalone room server (default 127.0.0.1:5055).
server: build
	$(BUILD)/src/app/knockabout-server $(ARGS)

# Runs each libFuzzer target for FUZZ_SECONDS.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
