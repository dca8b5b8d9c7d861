#!/usr/bin/env bash
# Runs every benchmark of a release build and prints the figures.
set -uo pipefail
BUILD=${1:-build-release}
cd "$(dirname "$0")/.."
for b in "$BUILD"/bench/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    case "$(basename "$b")" in
        reconnect_bench) "$b" 1000 ;;
        agent_execute_bench) "$b" 500 ;;
        agent_start_bench) "$b" 10 ;;
        engine_supervision_bench) "$b" 10 ;;
        agent_flood_bench) "$b" ${ORX_BASELINE_AGENT:-} ;;
        find_changes_bench) "$b" 5 ;;
        log_rotation_bench) "$b" ;;
        agent_list_quillet_bench | agent_get_screen_bench) "$b" 5 ;;
        relay_bench) bench/relay_vs_curl.sh "$BUILD" 2000 5 ;;
        download_bench) bench/download_reference.sh "$BUILD" ;;
        upload_bench) bench/upload_reference.sh "$BUILD" ;;
        *) "$b" --benchmark_min_time=0.2 2>&1 | grep -v '^\*\*\*' ;;
    esac
done
for script in bench/*_reference.py; do
    [ -f "$script" ] || continue
    echo "== $(basename "$script")"
    /usr/bin/python3 "$script" "$BUILD"
done
echo "== execute round trips by reference clients"
bench/execute_reference.sh "$BUILD"
echo "== idle memory"
bench/agent_memory.sh "$BUILD"
echo "== downloads at scale (2,000, 20,000 and 200,000 files)"
bench/scale_reference.sh "$BUILD"
