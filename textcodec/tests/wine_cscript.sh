#!/bin/sh
# The component as an outside client meets it under Wine: registered with the
# regsvr32 of its bitness (into that bitness's registry view), created by its
# program identifier from a VBScript run by the script host of the same
# bitness, then unregistered, after which it can no longer be created and its
# type library has gone from the registry too. Expects the Wine session of the
# caller (WINEPREFIX exported, wineserver running, a WoW64 prefix); it neither
# starts nor stops one.
#   usage: wine_cscript.sh 32|64 <path of textcodec.dll> <path of clsEncrypt_client.vbs>
set -u
bits=$1
dll=$2
vbs=$3
work=$(mktemp -d) || exit 1
. "$(dirname "$0")/../../scripts/wine-calls.sh"
wine_loader "$bits" || { echo "usage: $0 32|64 DLL VBS" >&2; exit 2; }
libkey='HKCR\TypeLib\{e1b6ce03-2f6d-47d7-9a9e-3268a671778d}'
registered=0
cleanup() {
  [ $registered = 1 ] && timeout 60 $loader regsvr32 /u /s "$work/textcodec.dll" >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cp "$dll" "$work/textcodec.dll" && cp "$vbs" "$work/client.vbs" || fail "cannot copy the component"
win_dll=$(winpath "$work/textcodec.dll")
win_vbs=$(winpath "$work/client.vbs")
[ -n "$win_dll" ] && [ -n "$win_vbs" ] || fail "winepath gave no Windows paths"

w register.txt regsvr32 /s "$win_dll" || fail "regsvr32 answered $?"
registered=1
w progid.txt reg query 'HKCR\TextCodecLib.clsEncrypt\CLSID' /reg:$bits || fail "no ProgID key after registering"
w typelib.txt reg query "$libkey\\5.0\\409\\win$bits" /reg:$bits ||
  fail "the type library is not registered for win$bits"

w registered.txt cscript //nologo "$win_vbs" registered || fail "cscript answered $?"
tr -d '\r' <"$work/registered.txt" | grep -qx "PASS registered" || fail "the client did not pass"

w unregister.txt regsvr32 /u /s "$win_dll" || fail "regsvr32 /u answered $?"
registered=0
w typelib-gone.txt reg query "$libkey\\5.0\\409\\win$bits" /reg:$bits && fail "the type library is still registered"
w unregistered.txt cscript //nologo "$win_vbs" unregistered || fail "cscript answered $?"
tr -d '\r' <"$work/unregistered.txt" | grep -qx "PASS unregistered" ||
  fail "the class could still be created after unregistering"
echo "PASS $bits-bit textcodec component under regsvr32 and cscript"
