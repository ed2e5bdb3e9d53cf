# Everyday commands. `make run ARGS="..."` and `make test` install what a fresh
# Debian machine lacks, configure, build and then run.
SHELL := /bin/bash
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PACKAGES := cmake make g++ clang pkg-config libclang-rt-14-dev \
            libcurl4-openssl-dev libssl-dev libarchive-dev nlohmann-json3-dev libfmt-dev \
            libgtest-dev libgmock-dev libcpp-httplib-dev zlib1g-dev curl \
            openssl ca-certificates dpkg-dev binutils

# The Windows build: Debian's mingw-w64 cross compiler, and Wine to test it.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest cmake make \
                    dpkg-dev nlohmann-json3-dev libfmt-dev
WINE_PACKAGES := wine64 wine libgnutls30 iproute2
WINDOWS_BUILD := $(BUILD)/windows

.PHONY: deps windows-deps configure build test run dist windows test-windows demo clean

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	  else \
	    echo "missing packages:$$missing"; \
	    echo "install them as root: apt-get update && apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

# Installs what is missing, without recommended packages (Wine's recommends
# pull in a desktop's worth).
windows-deps:
	@missing=""; \
	for p in $(WINDOWS_PACKAGES) $(if $(WINE),$(WINE_PACKAGES)); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "missing packages:$$missing"; \
	    echo "install them as root: apt-get update && apt-get install -y --no-install-recommends$$missing"; \
	    exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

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

# The Linux release artifact the self-update consumes, byte for byte the same
# for the same sources: dist/zorvent-updater-<version>-linux-<arch>.tar.gz,
# whose executable needs nothing but the C library. Its own build tree links
# a minimal libcurl and libarchive built from Debian's source packages
# (cmake/static-deps.sh, cached in $(BUILD)/static-deps).
dist: deps windows
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DZORVENT_STATIC=ON \
	  -DZORVENT_STATIC_PREFIX=$(abspath $(BUILD))/static-deps $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS) --target zorvent-updater
	@cmake/dist.sh $(BUILD)/release/bin/zorvent-updater dist

# The Windows release files, byte for byte the same for the same sources:
# dist/zorvent-updater-<version>-windows-amd64.exe and the toolkit beside it,
# cross-compiled and linked with everything but Windows' own DLLs. Their
# libraries are built from Debian's source packages (cmake/windows-deps.sh,
# cached in $(BUILD)/windows-deps).
windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZORVENT_WINDOWS_PREFIX=$(abspath $(BUILD))/windows-deps $(CMAKE_FLAGS)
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

# The whole road on one machine: a fresh release key, a demo build that trusts
# it, a sample release made with zorvent-release and served on demo host names
# inside private namespaces, an update and a rollback in a temporary home.
demo:
	@if [ "$$(id -u)" != 0 ]; then \
	  echo "make demo needs root: the updater runs inside private network and mount namespaces,"; \
	  echo "where the demo host names point at a local HTTPS server (run: sudo make demo)"; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory build
	@mkdir -p $(BUILD)/demo && rm -f $(BUILD)/demo/release-key.pem
	@key=$$($(BUILD)/bin/zorvent-release keygen --out $(BUILD)/demo/release-key.pem) && \
	  cmake -S . -B $(BUILD) -DZORVENT_DEMO_KEY="$$key" > /dev/null && \
	  cmake --build $(BUILD) -j $(JOBS) --target zorvent_demo > /dev/null
	@$(BUILD)/demo/zorvent_demo $(abspath $(BUILD))/demo/bin/zorvent-updater \
	  $(abspath $(BUILD))/demo/bin/zorvent-release \
	  $(abspath $(BUILD))/demo/release-key.pem

clean:
	rm -rf $(BUILD) build-asan build-fuzz dist
