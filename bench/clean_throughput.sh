#!/usr/bin/env bash
# Cleaning throughput: `tessaly-cli clean` over a folder of photos against a plain `cp` of the same files and
# against `exiftool -gps:all= -o OUTDIR/`, the commands alternating round by round so that none profits from a
# warmer cache or a quieter machine. tessaly-cli runs twice: as it comes (every core) and held to one core. Also
# the peak memory of tessaly-cli clean at two folder sizes, and adding 1,000 photos to the window's list against
# `tessaly-cli list` on the same photos.
#
# Environment: PHOTOS (photos in the clean folder, default 208), ROUNDS (default 7), LIST_PHOTOS (default 1000),
# TESSALY_BENCH_BUILD (a Release build folder, default build-bench; configured and built here),
# TESSALY_CORPUS_DIR (the photos copied to make the folders, default ../shared/corpus).
set -euo pipefail
source "$(dirname "$0")/common.sh"
photos=${PHOTOS:-208}
rounds=${ROUNDS:-7}
list_photos=${LIST_PHOTOS:-1000}

bench_need exiftool /usr/bin/time
bench_need_photos

bench_build tessaly-cli window_add_bench
window_bench=$build/bin/window_add_bench

bench_workdir

in=$work/in
bench_make_folder "$in" "$photos"
bytes=$(du -sb "$in" | cut -f1)
echo "clean: $photos photos, $((bytes / 1024 / 1024)) MiB, $rounds rounds"

run_cp() { cp -- "$in"/* "$1"/; }
run_tessaly() { "$cli" clean --output "$1" "$in" >/dev/null; }
# The same on one core: tessaly-cli then reads and writes one photo after the other.
run_tessaly_1core() { taskset -c 0 "$cli" clean --output "$1" "$in" >/dev/null; }
# exiftool refuses some photos (it reports them and goes on); its time still counts every photo it read.
run_exiftool() { exiftool -q -q -gps:all= -o "$1/" "$in" >/dev/null 2>&1 || true; }
commands=(cp tessaly tessaly_1core exiftool)
declare -A times
bench_alternate "$rounds" "${commands[@]}"
# cp and tessaly-cli wrote every photo.
for name in "${commands[@]}"; do
  n=$(find "$work/out-$name" -type f | wc -l)
  if [ "$name" != exiftool ] && [ "$n" -ne "$photos" ]; then
    echo "clean_throughput: $name wrote $n of $photos files" >&2
    exit 1
  fi
  echo "  $name wrote $n files"
done

declare -A med
bench_medians "${commands[@]}"
awk -v t="${med[tessaly]}" -v t1="${med[tessaly_1core]}" -v c="${med[cp]}" -v e="${med[exiftool]}" 'BEGIN {
  printf "  tessaly / cp       = %.2fx  (target <= 1.05x)\n", t / c
  printf "  exiftool / tessaly = %.1fx  (target >= 8x)\n", e / t
  printf "  on one core: tessaly / cp = %.2fx, exiftool / tessaly = %.1fx\n", t1 / c, e / t1 }'

# Peak memory must not grow with the number of photos.
for count in "$photos" $((photos * 4)); do
  folder=$work/mem-$count
  [ "$count" -eq "$photos" ] && folder=$in || bench_make_folder "$folder" "$count"
  rm -rf "$work/mem-out"
  mkdir -p "$work/mem-out"
  kb=$(/usr/bin/time -f '%M' "$cli" clean --output "$work/mem-out" "$folder" 2>&1 >/dev/null | tail -1)
  awk -v n="$count" -v kb="$kb" 'BEGIN { printf "  peak memory, %5d photos: %6.1f MiB  (target < 64 MiB)\n", n, kb / 1024 }'
  [ "$folder" = "$in" ] || rm -rf "$folder"
done
rm -rf "$work"/out-* "$work/mem-out"

# Adding photos: the window's drop path (wait window, events, list view) against tessaly-cli list.
list_in=$work/list
bench_make_folder "$list_in" "$list_photos"
echo "list: $list_photos photos, $rounds rounds"
list_times=""
window_times=""
for ((r = 0; r < rounds; r++)); do
  t0=$(now_ns)
  "$cli" list "$list_in" >/dev/null
  t1=$(now_ns)
  list_times+="$(((t1 - t0) / 1000000)) "
  # The window benchmark prints the milliseconds its drop took, window already shown.
  window_times+="$(QT_QPA_PLATFORM=offscreen "$window_bench" "$list_in" 2>"$work/window.err" ||
                   { cat "$work/window.err" >&2; exit 1; }) "
done
list_med=$(echo "$list_times" | tr ' ' '\n' | grep . | median)
window_med=$(echo "$window_times" | tr ' ' '\n' | grep . | median)
printf '  tessaly-cli list median %7.0f ms   runs: %s\n' "$list_med" "$list_times"
printf '  window drop      median %7.0f ms   runs: %s\n' "$window_med" "$window_times"
awk -v w="$window_med" -v l="$list_med" 'BEGIN { printf "  window / list = %.2fx  (target <= 2x)\n", w / l }'
