#!/usr/bin/env bash
# dvdgraph's memory and start against the length of its input: on 10, 60
# and 300 s DVD VOBs (720x480 MPEG-2 video at 29.97 frames/s + 448 kbit/s
# AC-3) to YV12 pictures and WAV sound, the maximum resident set (beside
# ffmpeg -threads 1 doing the same), the time to the first byte of the
# picture file with the VOB's pages dropped from the page cache first (and
# with them cached), and whether the longest VOB plays under ulimit -v 400000.
#   bench/host/dvdgraph_memory.sh [BUILD_DIR] [RUNS]
# The VOBs are made once into BUILD_DIR/bench-host. Each figure is the median
# of RUNS runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
RUNS="${2:-3}"
BIN="$BUILD/bin"
for p in dvdgraph regsvr libOVVideo.so libOVAudio.so; do
  [ -e "$BIN/$p" ] || { echo "build first (missing $BIN/$p): scripts/build" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed (scripts/install-deps)" >&2; exit 1; }
WORK="$BUILD/bench-host"
mkdir -p "$WORK"
for s in 10 60 300; do
  [ -s "$WORK/dvd_${s}s.vob" ] && continue
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$s" -target ntsc-dvd "$WORK/dvd_${s}s.vob"
done

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
export OV_REGISTRY="$SCRATCH/registry"
"$BIN/regsvr" "$BIN/libOVVideo.so" "$BIN/libOVAudio.so" >/dev/null

python3 - "$RUNS" "$BIN" "$WORK" "$SCRATCH" <<'PY'
import os, statistics, subprocess, sys, time
runs, bin_dir, work, scratch = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
med = statistics.median

def max_rss(cmd, preexec=None):
    """Maximum resident set of one run in MB, and its exit status."""
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(cmd, stdout=null, stderr=null, stdin=subprocess.DEVNULL, preexec_fn=preexec)
        _, status, usage = os.wait4(p.pid, 0)
    return usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)

def uncache(path):
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)

def first_byte(vob, cold):
    """Seconds from the start of dvdgraph to the first byte of its picture file (a FIFO)."""
    fifo = os.path.join(scratch, "pictures")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    if cold:
        uncache(vob)
    start = time.monotonic()
    p = subprocess.Popen([bin_dir + "/dvdgraph", vob, "--video-format", "yv12", "--video", fifo],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    with open(fifo, "rb") as f:
        f.read(1)
        elapsed = time.monotonic() - start
        while f.read(1 << 20):
            pass
    p.wait()
    return elapsed

def dvdgraph(vob):
    return [bin_dir + "/dvdgraph", vob, "--video-format", "yv12", "--video", os.devnull, "--audio", os.devnull]

def ffmpeg(vob):
    return ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", vob, "-map", "0:v", "-fps_mode", "passthrough",
            "-f", "yuv4mpegpipe", "-y", os.devnull, "-map", "0:a", "-f", "wav", "-y", os.devnull]

print("dvdgraph --video-format yv12 to y4m + wav on DVD VOBs of three lengths; medians of %d runs" % runs)
print("| VOB | size MB | dvdgraph max RSS MB | ffmpeg -threads 1 max RSS MB | first picture byte, cold cache s | warm s |")
print("|---|---|---|---|---|---|")
for s in (10, 60, 300):
    vob = os.path.join(work, "dvd_%ds.vob" % s)
    ours = med([max_rss(dvdgraph(vob))[0] for _ in range(runs)])
    theirs = med([max_rss(ffmpeg(vob))[0] for _ in range(runs)])
    cold = med([first_byte(vob, True) for _ in range(runs)])
    warm = med([first_byte(vob, False) for _ in range(runs)])
    print("| %d s | %.0f | %.1f | %.1f | %.3f | %.3f |" % (s, os.path.getsize(vob) / 1e6, ours, theirs, cold, warm))

import resource
def limit():
    resource.setrlimit(resource.RLIMIT_AS, (400000 * 1024, 400000 * 1024))
rss, status = max_rss(dvdgraph(os.path.join(work, "dvd_300s.vob")), limit)
print("\nthe 300 s VOB under ulimit -v 400000: exit status %d, max RSS %.1f MB" % (status, rss))
PY
