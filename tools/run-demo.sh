#!/usr/bin/env bash
# Starts the stand-in server in demo mode on loopback, then the application against it.
set -euo pipefail
build=${1:?build folder}
shift || true
server="$build/tools/standin-server/standin-server"
app="$build/guanlan"
[ -x "$server" ] || { echo "missing $server" >&2; exit 1; }
[ -x "$app" ] || { echo "missing $app" >&2; exit 1; }

state=$(mktemp -d "${TMPDIR:-/tmp}/guanlan-demo.XXXXXX")
log="$state/server.log"
"$server" --demo --port 0 --state "$state" >"$log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$state"' EXIT

url=""
for _ in $(seq 1 600); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
  [ -n "$port" ] && url="http://127.0.0.1:$port"
  [ -n "$url" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "stand-in server did not start" >&2; cat "$log" >&2; exit 1; }
cat "$log"
echo "stand-in server: $url"

# The application tries these base addresses at login, and logs in as the stand-in's demo
# account (the same password the server was started with) unless told otherwise.
export GUANLAN_LOGIN_USER="${GUANLAN_LOGIN_USER:-demo}"
export GUANLAN_LOGIN_PASSWORD="${GUANLAN_LOGIN_PASSWORD:-${STANDIN_DEMO_PASSWORD:-demo1234}}"
GUANLAN_SERVER_ADDRESSES="$url" "$app" "$@"
