# What the benchmark scripts share; sourced after `set -euo pipefail`. Sets root, build (TESSALY_BENCH_BUILD, a
# Release build folder, default build-bench) and corpus (TESSALY_CORPUS_DIR, default ../shared/corpus).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TESSALY_BENCH_BUILD:-$root/build-bench}
corpus=${TESSALY_CORPUS_DIR:-$root/../shared/corpus}
bench_name=$(basename "$0" .sh)

# bench_need TOOL...: stops when one is missing.
bench_need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
  done
}

# bench_need_photos: stops when the corpus folder holds no photo.
bench_need_photos() {
  ls "$corpus"/*.jpg >/dev/null 2>&1 || { echo "$bench_name: no photos in $corpus" >&2; exit 1; }
}

# bench_build TARGET...: configures and builds the targets in $build, showing the log only when that fails; sets
# cli to its tessaly-cli.
bench_build() {
  local log
  log=$(mktemp)
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_TESTS=OFF -DTESSALY_SANITIZE=OFF &&
         cmake --build "$build" --target "$@" -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  cli=$build/bin/tessaly-cli
}

# bench_workdir: sets work to a scratch folder deleted at exit; the programs get settings of their own there and
# the source tree's language files.
bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-$bench_name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  export XDG_CONFIG_HOME=$work/config
  export TESSALY_LANGUAGE_DIR=$root/Language/
}

now_ns() { date +%s%N; }

# bench_alternate ROUNDS NAME...: runs `run_NAME OUTDIR` for every name ROUNDS times, into a fresh $work/out-NAME
# each time, the order rotating round by round so that none profits from a warmer cache or a quieter machine.
# Adds each run's milliseconds to times[NAME] (an associative array the caller declares).
bench_alternate() {
  local rounds=$1 r k name out t0 t1
  shift
  local names=("$@")
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      name=${names[$(((k + r) % ${#names[@]}))]}
      out=$work/out-$name
      rm -rf "$out"
      mkdir -p "$out"
      sync
      t0=$(now_ns)
      "run_$name" "$out"
      t1=$(now_ns)
      times[$name]+="$(((t1 - t0) / 1000000)) "
    done
  done
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# bench_medians NAME...: med[NAME] (an associative array the caller declares) as the median of times[NAME],
# printed with every run.
bench_medians() {
  local name
  for name in "$@"; do
    med[$name]=$(echo "${times[$name]}" | tr ' ' '\n' | grep . | median)
    printf '  %-14s median %7.0f ms   runs: %s\n' "$name" "${med[$name]}" "${times[$name]}"
  done
}

# bench_make_folder FOLDER COUNT: COUNT photos in FOLDER, the corpus photos over and over, each under its own name.
bench_make_folder() {
  local folder=$1 count=$2 i=0
  mkdir -p "$folder"
  local sources=("$corpus"/*.jpg)
  while [ "$i" -lt "$count" ]; do
    local src=${sources[$((i % ${#sources[@]}))]}
    cp --reflink=never "$src" "$folder/$(printf '%05d' "$i") $(basename "$src")"
    i=$((i + 1))
  done
}
