#!/usr/bin/env bash
# Builds the libraries one release target links, as cmake/libs.table says:
# each from its Debian source package at the pinned version with Debian's
# patch series (debian-source.sh), with the table's options and nothing but
# the parts that are linked. Nothing else is downloaded. Run by make's
# library targets, never by a CMake configure step.
#
#   cmake/libs.sh build <target> [<prefix>]   builds them (once)
#   cmake/libs.sh prefix <target>             prints the cache folder
#   cmake/libs.sh plan <target> [<prefix>]    prints the sources and every
#                                             command build would run
#
# The prefix defaults to the cache folder: $ZORVENT_CACHE/deps/<target>-<key>
# ($ZORVENT_CACHE defaults to ~/.cache/zorvent), the key a digest of the
# table, this driver and the files each target's build reads, so a changed
# pin or option builds afresh and every clone and build tree shares one build.
# The result is <prefix>/include and <prefix>/lib, plus, for a zig target,
# <prefix>/bin (compiler wrappers carrying the target, used by zig.cmake too;
# ZIG names zig) and, for macOS, <prefix>/sdk-stubs (cmake/macos-sdk). A
# second build finds <prefix>/.built and does nothing; builds of the same
# prefix at the same time wait for each other. The fetched source packages are
# kept in $ZORVENT_CACHE/sources for every target. JOBS caps the parallel jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
table=${ZORVENT_LIBS_TABLE:-$here/libs.table}

usage() {
  echo "usage: cmake/libs.sh build|prefix|plan <target> [<prefix>]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
verb=$1 target=$2
case $verb in build | prefix | plan) ;; *) usage ;; esac
case $target in
  windows-amd64 | linux-static | x86_64-linux-gnu.2.17 | aarch64-linux-gnu.2.17 | \
    aarch64-macos.11.0 | x86_64-macos.11.0) ;;
  *) echo "libs.sh: unknown target $target" >&2; exit 2 ;;
esac
case $target in
  windows-amd64) system=windows ;;
  linux-static) system=host ;;
  *-macos.*) system=macos ;;
  *) system=zig ;;
esac

# rows <kind> <library>: the fields after <library> of each matching row
# whose target pattern matches, one row a line, fields separated by a tab
# ("\ " in the table is a blank inside a field). For "make" and "take" rows
# the pattern field is kept as the first field.
rows() {
  local kind=$1 lib=$2 k l pat rest f out
  while read -r k l pat rest; do
    [ "$k" = "$kind" ] && [ "$l" = "$lib" ] || continue
    case $kind in
      option | env)
        [ "$pat" = make ] && continue
        # shellcheck disable=SC2053
        [[ $target == $pat ]] || continue ;;
      take) rest="$pat $rest" ;;
    esac
    out=""
    read -ra f <<< "$rest"
    for x in "${f[@]}"; do out+="${out:+$'\t'}$x"; done
    printf '%s\n' "$out"
  done < <(sed -e 's/[[:space:]]*#.*//' -e '/^[[:space:]]*$/d' -e 's/\\ /\x01/g' "$table") |
    tr '\001' ' '
}
# args <kind> <library>: rows' fields into the array ARGS, placeholders put in.
args() {
  local line x
  ARGS=()
  while IFS= read -r line; do
    IFS=$'\t' read -ra fields <<< "$line"
    for x in "${fields[@]}"; do
      x=${x//@prefix@/$prefix}
      x=${x//@work@/$work}
      x=${x//@cmake@/$here}
      ARGS+=("$x")
    done
  done < <(rows "$1" "$2")
}
# make_goals <library>: what is built of it.
make_goals() {
  sed -e 's/[[:space:]]*#.*//' "$table" | awk -v l="$1" '$1 == "option" && $2 == l && $3 == "make" {
    for (i = 4; i <= NF; i++) print $i }'
}
# libraries: what the target links, in order; source_of <library>.
libraries() {
  local k pat rest
  while read -r k pat rest; do
    # shellcheck disable=SC2053
    [ "$k" = links ] && [[ $target == $pat ]] && { echo "$rest"; return; }
  done < <(sed -e 's/[[:space:]]*#.*//' -e '/^[[:space:]]*$/d' "$table")
  echo "libs.sh: the table names no libraries for $target" >&2
  return 1
}
source_of() {
  sed -e 's/[[:space:]]*#.*//' "$table" | awk -v l="$1" '$1 == "source" && $2 == l { print $3 " " $4 }'
}

# The cache key: the table, this driver and what the target's builds read.
key_files() {
  echo "$table" "$here/libs.sh" "$here/debian-source.sh"
  case $system in
    windows) echo "$here/mingw-w64.cmake" ;;
    zig | macos) echo "$here/zig.cmake" "$here/fetch-zig.sh" ;;
  esac
  [ "$system" != macos ] || find "$here/macos-sdk" -type f | LC_ALL=C sort
}
cache=${ZORVENT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvent}
cache_prefix() {
  local key
  # shellcheck disable=SC2046
  key=$({ echo "$target"; for f in $(key_files); do sha256sum < "$f" | cut -c1-64; done; } |
        sha256sum | cut -c1-16)
  echo "$cache/deps/$target-$key"
}

