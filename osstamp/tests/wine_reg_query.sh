#!/bin/sh
# Runs the built osstamp.exe under Wine from a folder of its own and reads what
# it recorded back with `wine reg query`: strVersion and strOSName under
# HKLM\SOFTWARE\VelkVersion as REG_SZ in the 32-bit registry view, where the
# 32-bit agent reads them (and not in the 64-bit view), equal to the version
# (major.minor) and caption that `wine wmic` reports. Expects the Wine session of the caller
# (WINEPREFIX exported, wineserver running); it neither starts nor stops one.
#   usage: wine_reg_query.sh <path of osstamp.exe>
set -u
exe=$1
key='HKLM\SOFTWARE\VelkVersion'
work=$(mktemp -d) || exit 1
. "$(dirname "$0")/../../scripts/wine-calls.sh"
cleanup() {
  timeout 60 wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 </dev/null
  timeout 60 wine reg delete "$key" /f /reg:64 >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cp "$exe" "$work/osstamp.exe" || fail "cannot copy $exe"
timeout 60 wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 </dev/null
timeout 60 wine reg delete "$key" /f /reg:64 >/dev/null 2>&1 </dev/null

w run.txt "$work/osstamp.exe" || fail "osstamp.exe exited with $?"
[ -f "$work/osstamp_Log.txt" ] || fail "no osstamp_Log.txt next to the program"
w query.txt reg query "$key" /reg:32 || fail "reg query $key /reg:32 answered $?"
w query64.txt reg query "$key" /reg:64 && fail "$key was written into the 64-bit view"
tr -d '\r' <"$work/query.txt" >"$work/query.clean.txt"

# The service's own answer, for comparison (wmic writes UTF-16 with CR LF).
w wmic1.raw wmic os get Caption || fail "wmic os get Caption answered $?"
w wmic2.raw wmic os get Version || fail "wmic os get Version answered $?"
caption=$(iconv -f UTF-16 -t UTF-8 "$work/wmic1.raw" | tr -d '\r' | sed -n 2p | sed 's/ *$//')
version=$(iconv -f UTF-16 -t UTF-8 "$work/wmic2.raw" | tr -d '\r' | sed -n 2p | sed 's/ *$//' |
          cut -d. -f1-2)
[ -n "$caption" ] && [ -n "$version" ] || fail "wmic gave no caption or version"

grep -qx "    strVersion    REG_SZ    $version" "$work/query.clean.txt" ||
  fail "strVersion is not REG_SZ $version"
grep -qx "    strOSName    REG_SZ    $caption" "$work/query.clean.txt" ||
  fail "strOSName is not REG_SZ $caption"
tr -d '\r' <"$work/osstamp_Log.txt" | grep -q "	MSG :  $version$caption\$" ||
  fail "the log does not name $version$caption"
echo "PASS osstamp recorded strVersion=$version strOSName=$caption in the 32-bit view"
