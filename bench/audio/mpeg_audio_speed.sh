#!/usr/bin/env bash
# Speed of the audio engines (BUILD_DIR/bin/audiodec) against the reference
# decoders, as ratios of whole-process user CPU time (ours / theirs, below 1
# means ours is faster):
#   - MPEG audio Layer II, 48 kHz stereo 384 kbit/s, against
#     `mpg123 -q -w out.wav in.mp2`: a music-like stream (tones over pink
#     noise, twolame) and a tone stream (ffmpeg's encoder);
#   - AC-3 (5.1 at 448 kbit/s and stereo at 192 kbit/s) against
#     `ffmpeg -threads 1 -i in.ac3 -ac 2 out.wav` (both write 16-bit stereo).
# Both sides write their WAV file into a scratch directory. The runs come in
# pairs, one of each side back to back (the order alternating), RUNS pairs
# per row; each row shows the median user time of each side and the median
# of the pairs' ratios, which a busy machine disturbs least. A program's
# start-up (ffmpeg's is about a tenth of a second of user time, a fifth of a
# five-minute stereo AC-3 decode) is no decoding: each side's median user
# time on the row's first frame alone, measured in the same run, is taken
# out of its times before the ratios.
#   bench/audio/mpeg_audio_speed.sh [BUILD_DIR] [MINUTES] [RUNS]
# BUILD_DIR defaults to build, MINUTES (the length of the streams) to 5, RUNS
# (the pairs per row) to 15. The streams are made once, in
# BUILD_DIR/bench/audio/. ROWS=PATTERN keeps the rows whose name holds it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
MINUTES="${2:-5}"
RUNS="${3:-15}"
AUDIODEC="$BUILD/bin/audiodec"
if [ -f "$BUILD/build.ninja" ]; then cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target audiodec >&2; fi
[ -x "$AUDIODEC" ] || { echo "build first: $AUDIODEC is missing" >&2; exit 1; }
for tool in mpg123 twolame ffmpeg; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps)" >&2; exit 1; }
done
DIR="$BUILD/bench/audio"
mkdir -p "$DIR"
SECONDS_LONG=$((MINUTES * 60))

MUSIC="$DIR/layer2_48k_384k_music_${MINUTES}min.mp2"
if [ ! -s "$MUSIC" ]; then
  # Two tones each over pink noise: every subband busy, as in music.
  ffmpeg -v error -nostdin -y \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=${SECONDS_LONG}" \
    -f lavfi -i "sine=frequency=2750:sample_rate=48000:duration=${SECONDS_LONG}" \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.3:duration=${SECONDS_LONG}" \
    -filter_complex "[0][2]amix=inputs=2[l];[1][2]amix=inputs=2[r];[l][r]amerge=inputs=2,volume=1.5" \
    -ac 2 -f s16le - | twolame --quiet -r -s 48000 -N 2 -m s -b 384 - "$MUSIC"
fi
TONES="$DIR/layer2_48k_384k_tones_${MINUTES}min.mp2"
if [ ! -s "$TONES" ]; then
  ffmpeg -v error -nostdin -y -f lavfi \
    -i "aevalsrc=exprs='0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3520*t)|0.4*sin(2*PI*(300+20*t)*t)':s=48000:d=${SECONDS_LONG}" \
    -c:a mp2 -b:a 384k -f mp2 "$TONES"
fi
AC3_51="$DIR/ac3_51_448k_${MINUTES}min.ac3"
if [ ! -s "$AC3_51" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i \
    "aevalsrc=exprs='0.5*sin(2*PI*440*t)|0.4*sin(2*PI*(200+30*t)*t)|0.3*sin(2*PI*660*t)*(1+sin(2*PI*0.5*t))|0.3*sin(2*PI*50*t)|0.2*(random(0)-0.5)*exp(-8*mod(t\,0.7))|0.3*sin(2*PI*3000*t)*lt(mod(t\,0.4)\,0.05)':s=48000:d=${SECONDS_LONG}:c=5.1" \
    -c:a ac3 -b:a 448k "$AC3_51"
fi
AC3_20="$DIR/ac3_stereo_192k_${MINUTES}min.ac3"
if [ ! -s "$AC3_20" ]; then
  ffmpeg -v error -nostdin -y -f lavfi \
    -i "aevalsrc=exprs='0.5*sin(2*PI*440*t)|0.4*sin(2*PI*(250+25*t)*t)':s=48000:d=${SECONDS_LONG}" \
    -c:a ac3 -b:a 192k "$AC3_20"
fi

python3 - "$RUNS" "$DIR" "$AUDIODEC" "${ROWS:-}" "$MUSIC" "$TONES" "$AC3_51" "$AC3_20" <<'PY'
import os, resource, statistics, subprocess, sys, tempfile
runs, work, audiodec, keep = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
music, tones, ac3_51, ac3_20 = sys.argv[5:9]
scratch = tempfile.mkdtemp(dir=work)
ours_wav, ref_wav = os.path.join(scratch, "ours.wav"), os.path.join(scratch, "ref.wav")

def user_time(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before

def mpg123(stream):
    return ["mpg123", "-q", "-w", ref_wav, stream]

def ffmpeg(stream):
    return ["ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i", stream, "-ac", "2", ref_wav]

def first_frame(stream):
    out = os.path.join(scratch, "first" + os.path.splitext(stream)[1])
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", stream, "-c", "copy", "-frames:a", "1", out],
                   check=True)
    return out

def paired(ours_cmd, ref_cmd):
    """Median user times of each side over RUNS back-to-back pairs, and the pairs' times."""
    user_time(ours_cmd)  # warm the caches once
    user_time(ref_cmd)
    pairs = []
    for i in range(runs):
        if i % 2:
            r, o = user_time(ref_cmd), user_time(ours_cmd)
        else:
            o, r = user_time(ours_cmd), user_time(ref_cmd)
        pairs.append((o, r))
    return pairs

rows = [
    ("Layer II 384k stereo, music-like", "mpg123 -q -w", music, mpg123),
    ("Layer II 384k stereo, tones", "mpg123 -q -w", tones, mpg123),
    ("AC-3 5.1 448k", "ffmpeg -threads 1", ac3_51, ffmpeg),
    ("AC-3 stereo 192k", "ffmpeg -threads 1", ac3_20, ffmpeg),
]
print("user CPU seconds, median of %d paired runs, start-up (the first frame alone) taken out;" % runs)
print("ratio = ours / peer (below 1: ours is faster)")
print("%-34s %-18s %8s %8s %9s %9s %7s" % ("stream", "peer", "ours", "peer", "ours s-u", "peer s-u", "ratio"))
for name, peer, stream, ref in rows:
    if keep and keep not in name:
        continue
    one = first_frame(stream)
    start = paired([audiodec, one, ours_wav], ref(one))
    ours0 = statistics.median(o for o, _ in start)
    ref0 = statistics.median(r for _, r in start)
    pairs = paired([audiodec, stream, ours_wav], ref(stream))
    ours_t = [o - ours0 for o, _ in pairs]
    ref_t = [r - ref0 for _, r in pairs]
    ratios = [o / r if r > 0 else float("inf") for o, r in zip(ours_t, ref_t)]
    print("%-34s %-18s %8.3f %8.3f %9.3f %9.3f %7.2f" % (name, peer, statistics.median(ours_t), statistics.median(ref_t),
                                                        ours0, ref0, statistics.median(ratios)))
    os.remove(one)
for f in (ours_wav, ref_wav):
    if os.path.exists(f):
        os.remove(f)
os.rmdir(scratch)
PY
