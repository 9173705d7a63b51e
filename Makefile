# A thin front over CMake and CTest. `make run` and `make test` install what
# is missing first (scripts/packages.txt), so both work on a fresh machine.
BUILD_DIR ?= build
SANITIZE ?= 0
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

ifeq ($(SANITIZE),1)
  BUILD_DIR := build-sanitize
  CMAKE_FLAGS += -DTCP_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
  CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

# `make bench` builds in Release in its own directory (the window included,
# no tests) and runs every program in bench/. BENCH_SCALE=small runs tiny
# sizes, only to keep them working; BENCH_ARGS go to every program
# (--repeat=N). The window's benchmarks need no display: they run offscreen,
# or start their own Xvfb.
BENCH_DIR := build-release
BENCH_SCALE ?= full
BENCH_ARGS ?=

.PHONY: all deps configure build run test fuzz bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD_DIR)/shell/tcp-server

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Each libFuzzer target for FUZZ_SECONDS seconds (clang, ASan, UBSan).
fuzz: deps
	fuzz/run.sh $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTCP_WITH_SHELL=ON -DTCP_WITH_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@status=0; for program in $(BENCH_DIR)/bench/bench_*; do \
	  [ -x "$$program" ] || continue; \
	  echo "== $$program --scale=$(BENCH_SCALE) $(BENCH_ARGS)"; \
	  "$$program" --scale=$(BENCH_SCALE) $(BENCH_ARGS) || status=1; \
	  echo; \
	done; exit $$status

clean:
	rm -rf build build-sanitize build-release build-fuzz
