#!/usr/bin/env bash
# A walk-through on one machine: the stand-in server plays a scenario over TLS against the real
# agent, which launches the stand-in engine when its registration is confirmed.
set -euo pipefail
BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/orx-demo-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

echo "== Demo folder: $WORK"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1,DNS:localhost -addext basicConstraints=critical,CA:TRUE \
    -keyout "$WORK/server.key" -out "$WORK/server.pem" >/dev/null 2>&1
mkdir -p "$WORK/suites"
cp -r "$HERE/sample_suite/Demo" "$WORK/suites/Demo"
cp "$HERE/sample_suite/Demo/users.csv" "$WORK/suites/Demo/Login/users.csv"

echo "== Storing two suites in the stand-in's asset service: Common.suite, and Checkout.suite,"
echo "   whose SuiteInfo names Common.suite as its helper suite (so it becomes a dependency)"
"$BUILD/tools/standin/orx-standin" --no-register --quiet --asset-storage "$WORK/store" \
    --import-asset "Common.suite=$HERE/sample_suite/Common.suite" \
    --import-asset "Checkout.suite=$HERE/sample_suite/Checkout.suite" > "$WORK/import.txt" 2>&1 &
IMPORTER=$!
for _ in $(seq 100); do
    grep -q "listening" "$WORK/import.txt" 2>/dev/null && break
    sleep 0.05
done
kill $IMPORTER && wait $IMPORTER 2>/dev/null || true
sed -n 's/^orx-standin imported /   /p' "$WORK/import.txt"
VERSION_ID=$(sed -n 's|^orx-standin imported Checkout.suite as /.*/versions/||p' "$WORK/import.txt")

sed -e "s|@SUITE@|$WORK/suites/Demo|g" -e "s|@WORK@|$WORK|g" -e "s|@VERSION@|$VERSION_ID|g" \
    "$HERE/demo_scenario.json" > "$WORK/scenario.json"
ENGINE_PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

echo "== Starting the stand-in server (TLS) with the demo scenario"
# One file of the download is sent 1 KiB per 20 ms, so that the progress polls see it running.
"$BUILD/tools/standin/orx-standin" --tls --cert "$WORK/server.pem" --key "$WORK/server.key" \
    --client agent-demo:agent-demo-secret --client engine-demo:engine-demo-secret \
    --asset-storage "$WORK/store" --file-slow Data/catalog.csv \
    --scenario "$WORK/scenario.json" > "$WORK/standin.txt" 2>&1 &
STANDIN=$!
for _ in $(seq 100); do
    grep -q "listening" "$WORK/standin.txt" 2>/dev/null && break
    sleep 0.05
done
PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/standin.txt" | head -1)
echo "   listening on wss://127.0.0.1:$PORT/ttws"

TOKEN_URL=$(sed -n 's/^orx-standin token endpoint //p' "$WORK/standin.txt" | head -1)
# The agent's settings file: one section, so it is used whatever its host_url and env_id say.
cat > "$WORK/agent.ini" <<INI
[DEFAULT]
token_url = $TOKEN_URL

[demo]
host_url = https://127.0.0.1:$PORT
env_id = demo-1
env_name = demo-agent
agent_client_id = agent-demo
agent_client_secret = agent-demo-secret
qrt_client_id = engine-demo
qrt_client_secret = engine-demo-secret
INI
chmod 600 "$WORK/agent.ini"
echo "   identity endpoint $TOKEN_URL"

echo "== Running orx-agent (identity-server mode with $WORK/agent.ini, stand-in engine on port $ENGINE_PORT)"
set +e
CURL_CA_BUNDLE="$WORK/server.pem" AGENT_LOG_FILE="$WORK/agent.log" \
STANDIN_ENGINE_RESULTS="$WORK/suites" \
    "$BUILD/src/agent/orx-agent" -f "$WORK/agent.ini" --env-id demo-1 \
    -e "$HERE/standin_engine.py" -p "$ENGINE_PORT" \
    --suite-root-folder "$WORK/suites" --no-qrtgui --debug 2>"$WORK/agent.err"
STATUS=$?
set -e
wait $STANDIN || true

echo "== What the stand-in server saw"
sed 's/^/   /' "$WORK/standin.txt"
echo "== Agent log (selected lines; full log: $WORK/agent.log)"
grep -E "Running Vexlo|Verifying token|Token verified|websocket opened|Sending ident|Starting Vexlo Functional|Performing|Executing on QRT|Encoding image|Retrying in|ERROR |Agent close requested|Quitting Vexlo|Websocket connection closed|\[qrt\]|\[jirvane\]" \
    "$WORK/agent.log" | sed -E 's/^[0-9-]+ [0-9:,]+ //; s/ [^ ]*\.(cpp|hpp) / /; s/^/   /'
if [ -f "$WORK/assets/Checkout.suite/SuiteInfo" ]; then
    echo "== Downloaded into $WORK/assets:"
    (cd "$WORK/assets" && find . -type f ! -path "*/.jir/*" | sort | sed 's/^/   /')
    echo "== Checkout.suite/SuiteInfo now points its helper suite at the downloaded Common.suite:"
    sed 's/^/   /' "$WORK/assets/Checkout.suite/SuiteInfo"
    echo
fi
[ -f "$WORK/sutscreen.png" ] && echo "== The screen of the system under test was saved to $WORK/sutscreen.png"
echo "== orx-agent exited with status $STATUS"
exit $STATUS
