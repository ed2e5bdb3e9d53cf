#!/usr/bin/env bash
# Checks the release builds' one recipe (cmake/libs.table read by
# cmake/libs.sh) without building: every version pinned once, each target's
# plan complete and free of placeholders, the options that keep libcurl and
# OpenSSL from reading files of the user's machine present for every target,
# only the linked parts built, no option given twice, cache folders keyed by
# what was pinned, and the macOS SDK stubs valid C.
#   tests/release/libs_test.sh <source folder>
set -uo pipefail
src=$1
libs="$src/cmake/libs.sh"
table="$src/cmake/libs.table"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export ZORVENT_CACHE="$tmp/cache"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# has <file> <text> <what>: the plan in <file> holds <text> (a fixed string).
has() { grep -q -F -e "$2" "$1" || fail "$3: no '$2'"; }

targets="windows-amd64 linux-static x86_64-linux-gnu.2.17 aarch64-linux-gnu.2.17 aarch64-macos.11.0
         x86_64-macos.11.0"

# Every version pinned once: in the table, and nowhere else in the build.
while read -r kind lib pin _; do
  [ "$kind" = source ] || continue
  case $pin in *=*) ;; *) continue ;; esac
  version=${pin#*=}
  n=$(grep -c -F -e "$version" "$table")
  [ "$n" = 1 ] || fail "$lib $version appears $n times in the table"
  others=$(grep -r -l -F -e "${version#*:}" "$src/cmake" "$src/Makefile" "$src/CMakeLists.txt" \
             "$src/.ci" "$src/tests" 2> /dev/null | grep -v -x -F -e "$table" -e "$0" || true)
  [ -z "$others" ] || fail "$lib $version is pinned outside the table too: $others"
done < <(sed 's/#.*//' "$table")

declare -A prefixes
for t in $targets; do
  plan="$tmp/$t.plan"
  if ! "$libs" plan "$t" > "$plan" 2> "$tmp/$t.err"; then
    fail "$t: plan failed: $(cat "$tmp/$t.err")"
    continue
  fi
  ! grep -n -E '@[a-z]+@' "$plan" || fail "$t: a placeholder is left"
  # The same option twice on one command means two table rows overlap.
  while IFS= read -r line; do
    dups=$(tr ' ' '\n' <<< "$line" | grep -o -E '^(-D[A-Za-z0-9_]+=|--[a-z-]+=|no-[a-z0-9-]+$)' |
           sort | uniq -d)
    [ -z "$dups" ] || fail "$t: given twice in '${line%%:*}': $dups"
  done < <(grep '^run configuring' "$plan")
  # The sources are the table's pins, each once.
  linked=""
  while read -r kind pat rest; do
    # shellcheck disable=SC2053
    [ "$kind" = links ] && [[ $t == $pat ]] && { linked=$rest; break; }
  done < <(sed 's/#.*//' "$table")
  [ -n "$linked" ] || fail "$t: the table names no libraries"
  for lib in $linked; do
    pin=$(awk -v l="$lib" '$1 == "source" && $2 == l { print $3 }' <(sed 's/#.*//' "$table"))
    case $pin in
      *=*) [ "$(grep -c -x -F "source $pin" "$plan")" = 1 ] || fail "$t: $lib is not fetched once as $pin" ;;
    esac
    grep -q "^run building $lib:" "$plan" || fail "$t: $lib is not built"
  done
  curl=$(grep '^run configuring curl:' "$plan")
  for o in -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON -DCURL_CA_BUNDLE=none \
           -DCURL_CA_PATH=none -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON -DCURL_DISABLE_COOKIES=ON \
           -DENABLE_MANUAL=OFF -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF; do
    grep -q -F -e " $o " <<< "$curl " || fail "$t: libcurl lacks $o"
  done
  has "$plan" "--target libcurl" "$t: libcurl built alone"
  archive=$(grep '^run configuring libarchive:' "$plan")
  for o in -DENABLE_ZLIB=ON -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
           -DENABLE_OPENSSL=OFF -DENABLE_LZMA=OFF; do
    grep -q -F -e " $o " <<< "$archive " || fail "$t: libarchive lacks $o"
  done
  has "$plan" "--target archive_static" "$t: libarchive's static library alone"
  if grep -q '^run configuring openssl:' "$plan"; then
    ssl=$(grep '^run configuring openssl:' "$plan")
    for o in no-shared no-tests no-autoload-config no-engine no-module no-dso; do
      grep -q -F -e " $o " <<< "$ssl " || fail "$t: OpenSSL lacks $o"
    done
    has "$plan" "build_libs" "$t: OpenSSL's libraries alone"
    case $t in
      windows-amd64) want="--prefix=C:/Windows/System32/zorvent-openssl --openssldir=ssl" ;;
      *) want="--prefix=/usr/local --openssldir=/etc/ssl" ;;
    esac
    for o in $want; do grep -q -F -e " $o " <<< "$ssl " || fail "$t: OpenSSL lacks $o"; done
    ! grep -q -F -e "$tmp" <<< "${ssl#*./Configure}" || fail "$t: OpenSSL's command line holds the build folder"
    n=$(tr ' ' '\n' <<< "$ssl" | grep -c -x -E 'mingw64|darwin64-(arm64|x86_64)-cc|linux-(x86_64|aarch64)')
    [ "$n" = 1 ] || fail "$t: $n OpenSSL configurations named"
  fi
  # zstd: its static library alone, without the legacy formats, for every
  # target but linux-static (which takes the machine's).
  if [ "$t" != linux-static ]; then
    zstd=$(grep '^run building libzstd:' "$plan")
    for o in ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 libzstd.a; do
      grep -q -F -e " $o " <<< "$zstd " || fail "$t: zstd lacks $o"
    done
    ! grep -q -E ' (lib|all|lib-mt)( |$)' <<< "${zstd#*make}" || fail "$t: zstd builds more than its static library"
  fi
  p=$("$libs" prefix "$t")
  [ "$p" = "$("$libs" prefix "$t")" ] || fail "$t: the cache folder changes between calls"
  case $p in "$ZORVENT_CACHE/deps/$t-"????????????????) ;; *) fail "$t: cache folder $p" ;; esac
  grep -q -x -F "prefix $p" "$plan" || fail "$t: the plan does not build into $p"
  prefixes[$p]=$t
