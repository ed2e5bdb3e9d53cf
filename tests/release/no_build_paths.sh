#!/bin/sh
# Fails when a released executable holds a path of the machine that built it:
# the source and build folders, the libraries' build folders. Such a path
# makes the bytes depend on where they were built and, where the program
# looks there for a file (OpenSSL's configuration), lets whoever can create
# that folder on a user's machine steer it.
#   tests/release/no_build_paths.sh <executable> <path>...
set -eu
exe=$1
shift
[ -s "$exe" ] || { echo "no executable at $exe"; exit 1; }
found=0
for p in "$@"; do
  [ -n "$p" ] || continue
  if grep -q -a -F -e "$p" "$exe"; then
    echo "$exe holds the build machine's path $p:"
    strings -n 8 "$exe" | grep -F -e "$p" | head -5
    found=1
  fi
done
[ "$found" = 0 ] && echo "$exe: no build path"
exit "$found"
