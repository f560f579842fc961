#!/usr/bin/env bash
# Times the video engine (m2vdec) against the reference decoder run on one
# thread, on a 720x480 DVD-rate stream (6 Mbit/s, GOP 15 with 2 B pictures,
# interlaced, 600 pictures), and the SIMD path against the integer path.
#   bench/video/decode_speed.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
M2VDEC="$BUILD/bin/m2vdec"
[ -x "$M2VDEC" ] || { echo "build first: scripts/build" >&2; exit 1; }
WORK="$BUILD/bench-video"
mkdir -p "$WORK"
STREAM="$WORK/dvd_720x480.m2v"
if [ ! -s "$STREAM" ]; then
  ffmpeg -y -loglevel error -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -frames:v 600 \
    -pix_fmt yuv420p -c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -bf 2 \
    -flags +ilme+ildct "$STREAM"
fi

# Best of three wall-clock runs, in seconds.
best() {
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

T_REF=$(best ffmpeg -threads 1 -i "$STREAM" -f null -)
T_SIMD=$(best "$M2VDEC" "$STREAM" /dev/null)
T_MMX=$(best "$M2VDEC" --cpu mmx "$STREAM" /dev/null)
T_PLAIN=$(best "$M2VDEC" --cpu plain "$STREAM" /dev/null)
printf 'stream: %s (600 pictures)\n' "$STREAM"
printf 'reference decoder, 1 thread: %.3f s\n' "$T_REF"
printf 'm2vdec (SIMD, default path): %.3f s\n' "$T_SIMD"
printf 'm2vdec --cpu mmx:            %.3f s\n' "$T_MMX"
printf 'm2vdec --cpu plain:          %.3f s\n' "$T_PLAIN"
printf 'speed vs reference (reference time / m2vdec time): %.2f\n' "$(echo "$T_REF / $T_SIMD" | bc -l)"
printf 'SIMD vs integer path (plain time / SIMD time):     %.2f\n' "$(echo "$T_PLAIN / $T_SIMD" | bc -l)"
