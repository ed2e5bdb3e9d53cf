#!/bin/sh
# Packs an updater executable as the Linux release artifact the self-update
# takes: OUTDIR/zorvent-updater-<version>-linux-<arch>.tar.gz holding one
# stripped "zorvent-updater", made reproducibly (sorted entries, owner 0,
# fixed time stamps, no gzip name or time), so the same executable always
# gives the same bytes. Prints the tarball's path.
#   cmake/dist.sh EXE OUTDIR
set -eu
exe=$1
out=$2
version=$("$exe" --version)
case "$(uname -m)" in
  aarch64|arm64) arch=arm64 ;;
  *) arch=amd64 ;;
esac
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/zorvent-updater"
strip --strip-all "$stage/zorvent-updater"
chmod 0755 "$stage/zorvent-updater"
mkdir -p "$out"
tarball="$out/zorvent-updater-$version-linux-$arch.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --format=gnu \
  -C "$stage" -cf - zorvent-updater | gzip -n -9 > "$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "$tarball"
