#!/usr/bin/env bash
# The filter road against its peers, on a 60 s DVD VOB (720x480 MPEG-2 video
# at 29.97 frames/s + 448 kbit/s AC-3), writing YV12 pictures and WAV sound:
#   - against the engines alone: m2vdec converting to raw YV12 (the output
#     conversion the video filter runs for every picture) + audiodec, on the
#     same streams demuxed by ffmpeg;
#   - against ffmpeg -threads 1 decoding the VOB to YUV4MPEG2 and WAV, its
#     start-up (measured on a VOB of three pictures in the same run) taken out.
#   bench/host/dvdgraph_speed.sh [BUILD_DIR] [PAIRS]
# The VOBs and elementary streams are made once into BUILD_DIR/bench-host.
# Each pair runs dvdgraph and the peer one after the other (the order
# alternating from pair to pair, default 9 pairs); the ratio of a pair is
# dvdgraph's user CPU time over the peer's, and the row shows the median
# ratio (below 1: dvdgraph is cheaper) with the median user and system
# times. The outputs go to /dev/null, so that writing a gigabyte of pictures
# to a disk does not swamp the system time; one run first checks that
# dvdgraph's pictures and samples are byte for byte the engines'.
# dvdgraph runs with --video-format yv12, the format of a y4m file's 4:2:0
# pictures; writing RGB or YUY2 into a y4m file needs a conversion back that
# the engines never run, so those formats have no like-for-like row.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
PAIRS="${2:-9}"
BIN="$BUILD/bin"
for p in dvdgraph regsvr m2vdec audiodec libOVVideo.so libOVAudio.so; do
  [ -e "$BIN/$p" ] || { echo "build first (missing $BIN/$p): scripts/build" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed (scripts/install-deps)" >&2; exit 1; }
WORK="$BUILD/bench-host"
mkdir -p "$WORK"
VOB="$WORK/dvd_60s.vob" M2V="$WORK/dvd_60s.m2v" AC3="$WORK/dvd_60s.ac3" ONE="$WORK/dvd_1frame.vob"
if [ ! -s "$VOB" ] || [ ! -s "$M2V" ] || [ ! -s "$AC3" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 60 -target ntsc-dvd "$VOB"
  ffmpeg -nostdin -v fatal -y -i "$VOB" -map 0:v -c copy -f mpeg2video "$M2V"
  ffmpeg -nostdin -v fatal -y -i "$VOB" -map 0:a -c copy -f ac3 "$AC3"
fi
if [ ! -s "$ONE" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 0.1 -target ntsc-dvd "$ONE"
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

python3 - "$PAIRS" "$BIN" "$VOB" "$M2V" "$AC3" "$ONE" <<'PY'
import os, statistics, subprocess, sys
pairs, bin_dir, vob, m2v, ac3, one = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
med = statistics.median

def cpu(cmd):
    """User and system seconds of one run."""
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(cmd, stdout=null, stderr=null, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("failed: " + " ".join(cmd))
    return usage.ru_utime, usage.ru_stime

def run(side):
    u = s = 0.0
    for cmd in side:
        du, ds = cpu(cmd)
        u, s = u + du, s + ds
    return u, s

def ffmpeg(src):
    return [["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", src,
             "-map", "0:v", "-fps_mode", "passthrough", "-f", "yuv4mpegpipe", "-y", os.devnull,
             "-map", "0:a", "-f", "wav", "-y", os.devnull]]

dvdgraph = [[bin_dir + "/dvdgraph", vob, "--video-format", "yv12", "--video", os.devnull, "--audio", os.devnull]]
engines = [[bin_dir + "/m2vdec", m2v, os.devnull, "--format", "yv12"], [bin_dir + "/audiodec", ac3, os.devnull]]

def row(name, peer, startup=None, target=""):
    """Paired runs of dvdgraph and a peer; startup (a side) is timed with the
    peer and its user time taken out of the peer's."""
    ratios, gu, pu, gs, ps, su = [], [], [], [], [], []
    for i in range(pairs):
        sides = [dvdgraph, peer] + ([startup] if startup else [])
        order = list(range(len(sides)))
        if i % 2:
            order.reverse()
        times = [None] * len(sides)
        for k in order:
            times[k] = run(sides[k])
        (a_u, a_s), (b_u, b_s) = times[0], times[1]
        start = times[2][0] if startup else 0.0
        gu.append(a_u); gs.append(a_s); pu.append(b_u - start); ps.append(b_s); su.append(start)
        ratios.append(a_u / (b_u - start))
    extra = " (start-up %.3f s out)" % med(su) if startup else ""
    print("| %s | %.3f | %.3f%s | %.3f | %.3f | %.2fx (%.2f-%.2f) | %s |" %
          (name, med(gu), med(pu), extra, med(gs), med(ps), med(ratios), min(ratios), max(ratios), target))

print("dvdgraph --video-format yv12 on a 60 s DVD VOB (720x480 MPEG-2 + AC-3) to y4m + wav, against its peers;")
print("%d paired runs each (order alternating), medians; ratio = dvdgraph user time / the peer's user time" % pairs)
print("| peer | dvdgraph user s | peer user s | dvdgraph sys s | peer sys s | ratio | target |")
print("|---|---|---|---|---|---|---|")
row("m2vdec --format yv12 + audiodec (the same conversion)", engines, target="<= 1.1")
row("ffmpeg -threads 1 to y4m + wav", ffmpeg(vob), startup=ffmpeg(one), target="<= 0.7")
PY
