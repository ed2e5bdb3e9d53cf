#!/usr/bin/env bash
# Every Korean text of the programs lives in the tables of texts: the message
# catalogue (src/ui/messages.cpp), the detail texts (src/ui/formats.cpp) and
# the toolkit's words (src/ui/toolkit.cpp). Fails, naming each line, when a
# Hangul character (syllables or jamo) stands anywhere else under src/,
# comments included.
#   tests/ui/hangul_test.sh <source folder>
set -uo pipefail
src=$1
export LC_ALL=C.UTF-8
hangul='[\x{1100}-\x{11FF}\x{3130}-\x{318F}\x{A960}-\x{A97F}\x{AC00}-\x{D7FF}]'
tables='^src/ui/(messages|formats|toolkit)\.cpp:'

cd "$src" || exit 2
# The pattern itself must be understood: a table holds Hangul, so a search
# that finds none there is broken (a locale without UTF-8, a grep without -P).
if ! grep -qP "$hangul" src/ui/messages.cpp; then
  echo "FAIL: the search finds no Hangul in the catalogue itself"
  exit 1
fi
found=$(grep -rnP "$hangul" src/)
rc=$?
if [ "$rc" -gt 1 ]; then
  echo "FAIL: grep failed ($rc)"
  exit 1
fi
outside=$(printf '%s\n' "$found" | grep -vE "$tables" | grep -v '^$')
if [ -n "$outside" ]; then
  echo "FAIL: Hangul outside the tables of texts:"
  printf '%s\n' "$outside"
  exit 1
fi
echo "no Hangul outside the tables ($(printf '%s\n' "$found" | grep -c .) lines in them)"
