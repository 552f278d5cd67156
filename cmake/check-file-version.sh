#!/bin/sh
# Checks under Wine that each file's version, as the system's scripting runtime
# reads it from the file's version information, is the project's version:
#   check-file-version.sh VERSION FILE...
# Expects the Wine session of the caller (WINEPREFIX exported, wineserver
# running); it neither starts nor stops one.
set -u
want=$1
shift
here=$(dirname "$0")
work=$(mktemp -d) || exit 1
. "$here/../scripts/wine-calls.sh"
trap 'rm -rf "$work"' EXIT
status=0
for f in "$@"; do
  w out.txt cscript //nologo "$(winpath "$here/file-version.vbs")" "$(winpath "$f")"
  got=$(tr -d '\r' <"$work/out.txt" | sed -n 's/^version //p')
  if ! tr -d '\r' <"$work/out.txt" | grep -qx PASS; then
    echo "FAIL $f: the script did not finish" >&2; cat "$work/out.txt" "$work/out.txt.err.txt" >&2; status=1
  elif [ "$got" != "$want" ]; then
    echo "FAIL $f: file version '$got', expected '$want'" >&2; status=1
  else
    echo "ok $f: $got"
  fi
done
exit $status
