#!/bin/bash
# hostidpost and grantpost end to end under Wine, in the layout of a real
# machine: the agent key only in the 32-bit view (physically under
# SOFTWARE\Wow6432Node), our Quillon.dll in the installation folder and not
# registered, so that the programs register it themselves; the management
# server is a loopback server started here. Shows the exact XML delivered, the
# answer kept in grantpost.txt byte for byte and WebPostStatus.txt; then, with
# a server that answers 500, a port where nothing listens, a self-signed HTTPS
# server (which must receive no data) and a server that never answers, the
# attempts and FAILED. Expects the Wine session of the caller (WINEPREFIX
# exported, wineserver running, a WoW64 prefix); it neither starts nor stops one.
#   usage: wine_reporters.sh hostidpost.exe grantpost.exe Quillon.dll webpost_server.py PYTHON OPENSSL
set -u
host_exe=$1
grant_exe=$2
dll=$3
server_py=$4
python=$5
openssl=$6
loader=wine  # the programs and their regsvr32 are 32-bit
clsid='{92aea7d6-4922-4d44-953c-feaa0599869c}'
work=$(mktemp -d) || exit 1
. "$(dirname "$0")/loopback.sh"

prog="$work/prog"
inst="$work/Agent Home"
mkdir -p "$prog/ApplicationLog" "$inst/ApplicationLog" "$inst/Configuration"

