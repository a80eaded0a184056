#!/usr/bin/env bash
# HEIC cleaning throughput: `tessaly-cli clean` over a folder of iPhone HEIC photos (the Exif item's GPS
# directory is edited where it stands, the rest copied by the kernel) against a plain `cp` of the same files and
# against `exiftool -gps:all= -o OUTDIR/`, alternating round by round as bench/clean_throughput.sh does; and
# `tessaly-cli list` of the folder, which reads only the meta box and the Exif item; and what each program costs
# before its first photo.
#
# Environment: PHOTOS (default 200), ROUNDS (default 7), TESSALY_BENCH_BUILD (a Release build folder, default
# build-bench; configured and built here), TESSALY_FORMATS_DIR (default ../shared/corpus-formats).
set -euo pipefail
source "$(dirname "$0")/common.sh"
photos=${PHOTOS:-200}
rounds=${ROUNDS:-7}
formats=${TESSALY_FORMATS_DIR:-$root/../shared/corpus-formats}

bench_need exiftool
ls "$formats"/*.heic >/dev/null 2>&1 || { echo "$bench_name: no HEIC in $formats" >&2; exit 1; }
bench_build tessaly-cli
bench_workdir

in=$work/in
mkdir -p "$in"
sources=("$formats"/*.heic)
for ((i = 0; i < photos; i++)); do
  src=${sources[$((i % ${#sources[@]}))]}
  cp --reflink=never "$src" "$in/$(printf '%05d' "$i") $(basename "$src")"
done
bytes=$(du -sb "$in" | cut -f1)
echo "heic clean: $photos photos, $((bytes / 1024 / 1024)) MiB, $rounds rounds"

run_cp() { cp -- "$in"/* "$1"/; }
run_tessaly() { "$cli" clean --output "$1" "$in" >/dev/null; }
run_exiftool() { exiftool -q -q -gps:all= -o "$1/" "$in" >/dev/null 2>&1 || true; }
commands=(cp tessaly exiftool)
declare -A times
bench_alternate "$rounds" "${commands[@]}"
for name in cp tessaly; do
  n=$(find "$work/out-$name" -type f | wc -l)
  if [ "$n" -ne "$photos" ]; then
    echo "$bench_name: $name wrote $n of $photos files" >&2
    exit 1
  fi
done
# The copies hold no position, as exiftool reads them.
if exiftool -q -q -r -if '$gpslatitude' -p '$filename' "$work/out-tessaly" | grep -q .; then
  echo "$bench_name: a copy still holds a position" >&2
  exit 1
fi

declare -A med
bench_medians "${commands[@]}"
awk -v t="${med[tessaly]}" -v c="${med[cp]}" -v e="${med[exiftool]}" 'BEGIN {
  printf "  tessaly / cp       = %.2fx  (target <= 1.05x)\n", t / c
  printf "  exiftool / tessaly = %.1fx\n", e / t }'

# What a run costs before its first photo: tessaly-cli starting (Qt and the libraries it needs are loaded) and
# cleaning an empty folder, against cp starting and copying one byte. Without it, what is left is the photos' own.
mkdir -p "$work/empty" "$work/one"
printf x >"$work/one/x"
run_start_cp() { cp -- "$work/one/x" "$1"/; }
run_start_tessaly() { "$cli" clean --output "$1" "$work/empty" >/dev/null 2>&1; }
bench_alternate "$rounds" start_cp start_tessaly
bench_medians start_cp start_tessaly
awk -v t="${med[tessaly]}" -v c="${med[cp]}" -v st="${med[start_tessaly]}" -v sc="${med[start_cp]}" 'BEGIN {
  printf "  start-up: tessaly %.0f ms, cp %.0f ms; without it, tessaly / cp = %.2fx\n", st, sc, (t - st) / (c - sc) }'

list_times=""
for ((r = 0; r < rounds; r++)); do
  t0=$(now_ns)
  "$cli" list "$in" >/dev/null
  t1=$(now_ns)
  list_times+="$(((t1 - t0) / 1000000)) "
done
printf '  tessaly-cli list median %7.0f ms   runs: %s\n' "$(echo "$list_times" | tr ' ' '\n' | grep . | median)" "$list_times"
