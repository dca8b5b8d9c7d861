#!/usr/bin/env bash
# The authoring uploads next to tar -czf in the same run, on a folder of 2,000 files of 512 KiB
# (each half random bytes, half text, as suites mix images and scripts):
# - create_asset of the folder (archive, upload, the stand-in's unpacking and index, the index
#   fetched back) next to tar -czf of the folder;
# - save_asset after 1% of the files changed (the comparison with the latest version, the change
#   archive, the upload) next to tar -czf of the changed files and of the whole folder;
# - the archive alone at gzip levels 1 and 6 next to tar -czf, to show what the level costs.
# Prints wall times, the ratios and the client's peak memory.
set -euo pipefail
BUILD=${1:-build-release}
COUNT=${2:-2000}
KIB=${3:-512}
cd "$(dirname "$0")/.."
WORK=$(mktemp -d /tmp/orx-upload-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
TOKEN=bench-legacy-token
NAME=Upload
SRC="$WORK/assets/$NAME"
mkdir -p "$SRC"
/usr/bin/python3 - "$SRC" "$COUNT" "$KIB" <<'PY'
import os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
half = kib * 512
for i in range(count):
    sub = os.path.join(folder, "d%03d" % (i // 500))
    os.makedirs(sub, exist_ok=True)
    text = b"".join(b"step %d of script %d: click (%d, %d) and wait\n" % (j, i, j * 7 % 1920, j * 13 % 1080)
                    for j in range(half // 40 + 1))[:half]
    with open(os.path.join(sub, "f%06d.bin" % i), "wb") as f:
        f.write(os.urandom(half) + text)
PY

"$BUILD/tools/standin/orx-standin" --quiet --legacy-token "$TOKEN" \
    --asset-storage "$WORK/store" > "$WORK/standin.txt" 2>&1 &
for _ in $(seq 600); do
    grep -q "listening" "$WORK/standin.txt" 2>/dev/null && break
    sleep 0.1
done
PORT=$(sed -n 's/.*listening on ws:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/standin.txt")
ADDRESS="127.0.0.1:$PORT"

ratio() { awk -v what="$1" -v ours="$2" -v ref="$3" -v refname="$4" 'BEGIN {
    printf "%s: %.2f s, %s %.2f s, ratio %.2f\n", what, ours, refname, ref, ours / ref }'; }
timed() { local start; start=$(date +%s.%N); "$@"; awk "BEGIN {print $(date +%s.%N) - $start}"; }

sync
tar_s=$(timed tar -czf "$WORK/reference.tar.gz" -C "$WORK/assets" "$NAME")
for level in 1 6; do
    read -r archive_s archive_size < <("$BUILD/bench/upload_bench" archive "$level" "$SRC")
    ratio "archive alone, gzip level $level ($((archive_size / 1048576)) MiB)" "$archive_s" \
        "$tar_s" "tar -czf ($(($(stat -c %s "$WORK/reference.tar.gz") / 1048576)) MiB)"
done
/usr/bin/time -v "$BUILD/bench/upload_bench" create "$ADDRESS" "$TOKEN" "$SRC" \
    > "$WORK/create.txt" 2> "$WORK/time.txt"
peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
ratio "create_asset of ${COUNT} x ${KIB} KiB (peak memory $((peak_kib / 1024)) MiB)" \
    "$(cat "$WORK/create.txt")" "$tar_s" "tar -czf"

# 1% of the files get new content of the same size.
changed=$((COUNT / 100))
/usr/bin/python3 - "$SRC" "$changed" > "$WORK/changed.txt" <<'PY'
import os, sys
folder, changed = sys.argv[1], int(sys.argv[2])
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) if ".jir" not in d for f in fs
               if f.endswith(".bin"))
step = max(1, len(files) // changed)
for path in files[::step][:changed]:
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(os.urandom(size // 2))
    print(os.path.relpath(path, os.path.dirname(folder)))
PY
sync
tar_changed_s=$(timed tar -czf "$WORK/changed.tar.gz" -C "$WORK/assets" -T "$WORK/changed.txt")
/usr/bin/time -v "$BUILD/bench/upload_bench" save "$ADDRESS" "$TOKEN" "$WORK/assets" "$NAME" \
    > "$WORK/save.txt" 2> "$WORK/time.txt"
peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
ratio "save_asset after changing $changed files (peak memory $((peak_kib / 1024)) MiB)" \
    "$(cat "$WORK/save.txt")" "$tar_changed_s" "tar -czf of the changed files"
# A save reads and hashes the whole folder to find what changed, so it is set beside tar -czf of
# the whole folder as well.
ratio "save_asset after changing $changed files" "$(cat "$WORK/save.txt")" "$tar_s" \
    "tar -czf of the folder"
