#!/usr/bin/env bash
# Preview thumbnails of 12 and 24 megapixel photos: `tessaly-cli thumbnail` (600 px wide, as the panel makes it)
# against the libjpeg floor `djpeg -scale 1/4 | cjpeg -quality 90` on the same files, the two alternating round
# by round; the peak memory of each while making one; and the panel refilled from cached files.
#
# Environment: ROUNDS (default 9), TESSALY_BENCH_BUILD (a Release build folder, default build-bench; configured
# and built here), TESSALY_CORPUS_DIR (a 12 MP corpus photo is the source when present, default ../shared/corpus).
set -euo pipefail
source "$(dirname "$0")/common.sh"
rounds=${ROUNDS:-9}

bench_need djpeg cjpeg perl /usr/bin/time

bench_build tessaly-cli tessaly-cli-thumbnail panel_refill_bench

bench_workdir

# A W x H photo: the source picture tiled over the area (row by row, so it takes seconds, not minutes).
# The source is the corpus's 12 MP photo when there is one, else a noisy gradient made here.
source_ppm=$work/source.ppm
if [ -f "$corpus/Samsung SM-G935L (Galaxy S7 Edge).jpg" ]; then
  djpeg -ppm "$corpus/Samsung SM-G935L (Galaxy S7 Edge).jpg" >"$source_ppm"
else
  perl -e 'srand(7); my ($w, $h) = (1024, 768); print "P6\n$w $h\n255\n";
    for my $y (0 .. $h - 1) { print pack("C*", map { my $n = int(rand(24));
      (($_ * 255 / $w + $n) % 256, ($y * 255 / $h + $n) % 256, (($_ + $y) % 256 + $n) % 256) } 0 .. $w - 1); }' \
    >"$source_ppm"
fi
make_photo() {
  local w=$1 h=$2 out=$3
  perl -e 'my ($src, $w, $h) = @ARGV; open(my $f, "<:raw", $src) or die; local $/; my $d = <$f>;
    $d =~ s/^P6\s+(\d+)\s+(\d+)\s+255\s//s or die "not a PPM"; my ($sw, $sh) = ($1, $2);
    my @rows = map { substr($d, $_ * $sw * 3, $sw * 3) } 0 .. $sh - 1;
    binmode STDOUT; print "P6\n$w $h\n255\n";
    for my $y (0 .. $h - 1) { my $r = $rows[$y % $sh]; my $line = $r x (int($w / $sw) + 1);
      print substr($line, 0, $w * 3); }' "$source_ppm" "$w" "$h" | cjpeg -quality 92 -optimize >"$out"
}
make_photo 4000 3000 "$work/12mp.jpg"
make_photo 6000 4000 "$work/24mp.jpg"

run_tessaly() { "$cli" thumbnail --output "$work/out" "$1" >/dev/null; }
run_floor() { djpeg -scale 1/4 "$1" | cjpeg -quality 90 >"$work/floor.jpg"; }

mkdir -p "$work/out"
printf '%-6s %12s %12s %7s %14s %14s\n' photo tessaly_ms floor_ms ratio tessaly_peak floor_peak
for photo in 12mp 24mp; do
  file=$work/$photo.jpg
  run_tessaly "$file"; run_floor "$file" # warm the page cache
  : >"$work/t.txt"; : >"$work/f.txt"
  for _ in $(seq "$rounds"); do
    start=$(now_ns); run_tessaly "$file"; echo $(( ($(now_ns) - start) / 1000 )) >>"$work/t.txt"
    start=$(now_ns); run_floor "$file"; echo $(( ($(now_ns) - start) / 1000 )) >>"$work/f.txt"
  done
  t=$(median <"$work/t.txt"); f=$(median <"$work/f.txt")
  # Peak resident memory in KiB; for the pipeline the larger of its two programs.
  tm=$(/usr/bin/time -f %M "$cli" thumbnail --output "$work/out" "$file" 2>&1 >/dev/null | tail -1)
  fm=$( { /usr/bin/time -f %M djpeg -scale 1/4 "$file" 2>"$work/m1.txt" | /usr/bin/time -f %M cjpeg -quality 90 \
          >"$work/floor.jpg" 2>"$work/m2.txt"; } ; sort -n "$work/m1.txt" "$work/m2.txt" | tail -1)
  awk -v p="$photo" -v t="$t" -v f="$f" -v tm="$tm" -v fm="$fm" \
    'BEGIN { printf "%-6s %12.1f %12.1f %7.2f %11.1f MiB %10.1f MiB\n", p, t / 1000, f / 1000, t / f, tm / 1024, fm / 1024 }'
done

read -r refill_median refill_max < <(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
  "$build/bin/panel_refill_bench" "$work/12mp.jpg" "$work/24mp.jpg" 2>/dev/null)
echo "panel refill from cached files: median $refill_median ms, slowest $refill_max ms (target < 10 ms)"