if [ "$verb" = prefix ]; then
  cache_prefix
  exit 0
fi
if [ -n "${3:-}" ]; then
  prefix=$(mkdir -p "$3" && cd "$3" && pwd)
else
  prefix=$(cache_prefix)
  [ "$verb" = plan ] || mkdir -p "$prefix"
fi
work="$prefix/work"
read -ra libs <<< "$(libraries)"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# run <step> <log> <command...>: shown by plan; run quietly by build, with the
# log's end on failure.
run() {
  local name=$1 log=$2
  shift 2
  if [ "$verb" = plan ]; then
    local line
    line=$(printf ' %q' "$@")
    echo "run $name:${line//":$PATH"/':$PATH'}"
    return
  fi
  echo "-- $target libraries: $name ($(date +%T))"
  "$@" > "$log" 2>&1 || { tail -40 "$log"; exit 1; }
}

# take <library> <build folder> <source folder>: its take rows.
take() {
  local lib=$1 build=$2 src=$3 what to line
  while IFS=$'\t' read -r what to; do
    case $what in
      install) [ "$lib" = openssl ] && take_openssl || run "installing $lib" "$work/$lib-install.log" \
        cmake --install "$build" ;;
      build:*) run "taking ${what#build:}" /dev/null \
        sh -c 'mkdir -p "$(dirname "$2")" && cp $1 "$2"' take "$build/${what#build:}" "$prefix/$to" ;;
      src:*) run "taking ${what#src:}" /dev/null \
        sh -c 'mkdir -p "$(dirname "$2")" && cp $1 "$2"' take "$src/${what#src:}" "$prefix/$to" ;;
      *) echo "libs.sh: bad take row for $lib: $what" >&2; exit 1 ;;
    esac
  done < <(rows take "$lib")
}
# OpenSSL bakes its --prefix and --openssldir into the library (where it
# looks for openssl.cnf, engines and modules): installed through DESTDIR
# (which it puts before its prefix as it is, with no separator), then moved.
take_openssl() {
  local top="" x
  for x in "${openssl_args[@]}"; do
    case $x in --prefix=*) top=${x#--prefix=} ;; esac
  done
  run "installing openssl" "$work/openssl-install.log" \
    env PATH="$prefix/bin:$PATH" make -C "$work/src/openssl" install_dev DESTDIR="$work/openssl-root"
  run "taking openssl" /dev/null sh -c 'mkdir -p "$2/include" "$2/lib" &&
    cp -R "$1/include/openssl" "$2/include/" && cp "$1/lib/libcrypto.a" "$1/lib/libssl.a" "$2/lib/"' \
    take "$work/openssl-root$top" "$prefix"
}

