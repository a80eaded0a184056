#!/usr/bin/env bash
# Naming many copies of one name: `tessaly-cli clean` over PHOTOS photos that all have the same file name, each in
# its own folder, against the same number of photos with different names in the same folder layout. The copies of
# the first run are numbered "IMG_0001 (2).jpg" and on; the ratio of the two times shows what the numbering costs
# (target: about 1x, that is the names are found in linear time overall). The runs alternate round by round.
#
# Environment: PHOTOS (default 20000), ROUNDS (default 3), TESSALY_BENCH_BUILD (a Release build folder, default
# build-bench; configured and built here), TESSALY_CORPUS_DIR (where the photo comes from, default
# ../shared/corpus; its smallest photo is used, hard-linked into every folder).
set -euo pipefail
source "$(dirname "$0")/common.sh"
photos=${PHOTOS:-20000}
rounds=${ROUNDS:-3}

photo=$(ls -S "$corpus"/*.jpg 2>/dev/null | tail -n 1 || true)
[ -n "$photo" ] || { echo "same_name: no photos in $corpus" >&2; exit 1; }

bench_build tessaly-cli

bench_workdir

# PHOTOS folders of one photo each (hard links: the same bytes, no disk space), named alike or each its own way.
for kind in same different; do
  for ((i = 0; i < photos; i++)); do
    dir=$work/$kind/$(printf '%05d' "$i")
    mkdir -p "$dir"
    if [ "$kind" = same ]; then name=IMG_0001.jpg; else name=$(printf 'IMG_%05d.jpg' "$i"); fi
    ln "$photo" "$dir/$name" 2>/dev/null || cp "$photo" "$dir/$name"
  done
done
echo "same_name: $photos photos of $(basename "$photo") ($(stat -c %s "$photo") bytes), $rounds rounds"

declare -A times
for ((r = 0; r < rounds; r++)); do
  order=(same different)
  [ $((r % 2)) -eq 1 ] && order=(different same)
  for kind in "${order[@]}"; do
    out=$work/out-$kind
    rm -rf "$out"
    mkdir -p "$out"
    sync
    t0=$(now_ns)
    "$cli" clean --output "$out" "$work/$kind" >/dev/null 2>"$work/err-$kind" || true
    t1=$(now_ns)
    n=$(find "$out" -type f | wc -l)
    if [ "$n" -ne "$photos" ]; then
      echo "same_name: the $kind run wrote $n of $photos copies" >&2
      tail -n 3 "$work/err-$kind" >&2
      exit 1
    fi
    times[$kind]+="$(((t1 - t0) / 1000000)) "
  done
done
[ -e "$work/out-same/IMG_0001 ($photos).jpg" ] || { echo "same_name: the last copy is not numbered $photos" >&2; exit 1; }

declare -A med
for kind in same different; do
  med[$kind]=$(echo "${times[$kind]}" | tr ' ' '\n' | grep . | median)
  printf '  %-9s median %7.0f ms   runs: %s\n' "$kind" "${med[$kind]}" "${times[$kind]}"
done
awk -v s="${med[same]}" -v d="${med[different]}" 'BEGIN { printf "  same / different = %.2fx  (target about 1x)\n", s / d }'
