#!/usr/bin/env bash
# "execute" round trips against the stand-in engine by two reference clients, in the same run as
# xmlrpc_bench: one curl process posting the request N times (a -K config, a new connection each)
# and CPython's xmlrpc.client. Prints calls per second for each.
set -euo pipefail
BUILD=${1:-build-release}
N=${2:-2000}
HERE=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/orx-exec-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
STANDIN_ENGINE_PORT_FILE="$WORK/port" STANDIN_ENGINE_RESULTS="$WORK" \
    /usr/bin/python3 "$HERE/tools/standin/standin_engine.py" -driveport 0 >/dev/null 2>&1 &
for _ in $(seq 200); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")
cat > "$WORK/request.xml" <<XML
<?xml version='1.0'?>
<methodCall>
<methodName>execute</methodName>
<params>
<param>
<value><string>put 1</string></value>
</param>
</params>
</methodCall>
XML
for i in $(seq "$N"); do
    [ "$i" -gt 1 ] && echo "next"
    printf 'url = "http://127.0.0.1:%s/"\ndata-binary = "@%s"\nheader = "Content-Type: text/xml"\noutput = "/dev/null"\n' \
        "$PORT" "$WORK/request.xml"
done > "$WORK/curl.cfg"
start=$(date +%s%N)
curl -s -K "$WORK/curl.cfg"
end=$(date +%s%N)
echo "curl (one process, $N requests): $(( N * 1000000000 / (end - start) )) calls/s"
/usr/bin/python3 - "$PORT" "$N" <<'PY'
import sys, time, xmlrpc.client
port, n = int(sys.argv[1]), int(sys.argv[2])
proxy = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/" % port)
start = time.perf_counter()
for _ in range(n):
    proxy.execute("put 1")
elapsed = time.perf_counter() - start
print("CPython xmlrpc.client (%d calls): %d calls/s" % (n, n / elapsed))
PY
