#!/usr/bin/env bash
# Cleaning a large video against copying it: `tessaly-cli clean` on a MOV of about SIZE_MB megabytes (raw frames,
# so ffmpeg makes it quickly; ©xyz in moov after mdat) against `cp` into the same folder, rounds alternating so that
# neither profits from a warmer cache. Prints each median, the ratio, and the peak memory of the clean. A video is
# never read whole: only its moov and the bytes that hold a position are read, the rest is a kernel copy.
#
# Environment: SIZE_MB (default 1024), ROUNDS (default 5), TESSALY_BENCH_BUILD (see common.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
size_mb=${SIZE_MB:-1024}
rounds=${ROUNDS:-5}

bench_need ffmpeg /usr/bin/time
bench_build tessaly-cli
bench_workdir

# 1280x720 UYVY (a raw format MOV takes) is 1.76 MiB a frame.
frames=$(( (size_mb * 1024 * 1024) / (1280 * 720 * 2) ))
video=$work/big.mov
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=1280x720:rate=30" -frames:v "$frames" -c:v rawvideo \
  -pix_fmt uyvy422 -metadata location=+48.8584+002.2945/ "$video"
bytes=$(stat -c %s "$video")
echo "$bench_name: $(( bytes / 1024 / 1024 )) MiB, $rounds rounds"

declare -A times=() med=()
for ((r = 0; r < rounds; r++)); do
  for name in $( ((r % 2)) && echo "tessaly cp" || echo "cp tessaly"); do
    out=$work/out-$name
    rm -rf "$out"
    mkdir -p "$out"
    sync
    t0=$(now_ns)
    if [ "$name" = tessaly ]; then
      "$cli" clean --output "$out" "$video" >/dev/null 2>&1
    else
      cp -- "$video" "$out/"
    fi
    t1=$(now_ns)
    [ "$(stat -c %s "$out/big.mov")" -eq "$bytes" ] || { echo "$bench_name: $name wrote another size" >&2; exit 1; }
    times[$name]+="$(((t1 - t0) / 1000000)) "
  done
done
# Peak memory from a run of its own: /usr/bin/time around the timed runs would add its own start to tessaly's time.
out=$work/out-memory
mkdir -p "$out"
/usr/bin/time -o "$work/memory" -f %M "$cli" clean --output "$out" "$video" >/dev/null 2>&1
peak=$(tail -n 1 "$work/memory")
bench_medians cp tessaly
awk -v t="${med[tessaly]}" -v c="${med[cp]}" 'BEGIN { printf "  ratio    %.2fx cp (target at most 1.10x)\n", t / c }'
echo "  peak memory of the clean: $(( peak / 1024 )) MiB (target under 64 MiB)"
