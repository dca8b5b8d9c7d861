#!/usr/bin/env bash
# The relay against curl on an nginx engine: installs nginx-light when it is missing, starts it
# with its own configuration on a free loopback port (one fixed XML-RPC answer, every connection
# closed after its answer, as the engine does), and runs relay_bench against it.
# Usage: bench/relay_vs_curl.sh [BUILD_DIR] [N] [RUNS]
set -euo pipefail
BUILD=${1:-build-release}
N=${2:-2000}
RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$HERE/$BUILD" ;; esac
if ! [ -x /usr/sbin/nginx ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
fi
WORK=$(mktemp -d /tmp/orx-relay-nginx-XXXXXX)
NGINX_PID=""
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# An "execute" answer as the engine gives it: console text, the result struct, the value.
ANSWER="<?xml version='1.0'?><methodResponse><params><param><value><struct><member><name>Output</name><value><string>put 1: 1</string></value></member><member><name>Result</name><value><struct><member><name>Status</name><value><string>Success</string></value></member><member><name>Errors</name><value><string>0</string></value></member><member><name>Successes</name><value><string>1</string></value></member></struct></value></member><member><name>ReturnValue</name><value><string>1</string></value></member></struct></value></param></params></methodResponse>"
printf '%s' "$ANSWER" > "$WORK/answer.xml"
mkdir -p "$WORK/body"
cat > "$WORK/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK/body;
    server {
        listen 127.0.0.1:$PORT;
        keepalive_timeout 0;
        location / {
            default_type text/xml;
            return 200 "$ANSWER";
        }
    }
}
CONF
/usr/sbin/nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
    sleep 0.05
done
echo "load before: $(uptime)"
"$BUILD/bench/relay_bench" "$PORT" "$WORK/answer.xml" "$N" "$RUNS"
echo "load after: $(uptime)"
