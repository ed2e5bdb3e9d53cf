#!/usr/bin/env bash
# Builds the Unix release files with zig 0.11 (cmake/fetch-zig.sh: the npm
# package, checked against its pinned integrity): for each target its
# libraries (cmake/libs.sh) and then the updater and the toolkit
# (cmake/zig-build.sh). The compiler, zig's own cache and the libraries live
# outside the source tree, in $ZORVENT_CACHE (default ~/.cache/zorvent), the
# libraries in a folder named after a digest of the scripts that build them,
# so a second build, another clone and CI reuse them. Then, into OUTDIR:
#   zorvent-updater-<v>-linux-amd64.tar.gz   glibc 2.17 or later, nothing else
#   zorvent-updater-<v>-linux-arm64.tar.gz   the same, for 64-bit ARM
#   zorvent-updater-<v>-darwin-universal.zip Zorvent Updater.app, arm64 + x86_64,
#                                            macOS 11 or later, ad hoc signed
#   zorvent-release-<v>-linux-amd64, zorvent-release-<v>-darwin-universal
#
#   cmake/zig-dist.sh BUILD OUTDIR [-D...]     everything
#   cmake/zig-dist.sh --deps                   the libraries only (fills the cache)
# ZORVENT_ZIG_TARGETS narrows the targets (zig's names, space-separated); the
# packing then covers what was built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${ZORVENT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvent}
targets=${ZORVENT_ZIG_TARGETS:-x86_64-linux-gnu.2.17 aarch64-linux-gnu.2.17 aarch64-macos.11.0 x86_64-macos.11.0}

zig=$("$here/fetch-zig.sh" "$cache/zig-0.11.0")
export ZIG="$zig" ZIG_GLOBAL_CACHE_DIR="$cache/zig-cache" ZIG_LOCAL_CACHE_DIR="$cache/zig-cache"

# zig_deps_prefix <target>: the cache folder of that target's libraries.
zig_deps_prefix() { ZORVENT_CACHE=$cache "$here/libs.sh" prefix "$1"; }

# each_target <command>: runs "<command> <target>" for every target, as many
# at a time as half the cores allow and at least two (a configure step keeps
# one core busy while the make steps of the others fill the rest), each line
# of its output marked with its target. Fails when any did, after all have
# ended.
each_target() {
  local running=0 failed=0 t width
  width=$(($(nproc 2>/dev/null || echo 2) / 2))
  [ "$width" -ge 2 ] || width=2
  for t in $targets; do
    if [ "$running" -ge "$width" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    (set -o pipefail; "$@" "$t" 2>&1 | sed -u "s/^/[$t] /") &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}

# make_deps <target>: the target's libraries, then zig's C++ runtime for it,
# which zig builds on a target's first C++ link (a minute or more) and keeps
# in its cache, keyed by the link's options: made here by linking a small
# program with the options of the release build's link (no -std: that would
# make another runtime), so a cache filled by --deps holds all it takes.
make_deps() {
  local prefix tmp rc=0
  prefix=$(zig_deps_prefix "$1")
  ZORVENT_CACHE=$cache "$here/libs.sh" build "$1" "$prefix" || return
  tmp=$(mktemp -d) || return
  printf '#include <string>\nint main(int argc, char**) { return std::string(argc, 1).size() == 9; }\n' \
    > "$tmp/runtime.cpp" && "$prefix/bin/c++" -O3 -DNDEBUG -s "$tmp/runtime.cpp" -o "$tmp/runtime" || rc=$?
  rm -rf "$tmp"
  return "$rc"
}

if [ "${1:-}" = --deps ]; then
  each_target make_deps
  exit 0
fi

build=$1 out=$2
shift 2
mkdir -p "$build" "$out"
build=$(cd "$build" && pwd)
# make_target <target>: the updater and the toolkit for it in $build/<target>.
make_target() {
  local programs
  # Makers work on Linux x86-64, macOS and Windows: no toolkit for arm64 Linux.
  case $1 in
    aarch64-linux*) programs=zorvent-updater ;;
    *) programs="zorvent-updater zorvent-release" ;;
  esac
  PROGRAMS=$programs "$here/zig-build.sh" "$1" "$(zig_deps_prefix "$1")" "$build/$1" "${cmake_args[@]}"
}
cmake_args=("$@")
each_target make_target

version() { sed -n 's/^ZORVENT_VERSION:STRING=//p' "$build/$1/CMakeCache.txt"; }
built() { [ -x "$build/$1/bin/zorvent-updater" ] && case " $targets " in *" $1 "*) true ;; *) false ;; esac; }

for pair in x86_64-linux-gnu.2.17:amd64 aarch64-linux-gnu.2.17:arm64; do
  t=${pair%%:*} arch=${pair#*:}
  built "$t" || continue
  v=$(version "$t")
  "$here/dist.sh" "$build/$t/bin/zorvent-updater" "$out" "$arch" "$v"
  if [ "$arch" = amd64 ]; then
    cp "$build/$t/bin/zorvent-release" "$out/zorvent-release-$v-linux-$arch.tmp"
    mv "$out/zorvent-release-$v-linux-$arch.tmp" "$out/zorvent-release-$v-linux-$arch"
  fi
done

if built aarch64-macos.11.0 && built x86_64-macos.11.0; then
  lipo=$(command -v llvm-lipo || command -v llvm-lipo-14 || echo /usr/lib/llvm-14/bin/llvm-lipo)
  v=$(version aarch64-macos.11.0)
  mkdir -p "$build/darwin-universal"
  for name in zorvent-updater zorvent-release; do
    "$lipo" -create -output "$build/darwin-universal/$name" \
      "$build/aarch64-macos.11.0/bin/$name" "$build/x86_64-macos.11.0/bin/$name"
  done
  python3 "$here/macos-app.py" "$build/darwin-universal/zorvent-updater" "$v" \
    "$out/zorvent-updater-$v-darwin-universal.zip"
  cp "$build/darwin-universal/zorvent-release" "$out/zorvent-release-$v-darwin-universal.tmp"
  mv "$out/zorvent-release-$v-darwin-universal.tmp" "$out/zorvent-release-$v-darwin-universal"
fi
