#!/usr/bin/env bash
# Speed and memory of the video engine (m2vdec) against the two peer
# decoders, on MPEG-2 and MPEG-1 streams made here by ffmpeg (one thread)
# from testsrc2 with temporal noise, and by mpeg2enc for a check that the
# ratios do not hold for one encoder only:
#   hd_20M, hd_40M      1920x1080 interlaced, 29.97 pictures/s, 20 and 40 Mbit/s, 10 s
#   720p_12M            1280x720 progressive, 59.94 pictures/s, 12 Mbit/s, 10 s
#   vcd_1150k           MPEG-1 352x240, 29.97 pictures/s, 1.15 Mbit/s (VCD), 60 s
#   dvd_noisy_8M        720x480 interlaced, 29.97 pictures/s, 8 Mbit/s, 20 s
#   mpeg2enc_dvd, mpeg2enc_1080i   the same sources through mpeg2enc (DVD 20 s, 1080i 5 s)
# GOPs of 15 with 2 B pictures (30 for 720p, 18 for the VCD). The peers are
# `mpeg2dec -o null` (decodes every picture, writes nothing) and
# `ffmpeg -threads 1 ... -f null -`. m2vdec writes its YUV4MPEG2 output to
# /dev/null (one gathered write per picture, which the kernel discards), so
# its user time is the decoding.
#
#   bench/video/decode_speed.sh [BUILD_DIR] [ROUNDS]
#
# Each round runs every program on a stream in turn (the order rotates from
# round to round), and ffmpeg once more on the stream's first picture alone:
# its start-up (reading its configuration, setting up its filters and codecs,
# about 0.06 s of user time) is taken off its time in the same round, so that
# the ratio compares decoding with decoding. A program's time is the user CPU
# time of its process. The ratio of a round is m2vdec's time over the
# peer's; the table shows the median times and the median of the paired
# ratios (below 1: m2vdec is faster). Every program runs on the same
# processor (the last one this script may use, or BENCH_CPU), so that no
# program of a round lands on a busier one than the others; other work on
# the machine then slows every program of a round alike, which the pairing
# cancels out. ROUNDS defaults to 9.
#
# The memory rows give the largest resident size of m2vdec and mpeg2dec on
# 10, 60 and 300 s of DVD video (the 20 s stream's first half, and copies of
# it one after the other).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
ROUNDS="${2:-9}"
M2VDEC="$BUILD/bin/m2vdec"
[ -x "$M2VDEC" ] || { echo "build first: scripts/build" >&2; exit 1; }
for tool in ffmpeg mpeg2dec; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "GNU time is not installed (Debian's package time)" >&2; exit 1; }
WORK="$BUILD/bench-video"
mkdir -p "$WORK"

NOISE="noise=alls=12:allf=t+u"
ILACE="-flags +ilme+ildct -top 1"
make_stream() {  # name size rate frames codec bitrate maxrate bufsize gop [options]
  local out="$WORK/$1.m2v"
  [ -s "$out" ] && return
  ffmpeg -nostdin -y -loglevel error -threads 1 -f lavfi -i "testsrc2=size=$2:rate=$3,$NOISE" -frames:v "$4" \
    -pix_fmt yuv420p -threads 1 -c:v "$5" -b:v "$6" -maxrate "$7" -bufsize "$8" -g "$9" -bf 2 ${10:-} \
    -f "${5%video}video" "$out.part"
  mv "$out.part" "$out"
}
make_stream hd_20M 1920x1080 30000/1001 300 mpeg2video 20M 25M 9781k 15 "$ILACE"
make_stream hd_40M 1920x1080 30000/1001 300 mpeg2video 40M 50M 9781k 15 "$ILACE"
make_stream 720p_12M 1280x720 60000/1001 600 mpeg2video 12M 16M 7340k 30
make_stream vcd_1150k 352x240 30000/1001 1800 mpeg1video 1150k 1150k 327k 18 "-minrate 1150k"
make_stream dvd_noisy_8M 720x480 30000/1001 600 mpeg2video 8M 9.8M 1835k 15 "$ILACE"

# mpeg2enc's streams, when mjpegtools is there.
make_mpeg2enc() {  # name size rate-code frames options
  local out="$WORK/$1.m2v"
  [ -s "$out" ] && return
  command -v mpeg2enc >/dev/null || return 0
  ffmpeg -nostdin -loglevel error -threads 1 -f lavfi -i "testsrc2=size=$2:rate=30000/1001,$NOISE" -frames:v "$4" \
    -pix_fmt yuv420p -field_order tt -f yuv4mpegpipe - | mpeg2enc -v 0 -F "$3" $5 -o "$out.part"
  mv "$out.part" "$out"
}
make_mpeg2enc mpeg2enc_dvd 720x480 4 600 "-f 8 -b 8000 -I 1"
make_mpeg2enc mpeg2enc_1080i 1920x1080 4 150 "-f 3 -a 3 -b 20000 -V 1000 -I 1 --no-constraints"

