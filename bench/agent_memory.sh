#!/usr/bin/env bash
# Resident memory of the idle connected agent (compatibility mode, engine not started), two
# seconds after it registered with the stand-in server. The start-up time is agent_start_bench's.
set -euo pipefail
BUILD=${1:-build-release}
WORK=$(mktemp -d /tmp/orx-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
"$BUILD/tools/standin/orx-standin" --legacy-token bench-token > "$WORK/standin.txt" 2>&1 &
for _ in $(seq 100); do grep -q listening "$WORK/standin.txt" 2>/dev/null && break; sleep 0.05; done
PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/standin.txt" | head -1)
AGENT_LOG_FILE="$WORK/agent.log" ORX_COMPATIBILITY_MODE=1 \
    "$BUILD/src/agent/orx-agent" -s "127.0.0.1:$PORT" --no-ssl --token bench-token --design-mode \
    -e /bin/sh --no-start-qrt -n bench 2>/dev/null &
AGENT=$!
for _ in $(seq 200); do grep -q '"register":true' "$WORK/standin.txt" && break; sleep 0.05; done
sleep 2
echo "idle connected agent: $(grep VmRSS /proc/$AGENT/status)"
grep -E "^(Rss|Pss|Private_Dirty|Shared_Clean):" /proc/$AGENT/smaps_rollup | tr -s " " | paste -sd " "
kill $AGENT
wait $AGENT 2>/dev/null || true
