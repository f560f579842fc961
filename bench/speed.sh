#!/usr/bin/env bash
# Every speed ratio against the peers in one run:
#   - the filter road: dvdgraph (YV12 + WAV) against m2vdec + audiodec and
#     ffmpeg, and its memory and start on VOBs of 10, 60 and 300 s;
#   - MPEG-1/2 decoding (HD, 720p, VCD and DVD sizes) against mpeg2dec and
#     ffmpeg with one thread, and m2vdec's memory on 10, 60 and 300 s;
#   - MPEG audio Layer II against mpg123, AC-3 against ffmpeg;
#   - the run-length colour-key copy and the raw 50 % blend against SDL2.
# Each part prints its own table (below 1: this project is faster).
#   bench/speed.sh [BUILD_DIR]
# BUILD_DIR defaults to build-bench/, configured without the tests: programs
# built with tests count the paths they take (OV_PATH_TRACE) for the tests'
# sake, which costs the hot loops about 1 %, and the peers are measured as
# released, so this project is too. The programs are built first if needed;
# the streams are made once by ffmpeg and twolame into BUILD_DIR. A busy machine moves the times, not much the
# ratios: every part pairs its runs and takes medians.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-bench}"
if [ -f "$BUILD/build.ninja" ]; then
  cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" >&2
else
  scripts/build --dir "$BUILD" -DBUILD_TESTING=OFF >/dev/null
fi

echo "== dvdgraph road"
bench/host/dvdgraph_speed.sh "$BUILD"
bench/host/dvdgraph_memory.sh "$BUILD"
echo
echo "== MPEG-1/2 video decoding"
bench/video/decode_speed.sh "$BUILD"
echo
echo "== MPEG audio and AC-3"
bench/audio/mpeg_audio_speed.sh "$BUILD"
echo
echo "== sprite blits"
bench/blit/summarize.py "$BUILD/bin/blit_bench" --filter 'CopyRle|HalfRaw|^AlphaRle/|SDL_ColorKeyRle/|SDL_ColorKeyRleAlpha152|SDL_RawAlpha128'
