#!/usr/bin/env bash
# Builds what the Windows executable links, for mingw-w64, from Debian's own
# source packages at pinned versions (debian-source.sh): a static libcrypto and
# libssl (OpenSSL), a minimal libcurl on them (HTTPS only; the Windows
# certificate store supplies the roots), a minimal libarchive (ZIP and tar.gz,
# zlib from Debian's mingw package), and GoogleTest for the test build.
# Debian's patch series is applied to each. Nothing else is downloaded.
# OpenSSL's own folders are fixed Windows folders only administrators can
# write, and neither OpenSSL nor libcurl loads a configuration file: no file on
# a user's machine changes how the updater speaks TLS, and no path of the build
# machine is baked into the executable. Build dates are pinned so the libraries, and the
# executables linked with them, come out the same every time.
#
#   cmake/windows-deps.sh <prefix>
#
# The result (<prefix>/include, <prefix>/lib) is cached: a second call with the
# same pinned versions does nothing; calls at the same time wait for each other.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debian-source.sh"

# The newest OpenSSL security release is not always on the source mirror yet;
# this is the newest one it keeps.
OPENSSL_VERSION=3.0.20-1~deb12u2
CURL_VERSION=7.88.1-10+deb12u15
ARCHIVE_VERSION=3.6.2-1+deb12u5

prefix=$(mkdir -p "$1" && cd "$1" && pwd)
exec 9> "$prefix.lock"
flock 9
stamp="$prefix/.built-openssl-$OPENSSL_VERSION-curl-$CURL_VERSION-libarchive-$ARCHIVE_VERSION"
if [ -f "$stamp" ]; then exit 0; fi

jobs=$(nproc 2>/dev/null || echo 2)
work="$prefix/work"
rm -rf "$work" "$prefix/include" "$prefix/lib"
mkdir -p "$prefix/include" "$prefix/lib"
debian_source "$work" "openssl=$OPENSSL_VERSION" "curl=$CURL_VERSION" "libarchive=$ARCHIVE_VERSION"
export SOURCE_DATE_EPOCH=1700000000
host=x86_64-w64-mingw32

step() {  # step <name> <log> <command...>: runs quietly, shows the log's end on failure
  local name=$1 log=$2
  shift 2
  echo "-- windows deps: $name"
  "$@" > "$log" 2>&1 || { tail -40 "$log"; exit 1; }
}

cd "$work/src/openssl"
# A TLS client's share of OpenSSL (only its libraries are built): no
# engines, modules, or ciphers no TLS server of ours offers.
# Its folders (OPENSSLDIR, ENGINESDIR, MODULESDIR are baked into libcrypto)
# sit under the Windows folder (a relative --openssldir is taken under the
# prefix: Configure does not see "C:/" as absolute); installed through
# DESTDIR (which OpenSSL puts before its prefix as it is, with no separator),
# then moved.
ssl_top=C:/Windows/System32/zorvent-openssl
step "configuring OpenSSL" "$work/openssl-configure.log" \
  ./Configure mingw64 no-shared no-tests no-engine no-module no-legacy no-dso no-ui-console \
  no-autoload-config no-comp no-srp no-psk no-ssl3 no-idea no-mdc2 no-rc5 \
  no-camellia no-seed no-whirlpool no-sm2 no-sm3 no-sm4 no-gost \
  --cross-compile-prefix=$host- --prefix="$ssl_top" --openssldir=ssl --libdir=lib
step "building OpenSSL" "$work/openssl-build.log" make -j "$jobs" build_libs
step "installing OpenSSL" "$work/openssl-install.log" make install_dev DESTDIR="$work/ssl-root"
cp -R "$work/ssl-root$ssl_top/include/." "$prefix/include/"
cp "$work/ssl-root$ssl_top/lib/libcrypto.a" "$work/ssl-root$ssl_top/lib/libssl.a" "$prefix/lib/"
cd "$work"

cross=(-DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DZORVENT_WINDOWS_PREFIX="$prefix"
       -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
       -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_C_FLAGS="-ffile-prefix-map=$work=deps")

step "configuring libcurl" "$work/curl-configure.log" \
  cmake -S "$work/src/curl" -B "$work/curl-build" "${cross[@]}" \
  -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF -DCURL_WINDOWS_SSPI=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON \
  -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DOPENSSL_INCLUDE_DIR="$prefix/include" -DOPENSSL_CRYPTO_LIBRARY="$prefix/lib/libcrypto.a" \
  -DOPENSSL_SSL_LIBRARY="$prefix/lib/libssl.a" -DLIB_EAY="$prefix/lib/libcrypto.a" \
  -DSSL_EAY="$prefix/lib/libssl.a"
step "building libcurl" "$work/curl-build.log" cmake --build "$work/curl-build" -j "$jobs"
step "installing libcurl" "$work/curl-install.log" cmake --install "$work/curl-build"

off=()
for o in OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC CNG \
         TAR CPIO CAT XATTR ACL ICONV TEST; do
  off+=("-DENABLE_$o=OFF")
done
step "configuring libarchive" "$work/archive-configure.log" \
  cmake -S "$work/src/libarchive" -B "$work/archive-build" "${cross[@]}" "${off[@]}" \
  -DENABLE_ZLIB=ON -DPOSIX_REGEX_LIB=NONE -DZLIB_LIBRARY=/usr/$host/lib/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/$host/include
step "building libarchive" "$work/archive-build.log" \
  cmake --build "$work/archive-build" -j "$jobs" --target archive_static
cp "$work/archive-build/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$work/src/libarchive/libarchive/archive.h" "$work/src/libarchive/libarchive/archive_entry.h" \
  "$prefix/include/"

step "configuring GoogleTest" "$work/gtest-configure.log" \
  cmake -S /usr/src/googletest -B "$work/gtest-build" "${cross[@]}"
step "building GoogleTest" "$work/gtest-build.log" cmake --build "$work/gtest-build" -j "$jobs"
step "installing GoogleTest" "$work/gtest-install.log" cmake --install "$work/gtest-build"

rm -rf "$work"
touch "$stamp"
echo "-- windows deps: ready in $prefix"
