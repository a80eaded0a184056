#!/usr/bin/env bash
# Cleaning TIFF files in place against a plain `cp`: a folder of uncompressed TIFFs made from the corpus photos
# (ImageMagick), each given a GPS position (exiftool), cleaned by `tessaly-cli clean` and copied by `cp`, the two
# alternating round by round. Each copy is edited where it stands (the GPS directory unlinked, nothing moved), so
# the clean costs a copy and a read-back of the directories.
#
# Environment: FILES (TIFFs in the folder, default 24), ROUNDS (default 7), TESSALY_BENCH_BUILD, TESSALY_CORPUS_DIR.
set -euo pipefail
source "$(dirname "$0")/common.sh"
files=${FILES:-24}
rounds=${ROUNDS:-7}

bench_need exiftool convert
bench_need_photos
bench_build tessaly-cli
bench_workdir

in=$work/in
mkdir -p "$in"
sources=("$corpus"/*.jpg)
for ((i = 0; i < files; i++)); do
  tif=$in/$(printf '%03d' "$i").tif
  convert "${sources[$((i % ${#sources[@]}))]}" -compress none "$tif"
  exiftool -q -overwrite_original -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 \
    -GPSLongitudeRef=E "$tif"
done
bytes=$(du -sb "$in" | cut -f1)
echo "clean_tiff: $files TIFF files, $((bytes / 1024 / 1024)) MiB, $rounds rounds"

run_cp() { cp -- "$in"/* "$1"/; }
run_tessaly() { "$cli" clean --output "$1" "$in" >/dev/null; }
commands=(cp tessaly)
declare -A times
bench_alternate "$rounds" "${commands[@]}"
n=$(find "$work/out-tessaly" -type f | wc -l)
[ "$n" -eq "$files" ] || { echo "clean_tiff: tessaly-cli wrote $n of $files files" >&2; exit 1; }
if exiftool -q -q -if '$GPSLatitude' -p '$FileName' "$work/out-tessaly" | grep -q .; then
  echo "clean_tiff: a copy still holds a position" >&2
  exit 1
fi
declare -A med
bench_medians "${commands[@]}"
awk -v t="${med[tessaly]}" -v c="${med[cp]}" 'BEGIN { printf "  tessaly / cp = %.2fx  (target <= 1.05x)\n", t / c }'
