#!/usr/bin/env bash
# Builds what the updater links, for one zig target, from Debian's own source
# packages at pinned versions (debian-source.sh), with zig 0.11 as the C
# compiler: static libcrypto and libssl (OpenSSL), a minimal libcurl on them
# (HTTPS only), a minimal libarchive (ZIP and tar.gz) and zlib.
#
#   ZIG=<zig binary> cmake/zig-deps.sh <target> <prefix>
#
# <target> is a zig target: aarch64-macos.11.0, x86_64-macos.11.0,
# x86_64-linux-gnu.2.17, aarch64-linux-gnu.2.17. The prefix gets bin/ (cc, c++,
# ar and ranlib wrappers that carry the target, used by cmake/zig.cmake too),
# include/, lib/ and, for macOS, sdk-stubs/ (macos-sdk-stubs.sh). A second
# call with the same pinned versions does nothing; calls at the same time wait
# for each other. Debian's patch series is applied to every library, and
# neither OpenSSL nor libcurl reads a configuration file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debian-source.sh"

OPENSSL_VERSION=3.0.20-1~deb12u2
CURL_VERSION=7.88.1-10+deb12u15
ARCHIVE_VERSION=3.6.2-1+deb12u5
ZLIB_VERSION=1:1.2.13.dfsg-1   # the +deb12u1 security update is not on the source mirror

target=$1
zig=$(command -v "${ZIG:-zig}")
prefix=$(mkdir -p "$2" && cd "$2" && pwd)
exec 9> "$prefix.lock"
flock 9
stamp="$prefix/.built-$target-openssl-$OPENSSL_VERSION-curl-$CURL_VERSION-libarchive-$ARCHIVE_VERSION-zlib-${ZLIB_VERSION#*:}"
if [ -f "$stamp" ]; then exit 0; fi

case $target in
  aarch64-macos*) openssl_target=darwin64-arm64-cc ;;
  x86_64-macos*) openssl_target=darwin64-x86_64-cc ;;
  x86_64-linux*) openssl_target=linux-x86_64 ;;
  aarch64-linux*) openssl_target=linux-aarch64 ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
work="$prefix/work"
rm -rf "$work" "$prefix/bin" "$prefix/include" "$prefix/lib" "$prefix/sdk-stubs"
mkdir -p "$prefix/bin" "$prefix/include" "$prefix/lib"

# The compiler wrappers: CMake and OpenSSL's Configure take a program, not a
# program with arguments. zig's linker rejects -v, which CMake passes (as
# -Wl,-v) when it probes the compiler; the probe fails without a word then,
# and CMAKE_SIZEOF_VOID_P and the implicit link folders stay unknown.
for tool in cc c++; do
  printf '#!/bin/sh\nfor a; do shift; [ "$a" = -Wl,-v ] || set -- "$@" "$a"; done\nexec "%s" %s -target %s "$@"\n' \
    "$zig" "$tool" "$target" > "$prefix/bin/$tool"
done
printf '#!/bin/sh\nexec "%s" ar "$@"\n' "$zig" > "$prefix/bin/ar"
# OpenSSL's macOS configurations call "ranlib -c", which llvm's ranlib lacks.
printf '#!/bin/sh\n[ "$1" = -c ] && shift\nexec "%s" ranlib "$@"\n' "$zig" > "$prefix/bin/ranlib"
chmod +x "$prefix/bin/"*
echo "$target" > "$prefix/zig-target"

debian_source "$work" "openssl=$OPENSSL_VERSION" "curl=$CURL_VERSION" \
  "libarchive=$ARCHIVE_VERSION" "zlib=$ZLIB_VERSION"
export SOURCE_DATE_EPOCH=1700000000

step() {  # step <name> <log> <command...>: runs quietly, shows the log's end on failure
  local name=$1 log=$2
  shift 2
  echo "-- $target deps: $name ($(date +%T))"
  "$@" > "$log" 2>&1 || { tail -40 "$log"; exit 1; }
}

# What zig lacks of Apple's SDK for OpenSSL, libcurl and libarchive
# (macos-sdk-stubs.sh).
stub_flags=""
case $target in
  *macos*)
    "$here/macos-sdk-stubs.sh" "$prefix/sdk-stubs"
    stub_flags="-I$prefix/sdk-stubs/include -F$prefix/sdk-stubs/frameworks"
    ;;
esac

cross=(-DCMAKE_TOOLCHAIN_FILE="$here/zig.cmake" -DZORVENT_CROSS_PREFIX="$prefix"
       -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
       -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
       "-DCMAKE_C_FLAGS=-ffile-prefix-map=$work=deps $stub_flags")

