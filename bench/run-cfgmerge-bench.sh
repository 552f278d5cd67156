#!/bin/bash
# The cost of a cfgmerge run on large scheduler tables, as three tables:
#
#  1. pauses off: the run's own work (median of the repetitions) and its peak
#     memory for N schedules with 10 % of them deleted and 10 % added, N from
#     250 to 4,000, with the growth from one size to the next; the files are
#     left alone for a moment before each run, as on a deployed machine (see
#     cfgmerge_bench.cpp); the largest size is also run at once after the
#     files were written;
#  2. pauses on: the paused INI reads of a deployed run with 20 deletions and
#     20 additions for N = 200 and 2,000, against the fewest reads that can
#     give the result (every value of the table and of the requests once), and
#     the deployed run's wall time;
#  3. the same merge as in table 1, natively and as the Windows build under
#     Wine, for N up to 1,000.
#
#   bench/run-cfgmerge-bench.sh [repetitions]        (default 3)
#
# The deployed run's wall time is computed: paused reads x 5 ms, plus the two
# fixed 20 s waits of the service restart, plus the run's own work measured
# with the pauses off. For N up to REAL_PAUSES_UP_TO the run is also made with
# every 5 ms pause actually taken; that figure is shown as "measured" (the
# service waits are added to it, not waited for).
#
# Environment (all optional):
#   NATIVE_BUILD       native build folder    (default: <source>/build/bench-native)
#   WIN_BUILD        MinGW-w64 build folder (default: <source>/build/bench-win32)
#   TOOLCHAIN          cross toolchain file   (default: <source>/cmake/mingw-w64-i686.cmake)
#   WINEPREFIX         Wine prefix to use     (default: <WIN_BUILD>/wineprefix-bench);
#                      created when missing, and its wineserver is ended at exit
#   BUILD=0            take the builds as they are (no configure or build step)
#   WINE=0             leave out table 3
#   SIZES              table 1 sizes          (default: 250 500 1000 2000 4000)
#   PAUSED_SIZES       table 2 sizes          (default: 200 2000)
#   WINE_SIZES         table 3 sizes          (default: 250 500 1000)
#   WINE_REPS          Wine runs per size     (default: 1)
#   REAL_PAUSES_UP_TO  largest N run with real pauses in table 2 (default: 200; 0: none)
#   TMPDIR             where the scratch tables live (default: /tmp)
set -u
SRC="$(cd "$(dirname "$0")/.." && pwd)"
REPS="${1:-3}"
NATIVE_BUILD="${NATIVE_BUILD:-$SRC/build/bench-native}"
WIN_BUILD="${WIN_BUILD:-$SRC/build/bench-win32}"
TOOLCHAIN="${TOOLCHAIN:-$SRC/cmake/mingw-w64-i686.cmake}"
SIZES="${SIZES:-250 500 1000 2000 4000}"
PAUSED_SIZES="${PAUSED_SIZES:-200 2000}"
WINE_SIZES="${WINE_SIZES:-250 500 1000}"
WINE_REPS="${WINE_REPS:-1}"
REAL_PAUSES_UP_TO="${REAL_PAUSES_UP_TO:-200}"
USE_WINE="${WINE:-1}"
export WINEPREFIX="${WINEPREFIX:-$WIN_BUILD/wineprefix-bench}"
unset ZUVOZE_SLEEP_SCALE

