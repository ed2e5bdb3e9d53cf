#!/usr/bin/env bash
# Builds the minimal static libcurl (HTTPS only, OpenSSL) and libarchive (ZIP
# and tar.gz only, zlib) that the Linux release executable links, from
# Debian's own source packages at pinned versions with Debian's patches
# (debian-source.sh). Nothing else is downloaded. libcurl never reads OpenSSL's
# configuration file: nothing on the machine changes how the updater speaks TLS.
#
#   cmake/static-deps.sh <prefix>
#
# The result (<prefix>/include, <prefix>/lib) is cached: a second call with the
# same pinned versions does nothing; calls at the same time wait for each other.
set -euo pipefail
. "$(dirname "$0")/debian-source.sh"

CURL_VERSION=7.88.1-10+deb12u15
ARCHIVE_VERSION=3.6.2-1+deb12u5

prefix=$(mkdir -p "$1" && cd "$1" && pwd)
exec 9> "$prefix.lock"
flock 9
stamp="$prefix/.built-curl-$CURL_VERSION-libarchive-$ARCHIVE_VERSION"
if [ -f "$stamp" ]; then exit 0; fi

jobs=$(nproc 2>/dev/null || echo 2)
work="$prefix/work"
rm -rf "$work" "$prefix/include" "$prefix/lib"
debian_source "$work" "curl=$CURL_VERSION" "libarchive=$ARCHIVE_VERSION"

common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_TESTING=OFF)

echo "-- static deps: building libcurl"
cmake -S "$work/src/curl" -B "$work/curl-build" "${common[@]}" \
  -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON \
  -DCURL_DISABLE_LDAPS=ON -DENABLE_THREADED_RESOLVER=ON -DENABLE_MANUAL=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON \
  -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$work=deps" > "$work/curl-configure.log" 2>&1 ||
  { tail -40 "$work/curl-configure.log"; exit 1; }
cmake --build "$work/curl-build" -j "$jobs" > "$work/curl-build.log" 2>&1 ||
  { tail -40 "$work/curl-build.log"; exit 1; }
cmake --install "$work/curl-build" > /dev/null

echo "-- static deps: building libarchive"
off=()
for o in OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC CNG \
         TAR CPIO CAT XATTR ACL ICONV TEST; do
  off+=("-DENABLE_$o=OFF")
done
cmake -S "$work/src/libarchive" -B "$work/archive-build" "${common[@]}" "${off[@]}" \
  -DENABLE_ZLIB=ON -DPOSIX_REGEX_LIB=NONE -DENABLE_INSTALL=ON \
  > "$work/archive-configure.log" 2>&1 || { tail -40 "$work/archive-configure.log"; exit 1; }
cmake --build "$work/archive-build" -j "$jobs" --target archive_static \
  > "$work/archive-build.log" 2>&1 || { tail -40 "$work/archive-build.log"; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/archive-build/libarchive/libarchive.a" "$prefix/lib/"
cp "$work/src/libarchive/libarchive/archive.h" "$work/src/libarchive/libarchive/archive_entry.h" \
  "$prefix/include/"

rm -rf "$work"
touch "$stamp"
echo "-- static deps: ready in $prefix"