done
[ "${#prefixes[@]}" = 6 ] || fail "the targets do not have a cache folder each"

# A changed option gives another cache folder; an unknown target is refused.
sed 's/-DCURL_DISABLE_HSTS=ON/-DCURL_DISABLE_HSTS=OFF/' "$table" > "$tmp/changed.table"
cmp -s "$table" "$tmp/changed.table" && fail "the HSTS option is not in the table"
[ "$(ZORVENT_LIBS_TABLE=$tmp/changed.table "$libs" prefix linux-static)" != \
  "$("$libs" prefix linux-static)" ] || fail "a changed option keeps the cache folder"
"$libs" plan no-such-target > /dev/null 2>&1
[ $? = 2 ] || fail "an unknown target is not refused"

# The macOS SDK stubs: C that compiles, and text stubs naming their framework.
stubs="$src/cmake/macos-sdk"
printf '#include <CommonCrypto/%s.h>\n' CommonCryptoError CommonRandom CommonCryptor \
  CommonKeyDerivation CommonHMAC > "$tmp/stubs.c"
echo '#include <SCDynamicStoreCopySpecific.h>' >> "$tmp/stubs.c"
cc -fsyntax-only -Wall -Werror -I "$stubs/include" \
  -I "$stubs/frameworks/SystemConfiguration.framework/Headers" "$tmp/stubs.c" ||
  fail "the stub headers do not compile"
for f in CoreFoundation SystemConfiguration; do
  tbd="$stubs/frameworks/$f.framework/$f.tbd"
  grep -q -F "install-name:    '/System/Library/Frameworks/$f.framework/Versions/A/$f'" "$tbd" ||
    fail "$tbd names another framework"
done

[ "$failed" = 0 ] && echo "the release libraries' recipe: all checks passed"
exit "$failed"