clear_keys() {
  local view key
  for view in 32 64; do
    for key in 'HKLM\SOFTWARE\ZUVOZE' 'HKLM\SOFTWARE\LogMeIn'; do
      timeout 60 wine reg delete "$key" /f /reg:$view >/dev/null 2>&1 </dev/null
    done
  done
}
unregister() { w unregister.txt regsvr32 /u /s "$win_inst\\Quillon.dll"; }
cleanup() {
  stop_servers
  [ -n "${win_inst:-}" ] && unregister
  clear_keys
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.txt "$work"/*.err "$work"/*.log "$inst"/ApplicationLog/*.txt "$inst"/*.txt; do
    [ -s "$f" ] && { echo "--- $f" >&2; cat -v "$f" >&2; }
  done
  exit 1
}

cp "$host_exe" "$prog/hostidpost.exe" && cp "$grant_exe" "$prog/grantpost.exe" &&
  cp "$dll" "$inst/Quillon.dll" || fail "cannot copy the programs and the component"
win_inst=$(winpath "$inst")
win_prog=$(winpath "$prog")
[ -n "$win_inst" ] && [ -n "$win_prog" ] || fail "winepath gave no Windows paths"

# ---- the machine: the agent key in the 32-bit view only, the LogMeIn host's
# identifier where the full-access reader looks (64-bit view).
clear_keys
esc=${win_inst//\\/\\\\}
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZUVOZE]\r\n"InstallationPath"="%s"\r\n"REGID"="4711"\r\n"Type"="2"\r\n"MEMBERID"="m-77"\r\n"SiteId"="site-9"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\LogMeIn\\V5\\WebSvc]\r\n"NumHostID"="123456789"\r\n\r\n' \
  "$esc" >"$work/machine.reg"
timeout 60 /usr/lib/wine/wine64 regedit /S "$(winpath "$work/machine.reg")" >/dev/null 2>&1 </dev/null ||
  fail "regedit could not import the machine's keys"
w agent32.txt reg query 'HKLM\SOFTWARE\ZUVOZE' /v REGID /reg:32 || fail "no agent key in the 32-bit view"
w agent64.txt reg query 'HKLM\SOFTWARE\ZUVOZE' /reg:64 && fail "the agent key is also in the 64-bit view"

# ---- the component: in the installation folder, not registered
unregister
timeout 60 wine reg delete 'HKCR\Quillon.WebPost' /f /reg:32 >/dev/null 2>&1 </dev/null
registered() { w progid.txt reg query 'HKCR\Quillon.WebPost\CLSID' /reg:32; }
registered && fail "Quillon.WebPost is registered before the run"
# The registration that the run made: our class, served from the installation folder.
check_registered() {
  registered || fail "the run did not register Quillon.WebPost"
  grep -qiF "$clsid" "$work/progid.txt" || fail "Quillon.WebPost is not our class"
  w server.txt reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve /reg:32 || fail "no InprocServer32"
  tr -d '\r' <"$work/server.txt" | grep -qixF "    (Default)    REG_SZ    $win_inst\\Quillon.dll" ||
    fail "the class is not served by $win_inst\\Quillon.dll"
}

set_url() {
  printf '[wplmiagntinstallstatus]\r\nURL=%s\r\n[wplmiinstallpermission]\r\nURL=  %s/  \r\n' "$1" "$1" \
    >"$inst/Configuration/MorvaneDNS.ini"
}

# run TOOL ARGS [ENV=VALUE...]: one run from the program folder; its log is
# then the only file in the installation folder's ApplicationLog.
run() {
  local tool=$1 args=$2
  shift 2
  rm -f "$inst"/ApplicationLog/*
  ( cd "$prog" && env "$@" timeout 200 wine "$win_prog\\$tool.exe" "$args" \
      >"$work/run-$tool.txt" 2>"$work/run-$tool.err" </dev/null ) || true
  [ -z "$(ls "$prog/ApplicationLog")" ] || fail "the $tool log was not moved"
  set -- "$inst"/ApplicationLog/"$tool"_*.txt
  [ $# = 1 ] && [ -f "$1" ] || fail "not one $tool log in the installation folder"
  tr -d '\r' <"$1" | cut -f2- >"$work/log-$tool.lines"
}
log_count() { grep -acxF "$2" "$work/log-$1.lines"; }
status_is() {
  printf '%s\r\n' "$1" | cmp -s - "$inst/WebPostStatus.txt" ||
    fail "WebPostStatus.txt is not $1: $(cat -v "$inst/WebPostStatus.txt")"
}

host_xml='<wplmiagntinstallstatus><regid>4711</regid><regtype>2</regtype><numhostid>123456789</numhostid><proxy>NO</proxy><status>SUCCESS</status></wplmiagntinstallstatus>'
# grantpost's message around its time element.
grant_head='<wplmiinstallpermission><regid>4711</regid><memberid>m-77</memberid><siteid>site-9</siteid><regtype>2</regtype><numhostid>123456789</numhostid><mndtime>'
grant_tail='</mndtime></wplmiinstallpermission>'

# check_xml SERVER N EXPECTED: request N carries EXPECTED byte for byte, after
# an XML declaration if the message has one, with the charset that the
# declaration names (the ANSI code page's name without one). The component's
# own tests post text beyond ASCII; here the answers carry it.
check_xml() {
  local body="$work/$1/req-$2.body" decl="" charset
  head -c 5 "$body" | grep -q '^<?xml' && decl=$(sed -n 's/^\(<?xml[^>]*?>\).*/\1/p' "$body")
  printf '%s%s' "$decl" "$3" | cmp -s - "$body" ||
    fail "request $2 to $1 is not the message: $(cat -v "$body")"
  charset=$(printf '%s' "$decl" | sed -n "s/.*encoding=[\"']\([^\"']*\).*/\1/p")
  [ "$(header_of "$1" "$2" Content-Type)" = "text/xml; charset=${charset:-windows-1252}" ] ||
    fail "request $2 to $1 has Content-Type $(header_of "$1" "$2" Content-Type)"
}
# The time element of request N, checked for its form.
time_of() {
  local t
  t=$(sed -n 's/.*<mndtime>\([^<]*\)<\/mndtime>.*/\1/p' "$work/$1/req-$2.body")
  printf '%s' "$t" | grep -qxE '[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}' ||
    fail "mndtime [$t] is not M/D/YYYY H:M:S"
  printf '%s' "$t"
}

# ---- delivered: each program registers the component and posts once.
# (Real waits: the registration is given its 5 s before the component is
# created again.)
printf '<permission>YES</permission>\r\nZeile 2 f\374r \200\nEnde' >"$work/answer.bin"
start_server good --replies 200 --answer "$work/answer.bin"
set_url "http://127.0.0.1:$good_port/agent"

run hostidpost 111
check_registered
[ "$(requests good)" = 1 ] || fail "hostidpost made $(requests good) requests, not 1"
[ "$(request_line good 1)" = "POST /agent/tfr_wplmiagntinstallstatus.asp HTTP/1.1" ] ||
  fail "hostidpost request line $(request_line good 1)"