# One picture of each stream, for ffmpeg's start-up.
for f in "$WORK"/*.m2v; do
  case "$f" in *_first.m2v|*_[0-9]*s.m2v) continue ;; esac
  first="${f%.m2v}_first.m2v"
  [ -s "$first" ] || ffmpeg -nostdin -y -loglevel error -i "$f" -frames:v 1 -c copy -f mpeg2video "$first"
done

# 10, 60 and 300 s of DVD video.
DVD="$WORK/dvd_noisy_8M.m2v"
[ -s "$WORK/dvd_10s.m2v" ] || ffmpeg -nostdin -y -loglevel error -i "$DVD" -frames:v 300 -c copy -f mpeg2video "$WORK/dvd_10s.m2v"
[ -s "$WORK/dvd_60s.m2v" ] || for i in 1 2 3; do cat "$DVD"; done >"$WORK/dvd_60s.m2v"
[ -s "$WORK/dvd_300s.m2v" ] || for i in $(seq 15); do cat "$DVD"; done >"$WORK/dvd_300s.m2v"

python3 - "$ROUNDS" "$WORK" "$M2VDEC" <<'PY'
import os, statistics, subprocess, sys
rounds, work, m2vdec = int(sys.argv[1]), sys.argv[2], sys.argv[3]
cpu = int(os.environ.get("BENCH_CPU", max(os.sched_getaffinity(0))))
os.sched_setaffinity(0, {cpu})  # the programs inherit it

# (stream, what it is, target against mpeg2dec, target against ffmpeg)
rows = [
    ("hd_20M", "MPEG-2 1080i 20 Mbit/s", 0.75, 0.6),
    ("hd_40M", "MPEG-2 1080i 40 Mbit/s", 0.75, 0.6),
    ("720p_12M", "MPEG-2 720p 12 Mbit/s", 0.75, 0.6),
    ("vcd_1150k", "MPEG-1 352x240 1.15 Mbit/s", 0.75, 0.6),
    ("dvd_noisy_8M", "MPEG-2 720x480 noisy 8 Mbit/s", 0.75, 0.6),
    ("mpeg2enc_dvd", "mpeg2enc 720x480 8 Mbit/s", 0.75, 0.6),
    ("mpeg2enc_1080i", "mpeg2enc 1080i 20 Mbit/s", 0.75, 0.6),
]

def commands(stream):
    return {
        "m2vdec": [m2vdec, stream, "/dev/null"],
        "mpeg2dec": ["mpeg2dec", "-o", "null", stream],
        "ffmpeg": ["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", stream, "-f", "null", "-"],
    }

def run(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("failed: " + " ".join(cmd))
    return usage.ru_utime

print("user CPU seconds on processor %d, median of %d paired rounds; ratio = m2vdec / peer (below 1: m2vdec is faster);" % (cpu, rounds))
print("ffmpeg's times less its start-up on the stream's first picture (start column), in the same round")
print("%-30s %8s  %-9s %8s %6s  %6s  %7s" % ("stream", "m2vdec", "peer", "peer", "start", "ratio", "target"))
met = True
for name, what, target_mpeg2dec, target_ffmpeg in rows:
    stream = os.path.join(work, name + ".m2v")
    if not os.path.exists(stream):
        print("%-30s (not made: mpeg2enc is not installed)" % what)
        continue
    cmds = commands(stream)
    cmds["start"] = commands(os.path.join(work, name + "_first.m2v"))["ffmpeg"]
    order = list(cmds)
    times = {k: [] for k in order}
    for r in range(rounds):
        for k in order[r % len(order):] + order[:r % len(order)]:
            times[k].append(run(cmds[k]))
    ffmpeg = [max(t - s, 1e-6) for t, s in zip(times["ffmpeg"], times["start"])]
    ours = statistics.median(times["m2vdec"])
    for peer, peer_times, target, start in (("mpeg2dec", times["mpeg2dec"], target_mpeg2dec, None),
                                            ("ffmpeg", ffmpeg, target_ffmpeg, statistics.median(times["start"]))):
        ratio = statistics.median([a / b for a, b in zip(times["m2vdec"], peer_times)])
        ok = ratio <= target
        met = met and ok
        print("%-30s %8.3f  %-9s %8.3f %6s  %6.2f  <= %.2f%s" % (what if peer == "mpeg2dec" else "", ours, peer,
              statistics.median(peer_times), "" if start is None else "%.3f" % start, ratio, target,
              "" if ok else "  short"))

print()
print("max resident size, MB (DVD video, 720x480 8 Mbit/s); m2vdec's target: at most 16 MB, flat in the length")
print("%-8s %8s %9s" % ("length", "m2vdec", "mpeg2dec"))
# GNU time reports its child's own peak (the peak of a process forked from
# this script would include the script's own memory, copied at the fork).
def max_rss_mb(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(out.strip().splitlines()[-1]) / 1024

sizes = []
for length in ("10s", "60s", "300s"):
    stream = os.path.join(work, "dvd_%s.m2v" % length)
    ours = max_rss_mb(commands(stream)["m2vdec"])
    peer = max_rss_mb(commands(stream)["mpeg2dec"])
    sizes.append(ours)
    print("%-8s %8.1f %9.1f" % (length, ours, peer))
flat = max(sizes) <= 16 and max(sizes) - min(sizes) <= 1
met = met and flat
print("m2vdec's memory is flat and at most 16 MB" if flat else "m2vdec's memory is short of its target")
print("every ratio and size at or beyond its target" if met else "some rows are short of their target")
PY
