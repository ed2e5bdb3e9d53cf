# Everyday commands. `make run ARGS="..."` and `make test` install what a fresh
# Debian machine lacks, configure, build and then run.
SHELL := /bin/bash
BUILD ?= build
CMAKE_FLAGS ?=
# A maker's build settings file (zorvent-release init writes one), read by
# CMake itself: no value passes through a shell word.
SETTINGS ?=
SETTINGS_FLAG = $(if $(SETTINGS),"-C$(abspath $(SETTINGS))")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PACKAGES := cmake make g++ clang pkg-config libclang-rt-14-dev \
            libcurl4-openssl-dev libssl-dev libarchive-dev nlohmann-json3-dev libfmt-dev \
            libgtest-dev libgmock-dev libcpp-httplib-dev zlib1g-dev libzstd-dev curl \
            openssl ca-certificates dpkg-dev binutils chromium ninja-build

# The Windows build: Debian's mingw-w64 cross compiler, and Wine to test it.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest cmake make \
                    ninja-build dpkg-dev nlohmann-json3-dev libfmt-dev
WINE_PACKAGES := wine64 wine libgnutls30 iproute2 util-linux locales xvfb x11-utils imagemagick \
                 fonts-nanum
WINDOWS_BUILD := $(BUILD)/windows

# The macOS and portable Linux builds: zig comes from the npm registry
# (cmake/fetch-zig.sh, with the machine's npm); their tests read the results
# with Debian's tools, run the arm64 build under qemu-user and the amd64 one
# in a Debian 11 root.
UNIX_PACKAGES := perl python3 dpkg-dev nlohmann-json3-dev libfmt-dev cmake make ninja-build llvm llvm-14 \
                 binutils file qemu-user-static libc6-arm64-cross debootstrap util-linux
ZIG_BUILD := $(BUILD)/zig
CACHE_DIR ?= $(if $(ZORVENT_CACHE),$(ZORVENT_CACHE),$(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME)/zorvent,$(HOME)/.cache/zorvent))
# The library scripts and every build tree configured here use this one
# cache, whatever cache a build tree was first configured with.
export ZORVENT_CACHE := $(CACHE_DIR)
CACHE_FLAG = -DZORVENT_CACHE_DIR=$(CACHE_DIR)

.PHONY: deps windows-deps unix-deps configure build tools test run dist windows unix test-windows \
        test-unix demo clean caches cache-windows cache-unix cache-root libs-linux-static \
        libs-windows libs-zig

# install <apt options>, <packages>: installs what is missing (as root; else
# says what to install).
define install
	@missing=""; \
	for p in $(2); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $(1) $$missing; \
	  else \
	    echo "missing packages:$$missing"; \
	    echo "install them as root: apt-get update && apt-get install -y $(1)$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install,,$(PACKAGES))

# Without recommended packages (Wine's recommends pull in a desktop's worth).
windows-deps:
	$(call install,--no-install-recommends,$(WINDOWS_PACKAGES) $(if $(WINE),$(WINE_PACKAGES)))

