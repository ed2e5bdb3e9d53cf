#!/bin/sh
# Packs the Windows executables as release files: OUTDIR/zorvent-updater-
# <version>-windows-amd64.exe (the self-update's windows-amd64 asset, taken
# as it is) and the toolkit's zorvent-release-<version>-windows-amd64.exe
# beside it, as the release build links them: stripped, without a time stamp
# or a build path, so the same sources give the same bytes. With
# ZORVENT_WINDOWS_SIGN set in the build, each is signed by that command (the
# starter inside the updater was signed by it before it was embedded).
# Prints the updater's path.
#   cmake/dist-windows.sh BUILD_DIR OUTDIR
set -eu
build=$1
out=$2
version=$(sed -n 's/^ZORVENT_VERSION:STRING=//p' "$build/CMakeCache.txt")
sign=$(sed -n 's/^ZORVENT_WINDOWS_SIGN:STRING=//p' "$build/CMakeCache.txt")
mkdir -p "$out"
for name in zorvent-updater zorvent-release; do
  target="$out/$name-$version-windows-amd64.exe"
  rm -f "$target.tmp"
  if [ -n "$sign" ]; then
    # shellcheck disable=SC2086 # the command and its own arguments
    $sign "$build/bin/$name.exe" "$target.tmp" >&2
  else
    cp "$build/bin/$name.exe" "$target.tmp"
  fi
  mv "$target.tmp" "$target"
done
echo "$out/zorvent-updater-$version-windows-amd64.exe"
