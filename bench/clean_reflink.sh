#!/usr/bin/env bash
# Cleaning against copying, side by side in one run, on two file systems:
#   - the work folder's own (ext4 on the build machines): `tessaly-cli clean` against `cp`;
#   - an XFS image made with `mkfs.xfs -m reflink=1` and loop-mounted, where files can share extents:
#     `tessaly-cli clean` against `cp --reflink=never` (and plain `cp`, which clones there).
# Rounds alternate the commands so that none profits from a warmer cache. Also the peak memory of the clean.
# Mounting needs root; where it is refused the XFS half is skipped with a note.
#
# Environment: PHOTOS (default 208), ROUNDS (default 7), XFS_SIZE (the image, default 1G), TESSALY_BENCH_BUILD,
# TESSALY_CORPUS_DIR (see common.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
photos=${PHOTOS:-208}
rounds=${ROUNDS:-7}

bench_need /usr/bin/time
bench_need_photos
bench_build tessaly-cli
bench_workdir

mnt=$work/xfs
trap 'mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"' EXIT

# measure FOLDER NAME...: the median milliseconds of each run_NAME (given the output folder) over the rounds, in
# med[NAME]; the outputs go beside FOLDER, on its file system.
declare -A med
measure() {
  local folder=$1
  shift
  local names=("$@") r k name out t0 t1
  declare -A times=()
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      name=${names[$(((k + r) % ${#names[@]}))]}
      out=$folder-out-$name
      rm -rf "$out"
      mkdir -p "$out"
      sync
      t0=$(now_ns)
      "run_$name" "$folder" "$out"
      t1=$(now_ns)
      times[$name]+="$(((t1 - t0) / 1000000)) "
    done
  done
  for name in "${names[@]}"; do
    local n
    n=$(find "$folder-out-$name" -type f | wc -l)
    if [ "$n" -ne "$photos" ]; then
      echo "$bench_name: $name wrote $n of $photos files" >&2
      exit 1
    fi
    rm -rf "$folder-out-$name"
  done
  bench_medians "${names[@]}"
}

run_cp() { cp -- "$1"/* "$2"/; }
run_cp_noreflink() { cp --reflink=never -- "$1"/* "$2"/; }
run_tessaly() { "$cli" clean --output "$2" "$1" >/dev/null; }

in=$work/in
bench_make_folder "$in" "$photos"
bytes=$(du -sb "$in" | cut -f1)
fs=$(stat -f -c %T "$work")
echo "clean: $photos photos, $((bytes / 1024 / 1024)) MiB, $rounds rounds"
echo "on $fs ($work):"
measure "$in" cp tessaly
ext_cp=${med[cp]}
ext_tessaly=${med[tessaly]}
kb=$(/usr/bin/time -f '%M' "$cli" clean --output "$(mktemp -d "$work/mem.XXXXXX")" "$in" 2>&1 >/dev/null | tail -1)

xfs_line="  XFS with reflink: skipped"
if ! command -v mkfs.xfs >/dev/null; then
  xfs_line+=" (mkfs.xfs missing: scripts/setup installs xfsprogs)"
else
  truncate -s "${XFS_SIZE:-1G}" "$work/xfs.img"
  mkfs.xfs -q -m reflink=1 "$work/xfs.img"
  mkdir -p "$mnt"
  if mount -o loop "$work/xfs.img" "$mnt" 2>"$work/mount.err"; then
    echo "on xfs with reflink=1 (loop image):"
    bench_make_folder "$mnt/in" "$photos"
    measure "$mnt/in" cp_noreflink cp tessaly
    xfs_line=$(awk -v t="${med[tessaly]}" -v n="${med[cp_noreflink]}" -v c="${med[cp]}" 'BEGIN {
      printf "  XFS with reflink: tessaly / cp --reflink=never = %.2fx  (target <= 0.30x);  cp / cp --reflink=never = %.2fx", t / n, c / n }')
    umount "$mnt"
  else
    xfs_line+=" (mounting was refused: $(head -1 "$work/mount.err"))"
  fi
fi

echo "side by side:"
awk -v t="$ext_tessaly" -v c="$ext_cp" -v fs="$fs" 'BEGIN { printf "  %s: tessaly / cp = %.2fx  (target <= 1.05x)\n", fs, t / c }'
echo "$xfs_line"
awk -v kb="$kb" 'BEGIN { printf "  peak memory of the clean: %.1f MiB  (target < 64 MiB)\n", kb / 1024 }'
