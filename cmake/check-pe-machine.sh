#!/bin/sh
# Checks that every file given is a Windows PE image for one machine, read from
# the file's own header (not from the tools that built it):
#   check-pe-machine.sh i386|x86-64 FILE...
set -u
want=$1
shift
case "$want" in
  i386) code=014c ;;
  x86-64) code=8664 ;;
  *) echo "usage: $0 i386|x86-64 FILE..." >&2; exit 2 ;;
esac
# Little-endian unsigned number of $3 bytes at offset $2 of file $1, in hex.
le() { od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n' | sed 's/\(..\)/\1 /g' |
       awk '{ s = ""; for (i = NF; i >= 1; i--) s = s $i; print s }'; }
status=0
for f in "$@"; do
  if [ "$(od -An -c -N 2 "$f" | tr -d ' ')" != "MZ" ]; then
    echo "FAIL $f: not an executable image" >&2; status=1; continue
  fi
  pe=$((0x$(le "$f" 60 4)))
  if [ "$(le "$f" "$pe" 4)" != "00004550" ]; then
    echo "FAIL $f: no PE signature" >&2; status=1; continue
  fi
  machine=$(le "$f" $((pe + 4)) 2)
  if [ "$machine" != "$code" ]; then
    echo "FAIL $f: machine $machine, expected $code ($want)" >&2; status=1; continue
  fi
  echo "ok $f: $want"
done
exit $status
