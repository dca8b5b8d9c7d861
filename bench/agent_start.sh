#!/usr/bin/env bash
# Whole-process figures of the agent: the time from its start to the register frame on loopback
# (compatibility mode, engine not started; the token check's share read from the agent's log)
# and the resident memory of the idle connected agent.
set -euo pipefail
BUILD=${1:-build-release}
WORK=$(mktemp -d /tmp/orx-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
"$BUILD/tools/standin/orx-standin" --legacy-token bench-token > "$WORK/standin.txt" 2>&1 &
for _ in $(seq 100); do grep -q listening "$WORK/standin.txt" 2>/dev/null && break; sleep 0.05; done
PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/standin.txt" | head -1)
for run in 1 2 3 4 5; do
    : > "$WORK/standin.txt.mark"
    before=$(grep -c '"register":true' "$WORK/standin.txt" || true)
    start=$(date +%s%N)
    AGENT_LOG_FILE="$WORK/agent.log" ORX_COMPATIBILITY_MODE=1 \
        "$BUILD/src/agent/orx-agent" -s "127.0.0.1:$PORT" --no-ssl --token bench-token --design-mode -e /bin/sh \
        --no-start-qrt -n bench 2>/dev/null &
    AGENT=$!
    while [ "$(grep -c '"register":true' "$WORK/standin.txt" || true)" -le "$before" ]; do sleep 0.001; done
    end=$(date +%s%N)
    # The token check's share, from the agent's own log lines (millisecond stamps).
    check_ms=$(awk '/Verifying token against server/ {split($2, t, /[:,]/); a = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]}
                    /Token verified/ {split($2, t, /[:,]/); b = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]}
                    END {print b - a}' "$WORK/agent.log")
    : > "$WORK/agent.log"
    echo "run $run: start to register frame $(( (end - start) / 1000 )) us, of which the token check ${check_ms} ms"
    if [ $run -eq 5 ]; then
        sleep 2
        echo "idle connected agent: $(grep VmRSS /proc/$AGENT/status)"
        grep -E "^(Rss|Pss|Private_Dirty|Shared_Clean):" /proc/$AGENT/smaps_rollup | tr -s " " | paste -sd " "
    fi
    kill $AGENT; wait $AGENT 2>/dev/null || true
done
