# Sourced by the web-post test scripts: loopback servers (webpost_server.py)
# and the Wine calls (scripts/wine-calls.sh). The caller sets work (a fresh
# folder), server_py, python, openssl, and loader (the Wine loader of the
# bitness under test); it may define its own fail() and calls stop_servers at
# its exit.

# No proxy from the environment: Wine's WinHTTP takes http_proxy as the
# machine's proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# Wine takes its ANSI code page from the locale: 1252 for this one, whatever
# the caller's locale is; the text tools here then work on bytes.
export LC_ALL=C
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/wine-calls.sh"

server_pids=""

# start_server NAME [serve options...]: records into $work/NAME, port in ${NAME}_port.
start_server() {
  local name=$1 i
  shift
  mkdir -p "$work/$name"
  timeout 900 "$python" "$server_py" serve --record "$work/$name" --port-file "$work/$name.port" \
    "$@" >"$work/$name.server.log" 2>&1 </dev/null &
  server_pids="$server_pids $!"
  for i in $(seq 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.1
  done
  [ -s "$work/$name.port" ] || fail "server $name did not start: $(cat "$work/$name.server.log")"
  eval "${name}_port=$(cat "$work/$name.port")"
}

stop_servers() {
  local pid
  for pid in $server_pids; do kill "$pid" 2>/dev/null; done
  for pid in $server_pids; do wait "$pid" 2>/dev/null; done
  server_pids=""
}

free_port() { "$python" "$server_py" free-port; }

# settle NAME: waits until every connection the server took is handled (or
# held open on purpose), so that its records are complete.
settle() {
  local dir="$work/$1" i open
  for i in $(seq 100); do
    open=0
    for f in "$dir"/conn-*.raw; do
      [ -e "$f" ] || continue
      [ -e "${f%.raw}.done" ] || [ -e "${f%.raw}.hang" ] || open=1
    done
    [ $open = 0 ] && return 0
    sleep 0.1
  done
  fail "server $1 still handles a connection"
}

count() { ls "$work/$1" 2>/dev/null | grep -c "^$2-[0-9]*\.$3\$"; }
requests() { settle "$1"; count "$1" req head; }
connections() { settle "$1"; count "$1" conn raw; }

# The header value of request N of server NAME (without its CR).
header_of() { tr -d '\r' <"$work/$1/req-$2.head" | sed -n "s/^$3: //Ip" | head -1; }
request_line() { tr -d '\r' <"$work/$1/req-$2.head" | head -1; }