# zlib: its static library only, through its own configure (Debian's source
# lacks the win32/ folder that zlib's CMakeLists.txt names).
cd "$work/src/zlib"
step "configuring zlib" "$work/zlib-configure.log" \
  env CC="$prefix/bin/cc" AR="$prefix/bin/ar" RANLIB="$prefix/bin/ranlib" \
  CFLAGS="-O2 -fPIC -ffile-prefix-map=$work=deps" ./configure --static --prefix="$prefix"
step "building zlib" "$work/zlib-build.log" make -j "$jobs" libz.a
cp libz.a "$prefix/lib/"
cp zlib.h zconf.h "$prefix/include/"

# OpenSSL bakes its --prefix and --openssldir into the library (where it
# looks for openssl.cnf, engines and modules) and its compiler command line
# (OpenSSL_version's "compiler:" text): fixed system folders, not this
# build's, and no absolute path on the command line (the wrappers through
# PATH, the stubs through a link in the source tree), so that the bytes do
# not depend on the build folder and nothing is looked for in a folder a user
# can write. Installed through DESTDIR.
cd "$work/src/openssl"
ln -s "$prefix/sdk-stubs" sdk-stubs
openssl_stubs=${stub_flags:+-Isdk-stubs/include}
step "configuring OpenSSL" "$work/openssl-configure.log" \
  env PATH="$prefix/bin:$PATH" ./Configure "$openssl_target" no-shared no-tests no-engine \
  no-module no-legacy no-dso no-ui-console no-autoload-config no-comp no-srp \
  no-psk no-ssl3 no-idea no-mdc2 no-rc5 no-camellia no-seed no-whirlpool no-sm2 no-sm3 no-sm4 \
  no-gost --prefix=/usr/local --openssldir=/etc/ssl \
  --libdir=lib CC=cc AR=ar RANLIB=ranlib CFLAGS="-O3 $openssl_stubs"
step "building OpenSSL" "$work/openssl-build.log" env PATH="$prefix/bin:$PATH" make -j "$jobs" build_libs
step "installing OpenSSL" "$work/openssl-install.log" \
  env PATH="$prefix/bin:$PATH" make install_dev DESTDIR="$work/openssl-root"
cp -R "$work/openssl-root/usr/local/include/openssl" "$prefix/include/"
cp "$work/openssl-root/usr/local/lib/libcrypto.a" "$work/openssl-root/usr/local/lib/libssl.a" \
  "$prefix/lib/"
cd "$work"

curl_extra=()
case $target in
  *macos*)
    f="$prefix/sdk-stubs/frameworks"
    curl_extra=(-DSYSTEMCONFIGURATION_FRAMEWORK="$f/SystemConfiguration.framework"
                -DCOREFOUNDATION_FRAMEWORK="$f/CoreFoundation.framework") ;;
  *linux*) curl_extra=(-DENABLE_THREADED_RESOLVER=ON) ;;
esac
step "configuring libcurl" "$work/curl-configure.log" \
  cmake -S "$work/src/curl" -B "$work/curl-build" "${cross[@]}" \
  -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON \
  -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DOPENSSL_INCLUDE_DIR="$prefix/include" -DOPENSSL_CRYPTO_LIBRARY="$prefix/lib/libcrypto.a" \
  -DOPENSSL_SSL_LIBRARY="$prefix/lib/libssl.a" "${curl_extra[@]}"
step "building libcurl" "$work/curl-build.log" cmake --build "$work/curl-build" -j "$jobs"
step "installing libcurl" "$work/curl-install.log" cmake --install "$work/curl-build"

off=()
for o in OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC CNG \
         TAR CPIO CAT XATTR ACL ICONV TEST; do
  off+=("-DENABLE_$o=OFF")
done
step "configuring libarchive" "$work/archive-configure.log" \
  cmake -S "$work/src/libarchive" -B "$work/archive-build" "${cross[@]}" "${off[@]}" \
  -DENABLE_ZLIB=ON -DPOSIX_REGEX_LIB=NONE -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  -DZLIB_INCLUDE_DIR="$prefix/include"
step "building libarchive" "$work/archive-build.log" \
  cmake --build "$work/archive-build" -j "$jobs" --target archive_static
cp "$work/archive-build/libarchive/libarchive.a" "$prefix/lib/libarchive.a"
cp "$work/src/libarchive/libarchive/archive.h" "$work/src/libarchive/libarchive/archive_entry.h" \
  "$prefix/include/"

rm -rf "$work"
touch "$stamp"
echo "-- $target deps: ready in $prefix"
