#!/usr/bin/env bash
# A whole download from orx-standin next to curl fetching the same URLs from the same server in
# the same run (curl --parallel --parallel-max 6, the client's connection limit), for two sets:
# 2,000 files of 512 KiB and 20,000 files of 4 KiB. Then the unchanged re-download next to
# openssl dgst -sha1 over the folder. Prints wall times, the ratios and the client's peak memory.
set -euo pipefail
BUILD=${1:-build-release}
SETS=${2:-"2000x512 20000x4"}
cd "$(dirname "$0")/.."
WORK=$(mktemp -d /tmp/orx-download-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
TOKEN=bench-legacy-token

for set in $SETS; do
    count=${set%x*}
    kib=${set#*x}
    name="set-$set"
    src="$WORK/src/$name"
    mkdir -p "$src"
    /usr/bin/python3 - "$src" "$count" "$kib" <<'PY'
import os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    sub = os.path.join(folder, "d%03d" % (i // 500))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%06d.bin" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
PY
    IMPORTS+=(--import-asset "$name=$src")
done

"$BUILD/tools/standin/orx-standin" --quiet --legacy-token "$TOKEN" \
    --asset-storage "$WORK/store" "${IMPORTS[@]}" > "$WORK/standin.txt" 2>&1 &
for _ in $(seq 600); do
    grep -q "listening" "$WORK/standin.txt" 2>/dev/null && break
    sleep 0.1
done
PORT=$(sed -n 's/.*listening on ws:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/standin.txt")

for set in $SETS; do
    name="set-$set"
    url=$(sed -n "s/^orx-standin imported $name as //p" "$WORK/standin.txt")
    # curl's list: every file of the index, to a folder of its own.
    /usr/bin/python3 - "$WORK/store$url/index.json" "http://127.0.0.1:$PORT/assets" \
        "$WORK/curl/$name" > "$WORK/curl-$name.cfg" <<'PY'
import json, sys, urllib.parse
index = json.load(open(sys.argv[1]))
for e in index["entries"]:
    print('url = "%s%s"' % (sys.argv[2], urllib.parse.quote(e["remote_path"])))
    print('output = "%s/%s"' % (sys.argv[3], e["local_path"]))
PY
    # Each run goes into an empty folder after a sync: the disk's write-back of one run's gigabyte
    # slows the next. The run that comes second after the deletions is slower on this virtual
    # machine (the freed memory has gone back to the host by then, and writing into the page
    # cache faults it in again), so the order alternates: four rounds, curl first in odd ones,
    # and the medians (the mean of the middle two) are compared.
    curl_runs=()
    ours_runs=()
    peak_kib=0
    run_curl() {
        rm -rf "$WORK/curl/$name"
        sync
        local start
        start=$(date +%s.%N)
        curl -s --parallel --parallel-max 6 --create-dirs -K "$WORK/curl-$name.cfg" 2>/dev/null
        curl_runs+=("$(awk "BEGIN {print $(date +%s.%N) - $start}")")
    }
    run_ours() {
        rm -rf "$WORK/assets/$name"
        sync
        /usr/bin/time -v "$BUILD/bench/download_bench" "127.0.0.1:$PORT" "$TOKEN" "$name" \
            "$WORK/assets" > "$WORK/first.txt" 2> "$WORK/time.txt"
        ours_runs+=("$(cat "$WORK/first.txt")")
        local round_kib
        round_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
        peak_kib=$((round_kib > peak_kib ? round_kib : peak_kib))
    }
    for round in 1 2 3 4; do
        if ((round % 2)); then run_curl; run_ours; else run_ours; run_curl; fi
        echo "$set round $round: download ${ours_runs[-1]} s, curl ${curl_runs[-1]} s"
    done
    median() { sort -g | sed -n '2,3p' | awk '{sum += $1} END {print sum / 2}'; }
    curl_s=$(printf '%s\n' "${curl_runs[@]}" | median)
    ours_s=$(printf '%s\n' "${ours_runs[@]}" | median)
    diff -rq "$WORK/src/$name" "$WORK/assets/$name" --exclude=.jir --exclude=.jirignore
    again_s=$("$BUILD/bench/download_bench" "127.0.0.1:$PORT" "$TOKEN" "$name" "$WORK/assets")
    start=$(date +%s.%N)
    find "$WORK/assets/$name" -type f -print0 | xargs -0 openssl dgst -sha1 > /dev/null
    dgst_s=$(awk "BEGIN {print $(date +%s.%N) - $start}")
    awk -v set="$set" -v ours="$ours_s" -v curl="$curl_s" -v peak="$peak_kib" 'BEGIN {
        printf "%s: download %.2f s, curl %.2f s (medians of four), ratio %.2f; peak memory %.1f MiB\n",
            set, ours, curl, ours / curl, peak / 1024 }'
    awk -v set="$set" -v again="$again_s" -v dgst="$dgst_s" 'BEGIN {
        printf "%s: unchanged re-download %.2f s, openssl dgst -sha1 %.2f s, ratio %.2f\n",
            set, again, dgst, again / dgst }'
done
