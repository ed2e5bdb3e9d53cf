#!/usr/bin/env bash
# Builds the Unix release files with zig 0.11 (cmake/fetch-zig.sh: the npm
# package, checked against its pinned integrity): for each target its
# libraries (cmake/zig-deps.sh) and then the updater and the toolkit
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

# zig_deps_prefix <target>: the cache folder of that target's libraries,
# named after the scripts that build them and the compiler.
zig_deps_prefix() {
  local key
  key=$({ for f in debian-source.sh zig-deps.sh macos-sdk-stubs.sh; do
            sha256sum < "$here/$f" | cut -c1-64
          done
          "$zig" version; } | tr -d '\n' | sha256sum | cut -c1-16)
  echo "$cache/deps/zig-$1-$key"
}

if [ "${1:-}" = --deps ]; then
  for t in $targets; do "$here/zig-deps.sh" "$t" "$(zig_deps_prefix "$t")"; done
  exit 0
fi

build=$1 out=$2
shift 2
mkdir -p "$build" "$out"
build=$(cd "$build" && pwd)
for t in $targets; do
  # Makers work on Linux x86-64, macOS and Windows: no toolkit for arm64 Linux.
  case $t in
    aarch64-linux*) programs=zorvent-updater ;;
    *) programs="zorvent-updater zorvent-release" ;;
  esac
  PROGRAMS=$programs "$here/zig-build.sh" "$t" "$(zig_deps_prefix "$t")" "$build/$t" "$@"
done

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
