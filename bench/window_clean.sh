#!/usr/bin/env bash
# Cleaning a big folder in the window against `tessaly-cli clean --output` on the same photos, the two alternating
# round by round. The window (window_add_bench on the offscreen platform) takes the folder as a drop, then its
# "Clean GPS Location" command cleans the list into the output folder; it prints how long the command took, from
# the click until the rows and the summary bar were painted. Besides that figure, the whole window process (start,
# adding, cleaning) is timed like the CLI's.
#
# Environment: PHOTOS (default 5000), ROUNDS (default 3), TESSALY_BENCH_BUILD (a Release build folder, default
# build-bench; configured and built here), TESSALY_CORPUS_DIR (the photos copied to make the folder).
set -euo pipefail
source "$(dirname "$0")/common.sh"
photos=${PHOTOS:-5000}
rounds=${ROUNDS:-3}

bench_need_photos
bench_build tessaly-cli window_add_bench
window_bench=$build/bin/window_add_bench
bench_workdir

in=$work/in
bench_make_folder "$in" "$photos"
echo "window clean: $photos photos, $(($(du -sb "$in" | cut -f1) / 1024 / 1024)) MiB, $rounds rounds, load: $(cut -d' ' -f1-3 /proc/loadavg)"

run_cli() { "$cli" clean --output "$1" "$in" >/dev/null; }
clean_times=""
run_window() {
  local lines
  lines=$(QT_QPA_PLATFORM=offscreen "$window_bench" "$in" "$1" 2>"$work/window.err") ||
    { cat "$work/window.err" >&2; exit 1; }
  clean_times+="$(echo "$lines" | sed -n 2p) "
}
commands=(cli window)
declare -A times
bench_alternate "$rounds" "${commands[@]}"
for name in "${commands[@]}"; do
  n=$(find "$work/out-$name" -type f | wc -l)
  if [ "$n" -ne "$photos" ]; then
    echo "window_clean: $name wrote $n of $photos files" >&2
    exit 1
  fi
done

cli_med=$(echo "${times[cli]}" | tr ' ' '\n' | grep . | median)
whole_med=$(echo "${times[window]}" | tr ' ' '\n' | grep . | median)
clean_med=$(echo "$clean_times" | tr ' ' '\n' | grep . | median)
printf '  tessaly-cli clean     median %7.0f ms   runs: %s\n' "$cli_med" "${times[cli]}"
printf '  window clean command  median %7.0f ms   runs: %s\n' "$clean_med" "$clean_times"
printf '  window, whole process median %7.0f ms   runs: %s\n' "$whole_med" "${times[window]}"
awk -v w="$clean_med" -v a="$whole_med" -v c="$cli_med" 'BEGIN {
  printf "  window clean / cli = %.2fx  (target <= 1.5x)\n", w / c
  printf "  window start + add + clean / cli = %.2fx\n", a / c }'
echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
