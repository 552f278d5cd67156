#!/bin/bash
# The web-post component as an outside client meets it under Wine: registered
# with the regsvr32 of its bitness, created by its program identifier from a
# VBScript run by the script host of the same bitness, posting to loopback
# servers started here (HTTP answering 200 or 500, a self-signed HTTPS server,
# one that never answers, one whose answer is too large to take, a port where
# nothing listens, a proxy named in the current user's settings), then
# unregistered, after which nothing that the registration made is left. Expects the Wine session of the caller
# (WINEPREFIX exported, wineserver running, a WoW64 prefix); it neither
# starts nor stops one.
#   usage: wine_component.sh 32|64 Quillon.dll webpost_client.vbs webpost_server.py PYTHON OPENSSL
set -u
bits=$1
dll=$2
vbs=$3
server_py=$4
python=$5
openssl=$6
clsid='{92aea7d6-4922-4d44-953c-feaa0599869c}'
libid='{08994d6e-9606-450a-ac47-9c943044f3e1}'
iid='{57b7f278-8938-4f0a-b719-1e2b2c1acbce}'
settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
work=$(mktemp -d) || exit 1
. "$(dirname "$0")/loopback.sh"
wine_loader "$bits" || { echo "usage: $0 32|64 DLL VBS SERVER PYTHON OPENSSL" >&2; exit 2; }

registered=0
saved_settings=""
cleanup() {
  stop_servers
  [ $registered = 1 ] && w unreg-at-exit.txt regsvr32 /u /s "$work/Quillon.dll"
  restore_user_proxy
  rm -rf "$work"
}
trap cleanup EXIT

# The current user's proxy settings, as Wine keeps them: a fixed proxy
# (flags 3: direct or proxy) with "<local>" bypassed.
set_user_proxy() {
  w settings-before.txt reg query "$settings" /v DefaultConnectionSettings &&
    saved_settings=$(tr -d '\r' <"$work/settings-before.txt" | awk '/REG_BINARY/ {print $3}')
  [ -n "$saved_settings" ] || saved_settings=none
  local blob
  blob=$("$python" -c 'import struct,sys
p=sys.argv[1].encode(); b=b"<local>"
print((struct.pack("<III",0x46,0,3)+struct.pack("<I",len(p))+p+struct.pack("<I",len(b))+b+struct.pack("<I",0)+bytes(32)).hex())' "$1")
  w settings-set.txt reg add "$settings" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f ||
    fail "cannot set the user's proxy"
}
restore_user_proxy() {
  case "$saved_settings" in
    "") ;;
    none) w settings-restore.txt reg delete "$settings" /v DefaultConnectionSettings /f ;;
    *) w settings-restore.txt reg add "$settings" /v DefaultConnectionSettings /t REG_BINARY \
         /d "$saved_settings" /f ;;
  esac
  saved_settings=""
}

# client CASE URL [ENV=VALUE...]: one run of the VBScript client, which must pass.
client() {
  local case=$1 url=$2
  shift 2
  env "$@" timeout 120 $loader cscript //nologo "$win_vbs" "$case" "$url" \
    >"$work/client-$case.txt" 2>"$work/client-$case.err" </dev/null || fail "cscript answered $?"
  tr -d '\r' <"$work/client-$case.txt" | grep -qx "PASS $case" || fail "the $case case did not pass"
}

# Everything the registration leaves in the registry of this bitness's view.
registration() {
  local key out
  for key in "HKCR\\CLSID\\$clsid" 'HKCR\Quillon.WebPost' "HKCR\\TypeLib\\$libid" \
             "HKCR\\Interface\\$iid"; do
    out=$(timeout 60 $loader reg query "$key" /s /reg:$bits 2>/dev/null </dev/null) &&
      printf '%s\n' "$out" | tr -d '\r'
  done
}

# The answer body of the servers: text of code page 1252 with both line ends
# and no line end at its end.
printf 'Danke f\374r die Nachricht\r\nZeile 2\n\200 Ende' >"$work/answer.bin"
cp "$dll" "$work/Quillon.dll" && cp "$vbs" "$work/client.vbs" || fail "cannot copy the component"
win_dll=$(winpath "$work/Quillon.dll")
win_vbs=$(winpath "$work/client.vbs")
[ -n "$win_dll" ] && [ -n "$win_vbs" ] || fail "winepath gave no Windows paths"

# ---- registration
# A program identifier left by another component (the reporters' test
# stand-in) would answer for ours.
timeout 60 $loader reg delete 'HKCR\Quillon.WebPost' /f /reg:$bits >/dev/null 2>&1 </dev/null
[ -z "$(registration)" ] || fail "Quillon.WebPost is registered before the test: $(registration)"
w register.txt regsvr32 /s "$win_dll" || fail "regsvr32 answered $?"
registered=1
registration >"$work/registration.txt"
grep -qi "InprocServer32" "$work/registration.txt" || fail "no InprocServer32 key"
grep -qiF "$win_dll" "$work/registration.txt" || fail "the class does not name $win_dll"
grep -qi "ThreadingModel *REG_SZ *Apartment" "$work/registration.txt" || fail "not apartment-threaded"
grep -qi "Quillon.WebPost" "$work/registration.txt" || fail "no program identifier"
grep -qi "\\\\1.0\\\\0\\\\win$bits\$" "$work/registration.txt" ||
  fail "the type library is not registered for win$bits"

