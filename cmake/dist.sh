#!/bin/sh
# Packs an updater executable as the Linux release artifact the self-update
# takes: OUTDIR/zorvent-updater-<version>-linux-<arch>.tar.gz holding one
# stripped "zorvent-updater", made reproducibly (sorted entries, owner 0,
# fixed time stamps, no gzip name or time), so the same executable always
# gives the same bytes. Prints the tarball's path.
#   cmake/dist.sh EXE OUTDIR                 this machine's build: asks it its version
#   cmake/dist.sh EXE OUTDIR ARCH VERSION    a cross build, already stripped at link
set -eu
exe=$1
out=$2
if [ $# -ge 4 ]; then
  arch=$3
  version=$4
else
  version=$("$exe" --version)
  case "$(uname -m)" in
    aarch64|arm64) arch=arm64 ;;
    *) arch=amd64 ;;
  esac
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/zorvent-updater"
[ $# -ge 4 ] || strip --strip-all "$stage/zorvent-updater"
chmod 0755 "$stage/zorvent-updater"
mkdir -p "$out"
tarball="$out/zorvent-updater-$version-linux-$arch.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --format=gnu \
  -C "$stage" -cf - zorvent-updater | gzip -n -9 > "$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "$tarball"
