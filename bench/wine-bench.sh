# Shared by the benchmark scripts that run the Windows build under Wine;
# sourced once WORK (a scratch folder) and WINEPREFIX are set.
#   q CMD...           runs CMD with its streams in $WORK/wine.log: Wine's helper
#                      processes inherit the streams of the call that starts them
#                      and outlive it, so no wine call may get ours
#   wine_bench_start   creates the prefix when it is missing, then starts a
#                      persistent server and the services, apart from our streams
#   wine_bench_stop    ends the prefix's server
export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
LOG="$WORK/wine.log"

q() { "$@" >>"$LOG" 2>&1 </dev/null; }

wine_bench_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating Wine prefix $WINEPREFIX" >&2
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    q timeout -k 10 300 wineboot -i || { echo "wineboot failed (see $LOG)" >&2; return 1; }
    q timeout -k 10 120 wineserver -w
  fi
  q timeout -k 10 60 wineserver -p
  q timeout -k 10 120 wine cmd /c exit || { echo "Wine warm-up failed" >&2; return 1; }
}

wine_bench_stop() { q timeout -k 10 60 wineserver -k; }