unix-deps:
	$(call install,--no-install-recommends,$(UNIX_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD) $(SETTINGS_FLAG) $(CACHE_FLAG) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(CMAKE_FLAGS)

# The end-to-end suite links a self-contained release executable too: its
# libraries first (once; see libs-linux-static).
build: configure libs-linux-static
	cmake --build $(BUILD) -j $(JOBS)

# Only the updater and the toolkit, in $(BUILD)/bin (this machine's build).
tools: configure
	cmake --build $(BUILD) -j $(JOBS) --target zorvent-updater zorvent-release

# ctest counts a skipped test as passed; the summary line says how many were
# skipped so nobody mistakes a run without the end-to-end tests for a full one.
test: build
	@set -o pipefail; cd $(BUILD) && ctest --output-on-failure -j $(JOBS) 2>&1 | tee ctest.log
	@.ci/skipped $(BUILD)/ctest.log --report

run: build
	@if [ ! -x $(BUILD)/bin/zorvent-updater ]; then \
	  echo "the updater executable is not part of this build yet"; exit 1; \
	fi
	$(BUILD)/bin/zorvent-updater $(ARGS)

# Every release file, byte for byte the same for the same sources, in dist/:
# the updater for linux-amd64, linux-arm64 (glibc 2.17 or later),
# darwin-universal (macOS 11 or later) and windows-amd64, and the toolkit for
# linux-amd64, darwin-universal and windows-amd64. Build settings come from
# CMAKE_FLAGS.
dist: windows unix

# The Unix release files (cmake/zig-dist.sh): zig, and the libraries built
# from Debian's source packages with Debian's patches, cached outside the
# source tree ($(CACHE_DIR); see libs-zig).
unix: unix-deps libs-zig
	cmake/zig-dist.sh $(ZIG_BUILD) dist $(SETTINGS_FLAG) $(CMAKE_FLAGS)

# The Windows release files, byte for byte the same for the same sources:
# dist/zorvent-updater-<version>-windows-amd64.exe and the toolkit beside it,
# cross-compiled and linked with everything but Windows' own DLLs. Their
# libraries are built from Debian's source packages (libs-windows, cached
# outside the source tree, $(CACHE_DIR)).
windows: windows-deps libs-windows
	cmake -S . -B $(WINDOWS_BUILD) $(SETTINGS_FLAG) $(CACHE_FLAG) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target zorvent-updater zorvent-release
	@cmake/dist-windows.sh $(WINDOWS_BUILD) dist

# The Windows tests under Wine: the unit suites that do not lean on Linux and
# the platform files' own tests, then the real executable end to end inside
# private namespaces (root only). See tests/windows/run.sh.
test-windows:
	@$(MAKE) --no-print-directory build
	@$(MAKE) --no-print-directory windows WINE=1 \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DZORVENT_E2E_KEY_FILE=$(abspath $(BUILD))/e2e/release-key.pem"
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	tests/windows/run.sh $(WINDOWS_BUILD) $(BUILD)

# The Unix release files built with the test key, on the systems they are
# for (root only: private namespaces): see tests/e2e/cross_e2e_test.cpp.
test-unix:
	@$(MAKE) --no-print-directory build
	@$(MAKE) --no-print-directory unix-deps libs-zig
	key=$$(openssl pkey -in $(BUILD)/e2e/release-key.pem -pubout -outform DER | tail -c 32 | base64) && \
	  cmake/zig-dist.sh $(BUILD)/e2e-zig $(BUILD)/e2e-zig/dist $(CMAKE_FLAGS) \
	  "-DZORVENT_PUBLIC_KEYS=$$key"
	tests/e2e/debian-root.sh $(CACHE_DIR)/roots/debian-11-amd64
	ZORVENT_CROSS_DIST=$(abspath $(BUILD))/e2e-zig/dist \
	  ZORVENT_DEBIAN11_ROOT=$(CACHE_DIR)/roots/debian-11-amd64 \
	  timeout --kill-after=30 1200 $(BUILD)/bin/cross_e2e_test

# The release builds' libraries, each from its Debian source package at the
# version cmake/libs.table pins, with the options it gives there, built by
# cmake/libs.sh into $(CACHE_DIR)/deps once (a second call finds them and
# does nothing; a changed pin or option builds afresh). Only these targets
# build them: a CMake configure step only checks that they are there.
#   libs-linux-static  libcurl and libarchive for this machine's compiler
#                      (the end-to-end suite's self-contained executable)
#   libs-windows       OpenSSL, libcurl, libarchive and GoogleTest, mingw-w64
#   libs-zig           zlib, OpenSSL, libcurl and libarchive for the four zig
#                      targets, zig itself and its C++ runtime for each
libs-linux-static:
	JOBS=$(JOBS) cmake/libs.sh build linux-static

libs-windows: windows-deps
	JOBS=$(JOBS) cmake/libs.sh build windows-amd64

libs-zig: unix-deps
	JOBS=$(JOBS) cmake/zig-dist.sh --deps

# What the cross builds and their tests take from $(CACHE_DIR), built there
# once: every library above and the Debian 11 root. CI starts its parts in
# two jobs (cache-windows; cache-unix with cache-root) beside the stages that
# need none of them; its first stage builds libs-linux-static itself.
caches: windows-deps unix-deps
	@$(MAKE) --no-print-directory -j3 cache-windows cache-unix cache-root libs-linux-static

cache-windows: libs-windows

cache-unix: libs-zig

cache-root:
	tests/e2e/debian-root.sh $(CACHE_DIR)/roots/debian-11-amd64

# The README's road for a new maker, on one machine and checked at every step:
# zorvent-release init in a fresh folder, the maker's own build from its
# settings file, a release published into a served folder (served on the
# maker's host names inside private namespaces), an update while the next
# release goes up, the next update and a rollback in a temporary home.
demo:
	@if [ "$$(id -u)" != 0 ]; then \
	  echo "make demo needs root: the updater runs inside private network and mount namespaces,"; \
	  echo "where the maker's host names point at a local HTTPS server (run: sudo make demo)"; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory build
	@$(BUILD)/demo/zorvent_demo $(abspath $(BUILD))/bin/zorvent-release $(CURDIR)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz dist
