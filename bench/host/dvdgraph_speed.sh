#!/usr/bin/env bash
# The filter road against the engines alone: dvdgraph on a 60 s DVD VOB
# (720x480 MPEG-2 video at 29.97 frames/s + 448 kbit/s AC-3) to YV12 and WAV,
# against m2vdec + audiodec on the same streams demuxed by ffmpeg.
#   bench/host/dvdgraph_speed.sh [BUILD_DIR] [PAIRS] [FORMATS]
# The VOB and its elementary streams are made once into BUILD_DIR/bench-host.
# Each pair runs dvdgraph and the two engines one after the other (the order
# alternating from pair to pair, default 9 pairs); the ratio of a pair is
# dvdgraph's user CPU time over the engines' together, and the row shows the
# median ratio (below 1: dvdgraph is cheaper) with the median user and system
# times. The outputs go to /dev/null, so that writing a gigabyte of pictures
# to a disk does not swamp the system time; one run first checks that
# dvdgraph's pictures and samples are byte for byte the engines'.
# FORMATS (default "yv12") may add rows for other video formats, each
# against m2vdec converting to the same format (e.g. "yv12 yuy2 rgb24 rgb565").
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
PAIRS="${2:-9}"
FORMATS="${3:-yv12}"
BIN="$BUILD/bin"
for p in dvdgraph regsvr m2vdec audiodec libOVVideo.so libOVAudio.so; do
  [ -e "$BIN/$p" ] || { echo "build first (missing $BIN/$p): scripts/build" >&2; exit 1; }
done
WORK="$BUILD/bench-host"
mkdir -p "$WORK"
VOB="$WORK/dvd_60s.vob" M2V="$WORK/dvd_60s.m2v" AC3="$WORK/dvd_60s.ac3"
if [ ! -s "$VOB" ] || [ ! -s "$M2V" ] || [ ! -s "$AC3" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 60 -target ntsc-dvd "$VOB"
  ffmpeg -nostdin -v fatal -y -i "$VOB" -map 0:v -c copy -f mpeg2video "$M2V"
  ffmpeg -nostdin -v fatal -y -i "$VOB" -map 0:a -c copy -f ac3 "$AC3"
fi

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
export OV_REGISTRY="$SCRATCH/registry"
"$BIN/regsvr" "$BIN/libOVVideo.so" "$BIN/libOVAudio.so" >/dev/null

# The same work on both sides: the pictures past each file's first line, and
# the WAV files whole.
frames() { tail -n +2 "$1" | md5sum | cut -d' ' -f1; }
"$BIN/dvdgraph" "$VOB" --video-format yv12 --video "$SCRATCH/graph.y4m" --audio "$SCRATCH/graph.wav" 2>/dev/null
"$BIN/m2vdec" "$M2V" "$SCRATCH/engine.y4m" 2>/dev/null
"$BIN/audiodec" "$AC3" "$SCRATCH/engine.wav" 2>/dev/null
if [ "$(frames "$SCRATCH/graph.y4m")" != "$(frames "$SCRATCH/engine.y4m")" ] ||
   ! cmp -s "$SCRATCH/graph.wav" "$SCRATCH/engine.wav"; then
  echo "dvdgraph and the engines do not give the same output: no comparison" >&2
  exit 1
fi
rm -f "$SCRATCH"/*.y4m "$SCRATCH"/*.wav

python3 - "$PAIRS" "$BIN" "$VOB" "$M2V" "$AC3" $FORMATS <<'PY'
import os, statistics, subprocess, sys
pairs, bin_dir, vob, m2v, ac3 = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
formats = sys.argv[6:]

def cpu(cmd):
    """User and system seconds of one run."""
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(cmd, stdout=null, stderr=null)
        _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("failed: " + " ".join(cmd))
    return usage.ru_utime, usage.ru_stime

def dvdgraph(fmt):
    return [[bin_dir + "/dvdgraph", vob, "--video-format", fmt, "--video", os.devnull, "--audio", os.devnull]]

def engines(fmt):
    video = [bin_dir + "/m2vdec", m2v, os.devnull] + ([] if fmt == "yv12" else ["--format", fmt])
    return [video, [bin_dir + "/audiodec", ac3, os.devnull]]

print("dvdgraph on a 60 s DVD VOB (720x480 MPEG-2 + AC-3) against m2vdec + audiodec on its demuxed streams,")
print("%d paired runs each (order alternating), medians; ratio = dvdgraph user time / engines' user time" % pairs)
print("| output | dvdgraph user s | engines user s | dvdgraph sys s | engines sys s | ratio (target <= 1.2) |")
print("|---|---|---|---|---|---|")
for fmt in formats:
    ratios, gu, eu, gs, es = [], [], [], [], []
    for i in range(pairs):
        sides = [dvdgraph(fmt), engines(fmt)]
        if i % 2:
            sides.reverse()
        times = []
        for side in sides:
            u = s = 0.0
            for cmd in side:
                du, ds = cpu(cmd)
                u, s = u + du, s + ds
            times.append((u, s))
        if i % 2:
            times.reverse()
        (a_u, a_s), (b_u, b_s) = times
        gu.append(a_u); gs.append(a_s); eu.append(b_u); es.append(b_s)
        ratios.append(a_u / b_u)
    med = statistics.median
    print("| %s and wav | %.3f | %.3f | %.3f | %.3f | %.2fx (%.2f-%.2f) |" %
          (fmt, med(gu), med(eu), med(gs), med(es), med(ratios), min(ratios), max(ratios)))
PY
