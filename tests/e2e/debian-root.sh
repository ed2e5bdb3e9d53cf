#!/bin/sh
# Makes a minimal Debian 11 (bullseye, glibc 2.31: the C library of Ubuntu
# 20.04 and of most machines older than this year's) root folder with
# debootstrap from Debian's archive, once: a second call finds it and does
# nothing. The end-to-end tests run the release executable inside it.
#   tests/e2e/debian-root.sh <folder>
set -eu
root=$1
stamp="$root.ready"
[ -f "$stamp" ] && [ -x "$root/bin/sh" ] && exit 0
if ! command -v debootstrap > /dev/null; then
  echo "debootstrap is missing (apt-get install debootstrap)" >&2
  exit 1
fi
mkdir -p "$(dirname "$root")"
exec 9> "$root.lock"
flock 9
[ -f "$stamp" ] && exit 0
rm -rf "$root"
echo "-- making a Debian 11 root in $root"
if ! debootstrap --variant=minbase --arch=amd64 bullseye "$root" http://deb.debian.org/debian \
    > "$root.log" 2>&1; then
  tail -20 "$root.log"
  exit 1
fi
touch "$stamp"
