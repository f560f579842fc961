#!/usr/bin/env bash
# Speed of the video engine (m2vdec) against the two peer decoders on 720x480
# DVD-like MPEG-2 streams (29.97 pictures/s, GOP 15 with 2 B pictures,
# interlaced coding, top field first):
#   clean_testsrc    testsrc, 1800 pictures: light, mostly copied blocks
#   clean_testsrc2   testsrc2 at 6 Mbit/s, 600 pictures
#   noisy_6M         testsrc2 with temporal noise at 6 Mbit/s, 600 pictures
#   noisy_8M         the same at 8 Mbit/s (dense)
#   noisy_15M        the same at 15 Mbit/s (dense)
# The peers are `mpeg2dec -o null` (decodes every picture, writes nothing) and
# `ffmpeg -threads 1 ... -f null -` (one decoding thread, nothing written).
# m2vdec writes its YUV4MPEG2 output to /dev/null: one gathered write per
# picture straight from the frame store, which the kernel discards, so its
# user time is the decoding (system time is not counted).
#
#   bench/video/decode_speed.sh [BUILD_DIR] [ROUNDS]
#
# Each round runs the three programs on a stream in turn (the order rotates
# from round to round); a program's time is the user CPU time of its process.
# The ratio of a round is m2vdec's time over the peer's in that round; the
# table shows the median times and the median of the paired ratios (below 1:
# m2vdec is faster). Other work on the machine slows every program of a round
# alike, which the pairing cancels out. ROUNDS defaults to 9.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
ROUNDS="${2:-9}"
M2VDEC="$BUILD/bin/m2vdec"
[ -x "$M2VDEC" ] || { echo "build first: scripts/build" >&2; exit 1; }
for tool in ffmpeg mpeg2dec; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
WORK="$BUILD/bench-video"
mkdir -p "$WORK"

NOISE="noise=alls=12:allf=t+u"
make_stream() {  # name source frames bitrate maxrate [filter]
  local out="$WORK/$1.m2v"
  [ -s "$out" ] && return
  ffmpeg -nostdin -y -loglevel error -f lavfi -i "$2=size=720x480:rate=30000/1001${6:+,$6}" -frames:v "$3" \
    -pix_fmt yuv420p -c:v mpeg2video -b:v "$4" -maxrate "$5" -bufsize 1835k -g 15 -bf 2 \
    -flags +ilme+ildct -top 1 -f mpeg2video "$out.part"
  mv "$out.part" "$out"
}
make_stream clean_testsrc testsrc 1800 6M 9M
make_stream clean_testsrc2 testsrc2 600 6M 9M
make_stream noisy_6M testsrc2 600 6M 9M "$NOISE"
make_stream noisy_8M testsrc2 600 8M 9.8M "$NOISE"
make_stream noisy_15M testsrc2 600 15M 15M "$NOISE"

python3 - "$ROUNDS" "$WORK" "$M2VDEC" <<'PY'
import os, statistics, subprocess, sys
rounds, work, m2vdec = int(sys.argv[1]), sys.argv[2], sys.argv[3]

# Every stream against both peers; the target is the same for all.
rows = ["clean_testsrc", "clean_testsrc2", "noisy_6M", "noisy_8M", "noisy_15M"]
peers = ["mpeg2dec", "ffmpeg"]
target = 0.8

def commands(stream):
    return {
        "m2vdec": [m2vdec, stream, "/dev/null"],
        "mpeg2dec": ["mpeg2dec", "-o", "null", stream],
        "ffmpeg": ["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", stream, "-f", "null", "-"],
    }

def user_time(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("failed: " + " ".join(cmd))
    return usage.ru_utime

print("user CPU seconds, median of %d paired rounds; ratio = m2vdec / peer (below 1: m2vdec is faster)" % rounds)
print("%-15s %8s  %-9s %8s  %6s  %6s" % ("stream", "m2vdec", "peer", "peer", "ratio", "target"))
short = True
for name in rows:
    stream = os.path.join(work, name + ".m2v")
    cmds = commands(stream)
    order = ["m2vdec"] + peers
    times = {k: [] for k in order}
    for r in range(rounds):
        for k in order[r % len(order):] + order[:r % len(order)]:
            times[k].append(user_time(cmds[k]))
    ours = statistics.median(times["m2vdec"])
    for peer in peers:
        ratios = [a / b for a, b in zip(times["m2vdec"], times[peer]) if b > 0]
        ratio = statistics.median(ratios)
        ok = ratio <= target
        short = short and ok
        print("%-15s %8.3f  %-9s %8.3f  %6.2f  %6s%s" % (name, ours, peer, statistics.median(times[peer]), ratio,
                                                     "<= %.1f" % target, "" if ok else "  short"))
print("every ratio at or below its target" if short else "some ratios are short of their target")
PY
