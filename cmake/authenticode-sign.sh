#!/bin/sh
# Signs a Windows program with Authenticode through osslsigncode, for
# ZORVENT_WINDOWS_SIGN (the starter before the build embeds it, and the
# release files):
#   cmake/authenticode-sign.sh <unsigned.exe> <signed.exe>
# The certificate and its key come from a PKCS#12 file, and its password from
# a file of its own, never from a command line or the build's settings:
#   ZORVENT_SIGN_PKCS12      the .p12/.pfx file
#   ZORVENT_SIGN_PASS_FILE   a file holding the password (none when unset)
#   ZORVENT_SIGN_TIMESTAMP   an RFC 3161 time-stamp server's URL (none when unset)
set -eu
in=$1
out=$2
: "${ZORVENT_SIGN_PKCS12:?ZORVENT_SIGN_PKCS12 must name the PKCS#12 file}"
set -- sign -pkcs12 "$ZORVENT_SIGN_PKCS12" -n "Zorvent Updater" -h sha256
if [ -n "${ZORVENT_SIGN_PASS_FILE:-}" ]; then set -- "$@" -readpass "$ZORVENT_SIGN_PASS_FILE"; fi
if [ -n "${ZORVENT_SIGN_TIMESTAMP:-}" ]; then set -- "$@" -ts "$ZORVENT_SIGN_TIMESTAMP"; fi
exec osslsigncode "$@" -in "$in" -out "$out"
