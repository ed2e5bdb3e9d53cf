#!/bin/sh
# Packs the Windows executables as release files: OUTDIR/zorvent-updater-
# <version>-windows-amd64.exe (the self-update's windows-amd64 asset, taken
# as it is) and the toolkit's zorvent-release-<version>-windows-amd64.exe
# beside it, as the release build links them: stripped, without a time stamp
# or a build path, so the same sources give the same bytes. Prints the
# updater's path.
#   cmake/dist-windows.sh BUILD_DIR OUTDIR
set -eu
build=$1
out=$2
version=$(sed -n 's/^ZORVENT_VERSION:STRING=//p' "$build/CMakeCache.txt")
mkdir -p "$out"
for name in zorvent-updater zorvent-release; do
  target="$out/$name-$version-windows-amd64.exe"
  cp "$build/bin/$name.exe" "$target.tmp"
  mv "$target.tmp" "$target"
done
echo "$out/zorvent-updater-$version-windows-amd64.exe"