WORK="$(mktemp -d /tmp/cfgmerge-bench-XXXXXX)"
. "$SRC/bench/wine-bench.sh"
WINE_STARTED=0
cleanup() {
  [ "$WINE_STARTED" = 1 ] && wine_bench_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

build() {  # folder, extra configure arguments...
  local folder="$1"
  shift
  cmake -S "$SRC" -B "$folder" -DZUVOZE_BUILD_BENCH=ON "$@" >"$WORK/build.log" 2>&1 &&
    cmake --build "$folder" -j2 --target cfgmerge_bench >>"$WORK/build.log" 2>&1 ||
    { cat "$WORK/build.log" >&2; exit 1; }
}
if [ "${BUILD:-1}" != 0 ]; then
  echo "building the native benchmark in $NATIVE_BUILD" >&2
  build "$NATIVE_BUILD"
  if [ "$USE_WINE" != 0 ]; then
    echo "building the Windows benchmark in $WIN_BUILD" >&2
    build "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
  fi
fi
NATIVE_EXE="$NATIVE_BUILD/bin/cfgmerge_bench"
WIN_EXE="$WIN_BUILD/bin/cfgmerge_bench.exe"
[ -x "$NATIVE_EXE" ] || { echo "missing $NATIVE_EXE" >&2; exit 1; }
if [ "$USE_WINE" != 0 ] && [ ! -f "$WIN_EXE" ]; then
  echo "missing $WIN_EXE" >&2
  exit 1
fi

FAILED=0
# One run; its figures go to $WORK/<name>.out. Arguments: name, how, N, D, A, [--real-pauses].
one() {
  local name="$1" how="$2"
  shift 2
  local out="$WORK/$name.out"
  if [ "$how" = native ]; then
    timeout -k 10 3600 "$NATIVE_EXE" "$@" >"$out" 2>>"$WORK/errors.txt"
  else
    timeout -k 10 3600 wine "$WIN_EXE" "$@" </dev/null 2>>"$WORK/errors.txt" | tr -d '\r' >"$out"
  fi
  if ! grep -q '^result: right$' "$out"; then
    echo "run $name ($how $*) failed:" >&2
    cat "$out" "$WORK/errors.txt" >&2
    FAILED=1
  fi
}
figure() { sed -n "s/^$2: //p" "$WORK/$1.out"; }   # run name, figure name
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
tenth() { echo $(( $1 / 10 )); }

# ---- 1 and 2: native, the sizes interleaved over the repetitions ----------
echo "running the native benchmark ($REPS repetitions)" >&2
LARGEST=$(printf '%s\n' $SIZES | sort -g | tail -1)
for r in $(seq 1 "$REPS"); do
  for n in $SIZES; do one "off-$n-$r" native "$n" "$(tenth "$n")" "$(tenth "$n")"; done
  one "fresh-$LARGEST-$r" native "$LARGEST" "$(tenth "$LARGEST")" "$(tenth "$LARGEST")" --fresh
  for n in $PAUSED_SIZES; do one "on-$n-$r" native "$n" 20 20; done
done
for n in $PAUSED_SIZES; do
  if [ "$n" -le "$REAL_PAUSES_UP_TO" ]; then one "real-$n" native "$n" 20 20 --real-pauses; fi
done

echo
echo "1. Pauses off: N schedules, N/10 deleted and N/10 added (native, median of $REPS runs)"
printf '%7s %9s %9s %9s %9s %10s %12s\n' N "median s" "min s" "max s" "growth" "cpu s" "peak MiB"
prev_n=0
prev_t=0
for n in $SIZES; do
  times=$(for r in $(seq 1 "$REPS"); do figure "off-$n-$r" "own work s"; done)
  med=$(echo "$times" | median)
  cpu=$(for r in $(seq 1 "$REPS"); do figure "off-$n-$r" "cpu s"; done | median)
  mem=$(for r in $(seq 1 "$REPS"); do figure "off-$n-$r" "peak memory KiB"; done | sort -g | tail -1)
  growth=$(awk -v t="$med" -v pt="$prev_t" -v n="$n" -v pn="$prev_n" \
    'BEGIN { if (pn > 0 && pt > 0 && t > 0) printf "%.2f", log(t / pt) / log(n / pn); else print "-" }')
  printf '%7d %9.3f %9.3f %9.3f %9s %10.3f %12.1f\n' "$n" "$med" \
    "$(echo "$times" | sort -g | head -1)" "$(echo "$times" | sort -g | tail -1)" "$growth" "$cpu" \
    "$(awk -v k="$mem" 'BEGIN { print k / 1024 }')"
  prev_n=$n
  prev_t=$med
done
echo "   growth: time exponent from the size before (log of the time ratio over log of the"
echo "   size ratio; 1.00 is linear, 2.00 quadratic)"
fresh=$(for r in $(seq 1 "$REPS"); do figure "fresh-$LARGEST-$r" "own work s"; done | median)
echo "   N = $LARGEST with files written just before the run: median $fresh s"

echo
echo "2. Pauses on: 20 deletions and 20 additions, a deployed run"
printf '%7s %9s %9s %7s %9s %9s %9s %11s %11s\n' N "paused" "one-pass" "ratio" "pauses s" \
  "service s" "own s" "deployed s" "measured s"
for n in $PAUSED_SIZES; do
  reads=$(figure "on-$n-1" "paused reads")
  minimum=$(figure "on-$n-1" "one-pass reads")
  service=$(figure "on-$n-1" "service waits s")
  own=$(for r in $(seq 1 "$REPS"); do figure "on-$n-$r" "own work s"; done | median)
  measured=-
  if [ -f "$WORK/real-$n.out" ]; then
    measured=$(awk -v w="$(figure "real-$n" "own work s")" -v s="$service" 'BEGIN { printf "%.1f", w + s }')
  fi
  awk -v n="$n" -v r="$reads" -v m="$minimum" -v s="$service" -v o="$own" -v me="$measured" 'BEGIN {
    printf "%7d %9d %9d %7.2f %9.1f %9.0f %9.2f %11.1f %11s\n", n, r, m, r / m, r * 0.005, s, o,
      r * 0.005 + s + o, me }'
done
echo "   paused: INI value reads, each followed by a 5 ms pause; one-pass: every value of the"
echo "   table and of the requests read once, and the four request counts"
echo "   deployed = paused x 5 ms + service waits + own work (pauses off); measured = the run"
echo "   with every 5 ms pause taken, plus the service waits"

# ---- 3: the Windows build under Wine ---------------------------------------
if [ "$USE_WINE" != 0 ]; then
  WINE_STARTED=1
  wine_bench_start || exit 1
  echo "running the Windows benchmark under Wine ($WINE_REPS runs per size)" >&2
  for r in $(seq 1 "$WINE_REPS"); do
    for n in $WINE_SIZES; do one "wine-$n-$r" wine "$n" "$(tenth "$n")" "$(tenth "$n")"; done
  done
  echo
  echo "3. The merge of table 1 natively and as the Windows build under Wine (pauses off)"
  printf '%7s %10s %10s %8s\n' N "native s" "Wine s" "ratio"
  for n in $WINE_SIZES; do
    if [ ! -f "$WORK/off-$n-1.out" ]; then
      for r in $(seq 1 "$REPS"); do one "off-$n-$r" native "$n" "$(tenth "$n")" "$(tenth "$n")"; done
    fi
    nat=$(for r in $(seq 1 "$REPS"); do figure "off-$n-$r" "own work s"; done | median)
    win=$(for r in $(seq 1 "$WINE_REPS"); do figure "wine-$n-$r" "own work s"; done | median)
    awk -v n="$n" -v a="$nat" -v b="$win" 'BEGIN { printf "%7d %10.3f %10.3f %8.1f\n", n, a, b, b / a }'
  done
fi
exit "$FAILED"