check_xml good 1 "$host_xml"
status_is SUCCESS
[ "$(log_count hostidpost 'MSG : Trying to web post string')" = 1 ] || fail "hostidpost did not try once"
[ "$(log_count hostidpost 'MSG : webpost successfully')" = 1 ] || fail "hostidpost logged no success"

unregister
registered && fail "Quillon.WebPost is still registered"
rm -f "$inst/WebPostStatus.txt"
run grantpost 111,more
check_registered
[ "$(requests good)" = 2 ] || fail "grantpost made $(( $(requests good) - 1 )) requests, not 1"
[ "$(request_line good 2)" = "POST /agent/tfr_wplmiinstallpermission.asp HTTP/1.1" ] ||
  fail "grantpost request line $(request_line good 2)"
check_xml good 2 "$grant_head$(time_of good 2)$grant_tail"
cmp -s "$work/answer.bin" "$inst/grantpost.txt" || fail "grantpost.txt is not the answer byte for byte"
status_is SUCCESS
[ "$(log_count grantpost 'MSG : webposted successfully')" = 1 ] || fail "grantpost logged no success"

# ---- not delivered: every attempt made, FAILED (the 10 s waits skipped)
fast=ZUVOZE_SLEEP_SCALE=0
# failed_run TOOL ATTEMPTS SERVER: the run's attempts, its log and its status file.
failed_run() {
  local before=0
  [ -n "$3" ] && before=$(requests "$3")
  run "$1" 111 $fast "${extra[@]}"
  [ "$(log_count "$1" 'MSG : Trying to web post string')" = "$2" ] || fail "$1 did not try $2 times"
  [ "$(log_count "$1" 'ERR : Webpost Failed')" = 1 ] || fail "$1 did not log the failure"
  status_is FAILED
  if [ -n "$3" ]; then
    [ "$(requests "$3")" = $((before + $2)) ] || fail "$3 did not get $2 requests from $1"
  fi
}
extra=()

# A server that answers 500: grantpost still keeps the answer.
printf 'Fehler: \374berlastet\r\n' >"$work/error.bin"
start_server failing --replies 500 --answer "$work/error.bin"
set_url "http://127.0.0.1:$failing_port/agent"
failed_run hostidpost 3 failing
for n in 1 2 3; do check_xml failing $n "$host_xml"; done
failed_run grantpost 5 failing
cmp -s "$work/error.bin" "$inst/grantpost.txt" || fail "grantpost.txt is not the 500 answer"

# A port where nothing listens: no answer, so grantpost.txt stays as it was.
set_url "http://127.0.0.1:$(free_port)/agent"
failed_run hostidpost 3 ""
failed_run grantpost 5 ""
cmp -s "$work/error.bin" "$inst/grantpost.txt" || fail "grantpost.txt changed without an answer"

# A self-signed certificate: connections, but no request data at all.
start_server tls --replies 200 --answer "$work/answer.bin" --self-signed "$openssl"
set_url "https://127.0.0.1:$tls_port/agent"
failed_run hostidpost 3 ""
failed_run grantpost 5 ""
[ "$(connections tls)" -ge 8 ] || fail "the HTTPS server saw $(connections tls) connections, not 8"
[ "$(requests tls)" = 0 ] || fail "the HTTPS server received a request"
for f in "$work"/tls/conn-*.raw; do
  [ -s "$f" ] && fail "the HTTPS server received data: $(od -c "$f" | head -3)"
done

# A server that takes the request and never answers: each call ends with its
# time-out (shortened to a tenth, 3 s, by the testing aid).
start_server silent --replies hang
set_url "http://127.0.0.1:$silent_port/agent"
extra=(ZUVOZE_WEBPOST_TIMEOUT_SCALE=10)
started=$(date +%s)
failed_run hostidpost 3 ""
took=$(( $(date +%s) - started ))
[ "$(count silent req head)" = 3 ] || fail "the silent server did not get 3 requests"
[ $took -lt 30 ] || fail "three attempts of 3 s took $took s"
echo "PASS hostidpost and grantpost with Quillon.dll: delivered, 500, refused, self-signed, silent (3 x 3 s in $took s)"
