# Top-level commands. Each one installs what is missing first (scripts/setup is
# idempotent), so they work on a fresh Debian 12 machine.
#   make test    every build and every test: native, sanitizers, fuzz (bounded), Windows under Wine
#   make demo    the demo casino published, served on loopback and installed under Wine
#                (ROAD=delta: from the package server by the delta protocol, then
#                updated there after a few bytes of one package file changed)
#                (builds only casino-ops, install.exe, the demo casino and its walker)
#   make fresh-check
#                make demo in a pristine Debian 12 root (FRESH_CHECK_ARGS=--test: make test too)
#   make faults  every recovery scenario on both download roads under Wine, and its table
#   make bench   the benchmarks (never part of make test), the soak included; one table of
#                every figure and its target at the end (BENCH_BEFORE_INSTALLER=<an earlier
#                install.exe>: its peak private memory beside this build's, same installations)
#   make soak    the soak of casino-ops serve alone (SOAK_SECONDS, default 600)
#   make fuzz    the fuzz targets for longer (FUZZ_SECONDS each, default 300; FUZZ_TARGETS=
#                "<name> ..." runs only those)

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300
SOAK_SECONDS ?= 600
# make demo ROAD=delta: the demo over the package server instead of the CDN.
# make demo SIGN_KEY=<file>: signed content; the key is made there (casino-ops keygen)
#                when missing, and install.exe is built with its public key.
ROAD ?= cdn

.PHONY: all setup native asan fuzz-build windows test demo fresh-check faults bench soak fuzz format clean

all: native windows

setup:
	@bash scripts/setup

native: setup
	cmake --preset native >/dev/null
	cmake --build build/native -j$(JOBS)

asan: setup
	cmake --preset asan >/dev/null
	cmake --build build/asan -j$(JOBS)

fuzz-build: setup
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j$(JOBS) --target fuzzers

windows: setup native
	cmake --preset windows -DCASINO_NATIVE_BUILD_DIR=$(CURDIR)/build/native >/dev/null
	cmake --build build/windows -j$(JOBS)

test: setup
	@bash scripts/test-all

demo:
	@ROAD=$(ROAD) SIGN_KEY=$(SIGN_KEY) bash scripts/demo-all

fresh-check:
	@bash scripts/fresh-check $(FRESH_CHECK_ARGS)

faults: setup native windows
	@bash scripts/faults build/windows

bench: setup native windows
	@SOAK_SECONDS=$(SOAK_SECONDS) bash scripts/bench

soak: setup native
	@SOAK_SECONDS=$(SOAK_SECONDS) bash bench/soak.sh

fuzz: fuzz-build
	@FUZZ_TARGETS="$(FUZZ_TARGETS)" bash scripts/run-fuzzers $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
