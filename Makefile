# A thin front over CMake and CTest. Every target installs first the Debian
# packages it needs and that are missing (scripts/packages/<purpose>.txt:
# `make run` what building and running need, `make test` adds the tests'),
# calling sudo for that alone, so they work on a fresh machine. Run make as
# yourself, not with sudo.
#   BUILD_TYPE  Release, Debug, RelWithDebInfo (the default here) or MinSizeRel
#   WERROR=1    warnings are errors (CI and developers; never the default)
#   SANITIZE=1  AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
#   JOBS=N      parallel compile and test jobs (default: the CPUs this
#               machine lets us use, a container's quota included)
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
SANITIZE ?= 0
WERROR ?= 0
JOBS ?= $(shell sh $(CURDIR)/scripts/cpus.sh 2>/dev/null || nproc)
FUZZ_SECONDS ?= 20
export WERROR JOBS

ifeq ($(SANITIZE),1)
  BUILD_DIR := build-sanitize
  BUILD_TYPE := Debug
  CMAKE_FLAGS += -DTCP_SANITIZE=ON
endif
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

ifeq ($(WERROR),1)
  WERROR_FLAGS := -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
else
  WERROR_FLAGS := -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
endif
# ccache, where there is one, makes rebuilds in fresh folders cheap.
ifneq ($(shell command -v ccache),)
  LAUNCHER_FLAGS := -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
endif
COMMON_FLAGS := -G Ninja $(WERROR_FLAGS) $(LAUNCHER_FLAGS)

# `make bench` builds in Release in its own directory (the window included,
# no tests) and runs every program in bench/. BENCH_SCALE=small runs tiny
# sizes, only to keep them working; BENCH_ARGS go to every program
# (--repeat=N). The window's benchmarks need no display: they run offscreen,
# or start their own Xvfb.
BENCH_DIR := build-release
BENCH_SCALE ?= full
BENCH_ARGS ?=

# `make package` builds the program alone in Release, with Debian's hardening
# flags, and makes build-package/tcp-server_<version>_<arch>.deb.
# `make package-check` builds the same with the tests and checks that
# package (contents, metadata, lintian, its window in Xvfb), as CI does.
PACKAGE_DIR := build-package
PACKAGE_TESTS ?= OFF

.PHONY: all deps configure build run test fuzz bench package package-check clean

all: build

# Every package list, for a machine that does it all.
deps:
	@scripts/install-deps.sh run test bench fuzz package package-check

# Configures only a folder without a cache, or one whose cache holds other
# values for these flags (scripts/configure.sh). The tests' build leaves the
# benchmark programs to `make bench` (their targets are there, not built).
configure:
	@scripts/install-deps.sh run test
	@scripts/configure.sh $(BUILD_DIR) $(COMMON_FLAGS) $(CMAKE_FLAGS) -DTCP_WITH_TESTS=ON -DTCP_WITH_BENCH=OFF

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The program alone: a first `make run` configures without the tests and
# need not wait for them (a folder that has them keeps them).
run:
	@scripts/install-deps.sh run
	@scripts/configure.sh $(BUILD_DIR) $(COMMON_FLAGS) $(CMAKE_FLAGS) --if-new -DTCP_WITH_TESTS=OFF -DTCP_WITH_BENCH=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tcp-server
	@scripts/run.sh $(BUILD_DIR)/shell/tcp-server

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Each libFuzzer target for FUZZ_SECONDS seconds (clang, ASan, UBSan), built
# through CMake in build-fuzz/.
fuzz:
	@scripts/install-deps.sh run fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

bench:
	@scripts/install-deps.sh run bench
	cmake -S . -B $(BENCH_DIR) $(COMMON_FLAGS) -DCMAKE_BUILD_TYPE=Release -DTCP_WITH_SHELL=ON -DTCP_WITH_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@status=0; for program in $(BENCH_DIR)/bench/bench_*; do \
	  [ -x "$$program" ] || continue; \
	  echo "== $$program --scale=$(BENCH_SCALE) $(BENCH_ARGS)"; \
	  "$$program" --scale=$(BENCH_SCALE) $(BENCH_ARGS) || status=1; \
	  echo; \
	done; exit $$status

package:
	@scripts/install-deps.sh run package
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B $(PACKAGE_DIR) $(COMMON_FLAGS) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DTCP_WITH_TESTS=$(PACKAGE_TESTS) -DTCP_WITH_BENCH=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	cd $(PACKAGE_DIR) && cpack -G DEB
	@ls -l $(PACKAGE_DIR)/*.deb

package-check:
	@scripts/install-deps.sh run test package package-check
	$(MAKE) package PACKAGE_TESTS=ON
	cd $(PACKAGE_DIR) && ctest -R '^package\.' --output-on-failure --timeout 600

clean:
	rm -rf build build-*
