#!/usr/bin/env bash
# Times the video engine (m2vdec) against the reference decoder run on one
# thread, on a 720x480 DVD-rate stream (6 Mbit/s, GOP 15 with 2 B pictures,
# interlaced, 600 pictures), and the SIMD paths against the integer path.
#   bench/video/decode_speed.sh [BUILD_DIR] [ROUNDS]
# The programs run in turn, ROUNDS times (default 7); each one's time is the
# least CPU time (user + system) of its runs, which other work on the machine
# disturbs less than wall-clock time.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
ROUNDS="${2:-7}"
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

python3 - "$ROUNDS" "$STREAM" "$M2VDEC" <<'PY'
import resource, subprocess, sys
rounds, stream, m2vdec = int(sys.argv[1]), sys.argv[2], sys.argv[3]
runs = [
    ("reference decoder, 1 thread", ["ffmpeg", "-threads", "1", "-i", stream, "-f", "null", "-"]),
    ("m2vdec (default path)", [m2vdec, stream, "/dev/null"]),
    ("m2vdec --cpu mmx", [m2vdec, "--cpu", "mmx", stream, "/dev/null"]),
    ("m2vdec --cpu plain", [m2vdec, "--cpu", "plain", stream, "/dev/null"]),
]
best = [float("inf")] * len(runs)
for _ in range(rounds):
    for i, (_, cmd) in enumerate(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        best[i] = min(best[i], after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
print("stream: %s (600 pictures), best of %d rounds, CPU seconds" % (stream, rounds))
for (name, _), t in zip(runs, best):
    print("%-30s %.3f s" % (name + ":", t))
print("speed vs reference (reference time / m2vdec time): %.2f" % (best[0] / best[1]))
print("SIMD vs integer path (plain time / default time):  %.2f" % (best[3] / best[1]))
print("MMX vs integer path (plain time / mmx time):       %.2f" % (best[3] / best[2]))
PY
