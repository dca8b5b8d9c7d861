#!/usr/bin/env bash
# Downloads at a large suite's scale: versions of 2,000, 20,000 and 200,000 small files served by
# orx-standin, brought down by orx-assets (download, unchanged re-download, report-changes) and by
# the agent (a download and an unchanged re-download asked for over its link, timed by its log).
# Prints, per set and step, the time per file and the peak memory of the process, then the ratio
# of the time per file at the largest set to that at the smallest (goal: within 1.3x) and the
# largest peak (goal: under 100 MiB).
set -euo pipefail
BUILD=${1:-build-release}
SETS=${2:-"2000 20000 200000"}
FILE_BYTES=${FILE_BYTES:-100}
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WORK=$(mktemp -d /tmp/orx-scale-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
TOKEN=bench-legacy-token

IMPORTS=()
for count in $SETS; do
    /usr/bin/python3 - "$WORK/src/scale-$count" "$count" "$FILE_BYTES" <<'PY'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    sub = os.path.join(folder, "d%04d" % (i // 500))
    if i % 500 == 0:
        os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%06d.txt" % i), "wb") as f:
        f.write(os.urandom(size))
PY
    IMPORTS+=(--import-asset "scale-$count=$WORK/src/scale-$count")
done
echo "files made: $SETS files of $FILE_BYTES bytes"

start_standin() {  # ARGS...: starts orx-standin, sets PORT
    "$BUILD/tools/standin/orx-standin" --legacy-token "$TOKEN" --asset-storage "$WORK/store" "$@" \
        > "$WORK/standin.txt" 2>&1 &
    STANDIN=$!
    for _ in $(seq 6000); do
        grep -q "listening" "$WORK/standin.txt" 2>/dev/null && break
        sleep 0.1
    done
    PORT=$(sed -n 's/.*listening on ws:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/standin.txt")
}

# The import runs once; later stand-ins serve the stored versions.
start_standin --quiet --no-register "${IMPORTS[@]}"
cp "$WORK/standin.txt" "$WORK/import.txt"
kill $STANDIN && wait $STANDIN 2>/dev/null || true

peak_mib() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1" | awk '{printf "%.1f", $1 / 1024}'; }

RESULTS="$WORK/results.txt"
record() {  # TOOL SET STEP SECONDS PEAK_MIB
    echo "$1 $2 $3 $4 $5" >> "$RESULTS"
    awk -v tool="$1" -v n="$2" -v step="$3" -v s="$4" -v peak="$5" 'BEGIN {
        printf "%-10s %7d files  %-20s %8.2f s  %7.1f us/file  peak %6.1f MiB\n",
            tool, n, step, s, s * 1e6 / n, peak }'
}

# --- orx-assets ------------------------------------------------------------------------------
start_standin --quiet --no-register
ASSETS=(--compatibility-mode --token "$TOKEN" --no-ssl -s "127.0.0.1:$PORT"
        --suite-root-folder "$WORK/cli")
mkdir -p "$WORK/cli"
for count in $SETS; do
    for step in download re-download report-changes; do
        command=download
        [ "$step" = report-changes ] && command=report-changes
        sync
        start=$(date +%s.%N)
        /usr/bin/time -v "$BUILD/src/assets_cli/orx-assets" "${ASSETS[@]}" "$command" \
            "scale-$count" > "$WORK/out.txt" 2> "$WORK/time.txt" < /dev/null ||
            { cat "$WORK/time.txt"; exit 1; }
        seconds=$(awk "BEGIN {print $(date +%s.%N) - $start}")
        record orx-assets "$count" "$step" "$seconds" "$(peak_mib "$WORK/time.txt")"
    done
    [ "$(wc -l < "$WORK/out.txt")" -le 1 ] || { echo "report-changes found changes"; exit 1; }
    diff -rq "$WORK/src/scale-$count" "$WORK/cli/scale-$count" --exclude=.jir --exclude=.jirignore
done
kill $STANDIN && wait $STANDIN 2>/dev/null || true

# --- the agent -------------------------------------------------------------------------------
for count in $SETS; do
    version=$(sed -n "s|^orx-standin imported scale-$count as /.*/versions/||p" "$WORK/import.txt")
    cat > "$WORK/scenario.json" <<JSON
[
  {"wait_for": "register"},
  {"send": {"action": "download_asset", "arg": {"path": "$WORK/agent", "version_id": "$version"}, "vexDriveMsgIdent": 1}},
  {"wait_reply": 1},
  {"poll": {"action": "download_asset_progress"}, "first_ident": 100, "every_ms": 50, "until": {"status": 2}, "timeout_s": 3600},
  {"send": {"action": "download_asset", "arg": {"path": "$WORK/agent", "version_id": "$version"}, "vexDriveMsgIdent": 2}},
  {"wait_reply": 2},
  {"poll": {"action": "download_asset_progress"}, "first_ident": 1000000, "every_ms": 50, "until": {"status": 2}, "timeout_s": 3600},
  {"send": {"error": "scale benchmark done"}},
  {"wait_closed": true}
]
JSON
    "$BUILD/tools/standin/orx-standin" --quiet --legacy-token "$TOKEN" --asset-storage "$WORK/store" \
        --scenario "$WORK/scenario.json" > "$WORK/standin.txt" 2>&1 &
    for _ in $(seq 6000); do
        grep -q "listening" "$WORK/standin.txt" 2>/dev/null && break
        sleep 0.1
    done
    PORT=$(sed -n 's/.*listening on ws:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/standin.txt")
    sync
    rm -f "$WORK/agent.log"
    AGENT_LOG_FILE="$WORK/agent.log" /usr/bin/time -v "$BUILD/src/agent/orx-agent" \
        --compatibility-mode --token "$TOKEN" --no-ssl -s "127.0.0.1:$PORT" --design-mode \
        --no-start-qrt -e "$ROOT/tools/standin/standin_engine.py" \
        --suite-root-folder "$WORK/agent" 2> "$WORK/time.txt" > /dev/null < /dev/null ||
        { tail -20 "$WORK/time.txt"; exit 1; }
    wait
    peak=$(peak_mib "$WORK/time.txt")
    # The agent's log times each download: from the asset client's "Downloading asset" line to
    # the controller's "Downloaded asset" line.
    /usr/bin/python3 - "$WORK/agent.log" "scale-$count" > "$WORK/steps.txt" <<'PY'
import datetime, sys
log, name = sys.argv[1], sys.argv[2]
def stamp(line):
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S,%f").timestamp()
starts, ends = [], []
for line in open(log, errors="replace"):
    if "Downloading asset %s into" % name in line:
        starts.append(stamp(line))
    elif "Downloaded asset %s version" % name in line:
        ends.append(stamp(line))
print(" ".join("%.3f" % (e - s) for s, e in zip(starts, ends)))
PY
    read -r first again < "$WORK/steps.txt" || { cat "$WORK/standin.txt" | tail; exit 1; }
    record orx-agent "$count" download "$first" "$peak"
    record orx-agent "$count" re-download "$again" "$peak"
    diff -rq "$WORK/src/scale-$count" "$WORK/agent/scale-$count" --exclude=.jir --exclude=.jirignore
done

# --- goals -----------------------------------------------------------------------------------
small=$(echo $SETS | awk '{print $1}')
large=$(echo $SETS | awk '{print $NF}')
awk -v small="$small" -v large="$large" '
    { key = $1 " " $3; if ($2 == small) s[key] = $4 / $2; if ($2 == large) l[key] = $4 / $2;
      if ($5 > peak[$1]) peak[$1] = $5 }
    END {
        for (key in l) if (key in s)
            printf "%-30s time per file at %d / at %d: %.2fx (goal: at most 1.3x)\n",
                key, large, small, l[key] / s[key]
        for (tool in peak) printf "%-30s largest peak: %.1f MiB (goal: under 100 MiB)\n", tool, peak[tool]
    }' "$RESULTS"
