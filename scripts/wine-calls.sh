# Sourced by the test scripts that drive Windows programs in the caller's Wine
# session (WINEPREFIX exported, wineserver running; these scripts neither start
# nor stop one): the quiet defaults, the loader of a bitness, and the calls
# whose output goes to files, never to the caller's pipe, under a time limit.
#
#   wine_loader 32|64     sets loader: `wine` runs the 32-bit system programs
#                         (regsvr32, cscript, reg), /usr/lib/wine/wine64 the
#                         64-bit ones
#   w OUT PROGRAM ARGS... runs PROGRAM under $loader (default: wine) with its
#                         output in $work/OUT and its errors in $work/OUT.err.txt
#   winpath PATH          the Windows form of a Unix path
#   fail MESSAGE          says FAIL with the message and the outputs kept in
#                         $work, and ends the script with 1
#
# The caller sets work, a scratch folder of its own.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
loader=${loader:-wine}

wine_loader() {
  case "$1" in
    32) loader=wine ;;
    64) loader=/usr/lib/wine/wine64 ;;
    *) echo "wine_loader: bitness 32 or 64, not '$1'" >&2; return 2 ;;
  esac
}

w() {
  local out=$1
  shift
  timeout 120 $loader "$@" >"$work/$out" 2>"$work/$out.err.txt" </dev/null
}

winpath() { timeout 60 winepath -w "$1" 2>/dev/null </dev/null; }

fail() {
  local f
  echo "FAIL: $*" >&2
  for f in "$work"/*.txt "$work"/*.err "$work"/*.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tr -d '\r' <"$f" | tail -n 40 >&2; }
  done
  exit 1
}
