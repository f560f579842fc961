#!/usr/bin/env bash
# Speed of the MPEG audio Layer II decoder against the reference decoder.
#   bench/audio/mpeg_audio_speed.sh [MINUTES] [RUNS]
# Encodes a long 48 kHz stereo 224 kbit/s stream (tones and noise, MINUTES
# long, default 10) once into build/bench/, then decodes it RUNS times
# (default 3) with audiodec (fast path and --plain) and with ffmpeg on one
# thread, both to 16-bit PCM, and prints the best user+system time of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
MINUTES="${1:-10}"
RUNS="${2:-3}"
scripts/build >/dev/null
mkdir -p build/bench
STREAM="build/bench/mpeg_audio_224k_${MINUTES}min.mp2"
if [ ! -s "$STREAM" ]; then
  SECONDS_LONG=$((MINUTES * 60))
  ffmpeg -v error -nostdin -y \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=${SECONDS_LONG}" \
    -f lavfi -i "sine=frequency=2750:sample_rate=48000:duration=${SECONDS_LONG}" \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.3:duration=${SECONDS_LONG}" \
    -filter_complex "[0][2]amix=inputs=2[l];[1][2]amix=inputs=2[r];[l][r]amerge=inputs=2,volume=1.5" \
    -ac 2 -c:a mp2 -b:a 224k "$STREAM"
fi

# Best user+system seconds of RUNS runs of a command.
best() {
  local best_time=""
  for _ in $(seq "$RUNS"); do
    local t
    /usr/bin/time -f "%U %S" -o build/bench/time.txt "$@" >/dev/null 2>&1
    t=$(awk '{print $1 + $2}' build/bench/time.txt)
    if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN{exit !(a < b)}'; then best_time="$t"; fi
  done
  echo "$best_time"
}

OUT=/dev/null
AUDIO_SECONDS=$((MINUTES * 60))
fast=$(best build/bin/audiodec "$STREAM" "$OUT" --raw)
plain=$(best build/bin/audiodec "$STREAM" "$OUT" --raw --plain)
ref=$(best ffmpeg -v error -nostdin -threads 1 -f mp3 -i "$STREAM" -f s16le -y /dev/null)

printf '%-28s %8s %12s\n' "decoder ($MINUTES min stream)" "seconds" "x real time"
for row in "audiodec:$fast" "audiodec --plain:$plain" "ffmpeg -threads 1:$ref"; do
  name="${row%%:*}"
  t="${row##*:}"
  printf '%-28s %8.2f %12.0f\n' "$name" "$t" "$(awk -v s="$AUDIO_SECONDS" -v t="$t" 'BEGIN{print s / t}')"
done
