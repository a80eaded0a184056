#!/usr/bin/env bash
# `tessaly-cli locate` (position and address of every photo, from the built-in map service) against
# `tessaly-cli list` (position and status, no address) over the same folder of photos, the two alternating round
# by round; locate should take at most twice as long. Without settings, so the built-in service answers.
#
# Environment: ROUNDS (default 9), COPIES (copies of each corpus photo in the folder, default 40),
# TESSALY_BENCH_BUILD (a Release build folder, default build-bench; configured and built here),
# TESSALY_CORPUS_DIR (default ../shared/corpus).
set -euo pipefail
source "$(dirname "$0")/common.sh"
rounds=${ROUNDS:-9}
copies=${COPIES:-40}

bench_need_photos
bench_build tessaly-cli geo_data
[ -f "$build/bin/geo/places.bin" ] || { echo "locate_bench: map data not built (scripts/fetch-geodata)" >&2; exit 1; }

bench_workdir
mkdir -p "$work/photos"
for i in $(seq "$copies"); do
  for photo in "$corpus"/*.jpg; do cp "$photo" "$work/photos/$i-$(basename "$photo")"; done
done
count=$(ls "$work/photos" | wc -l)
located=$("$cli" locate "$work/photos" | awk -F '\t' '$3 != ""' | wc -l)

"$cli" list "$work/photos" >/dev/null; "$cli" locate "$work/photos" >/dev/null # warm the page cache
: >"$work/l.txt"; : >"$work/a.txt"
for _ in $(seq "$rounds"); do
  start=$(now_ns); "$cli" list "$work/photos" >/dev/null; echo $(( ($(now_ns) - start) / 1000 )) >>"$work/l.txt"
  start=$(now_ns); "$cli" locate "$work/photos" >/dev/null; echo $(( ($(now_ns) - start) / 1000 )) >>"$work/a.txt"
done
l=$(median <"$work/l.txt"); a=$(median <"$work/a.txt")
echo "$count photos, $located with an address, median of $rounds rounds"
awk -v l="$l" -v a="$a" 'BEGIN { printf "list %.1f ms, locate %.1f ms, ratio %.2f (target at most 2)\n", l / 1000, a / 1000, a / l }'
