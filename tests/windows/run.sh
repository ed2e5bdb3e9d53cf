#!/usr/bin/env bash
# Runs the Windows test programs of a cross build under Wine:
#   tests/windows/run.sh <windows build folder> <linux build folder>
# then, as root, the end-to-end run of the Windows executable (the Linux
# build's wine_e2e_test, which makes its own namespaces and wineserver).
# Wine's prefix is made once in the build folder. One wineserver serves the
# whole run, started (with Wine's services) before ctest, so that ctest does
# not wait for services that hold its pipes open. Names outside ASCII reach
# Windows intact only when the Unix side speaks UTF-8.
set -euo pipefail
build=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- making Wine's prefix in $WINEPREFIX"
  wineboot --init > /dev/null 2>&1 < /dev/null
  wineserver -w
fi
wineserver -k 2>/dev/null || true
wineserver -p < /dev/null > /dev/null 2>&1
wine wineboot < /dev/null > /dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

cd "$build"
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" 2>&1 | tee ctest.log
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

if [ "$(id -u)" != 0 ]; then
  echo "the end-to-end run under Wine needs root (private namespaces): not run"
  exit 1
fi
# The end-to-end run's Wine belongs to "nobody" (a prefix of its own), so that
# Windows refuses what it refuses a user; it reads Korean in one test, from
# the Unix locale.
if ! locale -a 2>/dev/null | grep -qi '^ko_KR.utf-\?8$'; then
  localedef -i ko_KR -f UTF-8 ko_KR.UTF-8
fi
user_prefix="$build/wine-prefix-user"
as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ ! -f "$user_prefix/system.reg" ]; then
  echo "-- making the unprivileged user's Wine prefix in $user_prefix"
  rm -rf "$user_prefix"
  mkdir -p "$user_prefix"
  chown 65534:65534 "$user_prefix"
  WINEPREFIX="$user_prefix" HOME="$user_prefix" "${as_user[@]}" \
    sh -c 'wineboot --init > /dev/null 2>&1 < /dev/null; wineserver -w'
fi
chmod a+rx "$build" "$build/e2e"
# A hang fails in minutes, not at CI's end. The first run in a prefix just
# made has once (of many) found every TLS peer untrusted ("unable to get local
# issuer certificate") and the same build and prefix passed at once after:
# a failed run is made once more, and says so; two failures fail.
e2e() {
  WINEPREFIX="$user_prefix" HOME="$user_prefix" ZORVENT_WINE_EXE="$build/e2e/zorvent-updater.exe" \
    ZORVENT_WINE_HELPER="$build/e2e/gui_helper.exe" \
    timeout --kill-after=30 1200 "$linux/bin/wine_e2e_test"
}
if ! e2e; then
  echo "-- the end-to-end run under Wine failed; once more, in the same prefix"
  e2e
fi