start_server plain --replies 200 --answer "$work/answer.bin"
start_server failing --replies 500 --answer "$work/answer.bin"
start_server tls --replies 200 --answer "$work/answer.bin" --self-signed "$openssl"
start_server silent --replies hang
head -c $((16 * 1024 * 1024 + 1)) /dev/zero | tr '\0' 'x' >"$work/big.bin"
start_server big --replies 200 --answer "$work/big.bin"
base="http://127.0.0.1:$plain_port/agent"

# ---- a 2xx answer: True, the body exactly, the text in the ANSI code page
client ok "$base/tfr_wplmiagntinstallstatus.asp"
[ "$(requests plain)" = 1 ] || fail "the server did not get exactly one request"
[ "$(request_line plain 1)" = "POST /agent/tfr_wplmiagntinstallstatus.asp HTTP/1.1" ] ||
  fail "request line $(request_line plain 1)"
[ "$(header_of plain 1 Content-Type)" = "text/xml; charset=windows-1252" ] ||
  fail "Content-Type $(header_of plain 1 Content-Type)"
printf '<wplmiagntinstallstatus><regid>4711</regid><status>Gr\374n</status></wplmiagntinstallstatus>' \
  >"$work/expected-ok.bin"
cmp -s "$work/expected-ok.bin" "$work/plain/req-1.body" || fail "the XML did not arrive byte for byte"

# ---- an XML text that declares its encoding goes out in it
client utf8 "$base/x.asp"
[ "$(header_of plain 2 Content-Type)" = "text/xml; charset=utf-8" ] ||
  fail "Content-Type $(header_of plain 2 Content-Type)"
printf '<?xml version="1.0" encoding="utf-8"?><a>Gr\303\274n \342\202\254</a>' >"$work/expected-utf8.bin"
cmp -s "$work/expected-utf8.bin" "$work/plain/req-2.body" || fail "the UTF-8 XML did not arrive byte for byte"
client unknownenc "$base/x.asp"
[ "$(requests plain)" = 2 ] || fail "a text in an unknown encoding was sent"

# ---- other answers and no answers
client status500 "http://127.0.0.1:$failing_port/agent/x.asp"
[ "$(requests failing)" = 1 ] || fail "the failing server did not get one request"
client refused "http://127.0.0.1:$(free_port)/agent/x.asp"
client badurl ""
client null "$base/x.asp"
[ "$(requests plain)" = 2 ] || fail "a call that fails before posting sent a request"

# A self-signed certificate: the connection is made, no request data is sent.
client tls "https://127.0.0.1:$tls_port/agent/x.asp"
[ "$(connections tls)" -ge 1 ] || fail "the HTTPS server was never contacted"
[ "$(requests tls)" = 0 ] || fail "the HTTPS server received a request"
for f in "$work"/tls/conn-*.raw; do
  [ -s "$f" ] && fail "the HTTPS server received data: $(od -c "$f" | head -3)"
done
# The control: the server works, and records what a client sends.
"$python" "$server_py" fetch --cafile "$work/tls/cert.pem" "https://127.0.0.1:$tls_port/control" "<a/>" \
  2>"$work/control.log" || fail "the HTTPS server does not answer a client that trusts it"
[ "$(requests tls)" = 1 ] || fail "the HTTPS server did not record the control's request"

# A server that takes the request and never answers: the call ends by its time-out.
client hang "http://127.0.0.1:$silent_port/agent/x.asp" ZUVOZE_WEBPOST_TIMEOUT_SCALE=10
[ "$(count silent req head)" = 1 ] || fail "the silent server did not get the request"

# An answer one byte beyond the 16 MB taken.
client big "http://127.0.0.1:$big_port/agent/x.asp"
[ "$(requests big)" = 1 ] || fail "the big server did not get the request"

# ---- the current user's proxy
set_user_proxy "127.0.0.1:$plain_port"
client proxy "http://quillon-proxy-test.invalid/agent/tfr_wplmiinstallpermission.asp"
restore_user_proxy
[ "$(requests plain)" = 3 ] || fail "the proxy did not get the request"
# (Wine names the port in the address, Windows leaves the default one out.)
request_line plain 3 |
  grep -qxE 'POST http://quillon-proxy-test\.invalid(:80)?/agent/tfr_wplmiinstallpermission\.asp HTTP/1\.1' ||
  fail "proxy request line $(request_line plain 3)"

# ---- unregistration removes all of it
w unregister.txt regsvr32 /u /s "$win_dll" || fail "regsvr32 /u answered $?"
registered=0
left=$(registration)
[ -z "$left" ] || fail "left after unregistering: $left"
client unregistered ""
echo "PASS $bits-bit Quillon.WebPost under regsvr32 and cscript"