build_one() {
  local lib=$1 src how goals
  read -r src how <<< "$(source_of "$lib")"
  case $src in /*) ;; *) src="$work/src/$lib" ;; esac
  mapfile -t goals < <(make_goals "$lib")
  case $how in
    openssl)
      # The compiler wrappers through PATH and the stubs through a link in
      # the source tree: no absolute path on OpenSSL's command line, which
      # it bakes into the library (OpenSSL_version's "compiler:" text).
      args option openssl
      openssl_args=("${ARGS[@]}")
      [ "$system" != macos ] || run "linking the stubs into openssl" /dev/null \
        ln -sfn "$prefix/sdk-stubs" "$src/sdk-stubs"
      run "configuring openssl" "$work/openssl-configure.log" \
        env -C "$src" PATH="$prefix/bin:$PATH" ./Configure "${openssl_args[@]}"
      run "building openssl" "$work/openssl-build.log" \
        env -C "$src" PATH="$prefix/bin:$PATH" make -j "$jobs" "${goals[@]}"
      take openssl "$src" "$src" ;;
    configure)
      args option "$lib"
      local opts=("${ARGS[@]}")
      args env "$lib"
      run "configuring $lib" "$work/$lib-configure.log" env -C "$src" "${ARGS[@]}" ./configure "${opts[@]}"
      run "building $lib" "$work/$lib-build.log" make -C "$src" -j "$jobs" "${goals[@]}"
      take "$lib" "$src" "$src" ;;
    make:*)
      # A plain makefile in a folder of the source tree: the "option" rows
      # are its variables, the "env" rows its environment.
      local dir="$src/${how#make:}"
      args option "$lib"
      local opts=("${ARGS[@]}")
      args env "$lib"
      run "building $lib" "$work/$lib-build.log" \
        env -C "$dir" "${ARGS[@]}" make -j "$jobs" "${opts[@]}" "${goals[@]}"
      take "$lib" "$dir" "$src" ;;
    cmake)
      args option cmake
      local common=("${ARGS[@]}")
      args option "$lib"
      run "configuring $lib" "$work/$lib-configure.log" \
        cmake -S "$src" -B "$work/$lib-build" "${common[@]}" "${ARGS[@]}"
      run "building $lib" "$work/$lib-build.log" \
        cmake --build "$work/$lib-build" -j "$jobs" --target "${goals[@]}"
      take "$lib" "$work/$lib-build" "$src" ;;
    *) echo "libs.sh: $lib: unknown way to build, $how" >&2; exit 1 ;;
  esac
}

# The zig compiler wrappers: CMake and OpenSSL's Configure take a program,
# not a program with arguments. zig's linker rejects -v, which CMake passes
# (as -Wl,-v) when it probes the compiler; the probe fails without a word
# then. OpenSSL's macOS configurations call "ranlib -c", which llvm's ranlib
# lacks.
wrappers() {
  local zig
  zig=$(command -v "${ZIG:-zig}") || { echo "libs.sh: no zig (set ZIG)" >&2; exit 1; }
  mkdir -p "$prefix/bin"
  for tool in cc c++; do
    printf '#!/bin/sh\nfor a; do shift; [ "$a" = -Wl,-v ] || set -- "$@" "$a"; done\nexec "%s" %s -target %s "$@"\n' \
      "$zig" "$tool" "$target" > "$prefix/bin/$tool"
  done
  printf '#!/bin/sh\nexec "%s" ar "$@"\n' "$zig" > "$prefix/bin/ar"
  printf '#!/bin/sh\n[ "$1" = -c ] && shift\nexec "%s" ranlib "$@"\n' "$zig" > "$prefix/bin/ranlib"
  chmod +x "$prefix/bin/"*
  echo "$target" > "$prefix/zig-target"
}

sources=()
for lib in "${libs[@]}"; do
  read -r src _ <<< "$(source_of "$lib")"
  case $src in /*) ;; *=*) sources+=("$src") ;; *) echo "libs.sh: $lib has no source row" >&2; exit 1 ;; esac
done

if [ "$verb" = plan ]; then
  echo "target $target"
  echo "prefix $prefix"
  for s in "${sources[@]}"; do echo "source $s"; done
  for lib in "${libs[@]}"; do build_one "$lib"; done
  exit 0
fi

exec 9> "$prefix.lock"
flock 9
if [ -f "$prefix/.built" ]; then exit 0; fi
rm -rf "${work:?}" "${prefix:?}/bin" "${prefix:?}/include" "${prefix:?}/lib" "${prefix:?}/sdk-stubs"
mkdir -p "$prefix/include" "$prefix/lib"
case $system in zig | macos) wrappers ;; esac
[ "$system" != macos ] || cp -R "$here/macos-sdk" "$prefix/sdk-stubs"
. "$here/debian-source.sh"
# One fetch of the sources for every target (their files are checked again
# as each is unpacked).
DEBIAN_SOURCE_DOWNLOADS="$cache/sources" debian_source "$work" "${sources[@]}"
export SOURCE_DATE_EPOCH=1700000000
for lib in "${libs[@]}"; do build_one "$lib"; done
rm -rf "$work"
touch "$prefix/.built"
echo "-- $target libraries: ready in $prefix"
