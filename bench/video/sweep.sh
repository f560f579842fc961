#!/usr/bin/env bash
# Robustness sweep of the video road on streams made by other tools: a table
# of MPEG-1 and MPEG-2 encodings by ffmpeg and by mpeg2enc (sizes, rates,
# GOPs, interlace, pulldown, quantiser, matrix and scan options), bare
# elementary streams and program streams (ffmpeg's and mplex's), plus cut,
# corrupted and concatenated versions. Each stream is decoded by ffmpeg (the
# reference), by mpeg2dec and by the engine (m2vdec on the plain, MMX and
# SSE paths, SSE also without AVX2; dvdgraph in YV12 on both input roads and
# in its default format for program streams), and one row per stream is
# printed:
#
#   case  ref  m2vdec plain/mmx/sse/sse128 (status, pictures, mean luma PSNR vs ffmpeg)
#         mpeg2dec  dvdgraph yv12 (status, pictures, PSNR, worst time error)
#         the same with one sample per call (rcv: status, pictures, PSNR)
#         dvdgraph default (status, pictures, luma PSNR after its RGB round trip)
#
# PSNR is "=" when the pictures are identical. "!" marks a row to look at:
# a picture count that differs from ffmpeg's on valid input, a mean PSNR
# below 50 dB, a crash or hang (status 124 or above 128) or, on cut and
# corrupted input, any crash or hang.
#
#   bench/video/sweep.sh [--build DIR] [--jobs N] [--keep DIR] [REGEX]
#
# --keep DIR works there and leaves the streams and logs behind (the decoded
# pictures go after each row: a whole run makes about 17 GB of them);
# streams already made there are used again.
#
# REGEX picks cases by name. Needs ffmpeg, ffprobe, mpeg2enc and mplex
# (mjpegtools), python3, and mpeg2dec for its column; registers the filters
# in a registry file of its own. Four jobs take about a minute.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=build JOBS="${JOBS:-4}" KEEP="" PICK="."
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD="$2"; shift 2 ;;
    --jobs) JOBS="$2"; shift 2 ;;
    --keep) KEEP="$2"; shift 2 ;;
    *) PICK="$1"; shift ;;
  esac
done
BIN="$ROOT/$BUILD/bin"
for t in m2vdec dvdgraph regsvr y4mcmp libOVVideo.so libOVAudio.so; do
  [ -e "$BIN/$t" ] || { echo "sweep: $BIN/$t is missing; build first" >&2; exit 1; }
done
WORK=${KEEP:-$(mktemp -d)}
mkdir -p "$WORK"
[ -n "$KEEP" ] || trap 'rm -rf "$WORK"' EXIT
export OV_REGISTRY="$WORK/registry"
"$BIN/regsvr" "$BIN/libOVVideo.so" >/dev/null && "$BIN/regsvr" "$BIN/libOVAudio.so" >/dev/null || exit 1
SSE=sse
# Beside --cpu sse (with AVX2 where the processor has it), the same without.
[[ $("$BIN/m2vdec" 2>&1) == *--noavx2* ]] && SSE="sse sse128"
MPEG2DEC=$(command -v mpeg2dec || true)
"$BIN/m2vdec" --cpu sse /dev/null /dev/null 2>/dev/null; [ $? -eq 2 ] && SSE=""

# name | container | size | rate | pictures | encoder options | extra
# container: m1v, m2v (elementary), mpeg (MPEG-1 system stream), vob, dvd,
# mplexN (mplex -f N). Encoder options that begin with mpeg2enc make the
# stream with that encoder instead of ffmpeg's.
# extra (space separated): audio (add an audio stream), src=FILTER (another
# lavfi source), cut=FRACTION (end cut there, mid-picture), head=BYTES (the
# first bytes dropped: starts inside a picture), junk=BYTES (random bytes
# before the stream), flip=N (N random bit flips after the first 2 KiB),
# cat=CASE (the stream of CASE appended), end (a sequence end code between).
# Cases with cut/head/junk/flip only check that nothing crashes or hangs.
# known: a row that differs for a reason told beside it; it is marked "~".
CASES=$(cat <<'EOF'
m2_ntsc_ilace      |m2v |720x480  |30000/1001|45 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct|
m2_pal_ilace_bff   |m2v |720x576  |25        |40 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags +ilme+ildct -top 0|
m2_pal_ilace_tff   |m2v |720x576  |25        |40 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags +ilme+ildct -top 1|
m2_704x480         |m2v |704x480  |30000/1001|30 |-c:v mpeg2video -b:v 5M -g 15 -bf 2|
m2_352x240         |m2v |352x240  |30000/1001|40 |-c:v mpeg2video -b:v 2M -g 15 -bf 2|
m2_352x288         |m2v |352x288  |25        |40 |-c:v mpeg2video -b:v 2M -g 12 -bf 3|
m2_352x576_ilace   |m2v |352x576  |25        |30 |-c:v mpeg2video -b:v 3M -g 12 -bf 2 -flags +ilme+ildct|
m2_480x480         |m2v |480x480  |30000/1001|30 |-c:v mpeg2video -b:v 3M -g 15 -bf 2|
m2_odd_mb_368x208  |m2v |368x208  |24        |30 |-c:v mpeg2video -b:v 1M -g 10 -bf 1|
m2_odd_size_ilace  |m2v |354x202  |25        |30 |-c:v mpeg2video -b:v 1M -g 10 -bf 2 -flags +ilme+ildct|
m2_16x16           |m2v |16x16    |25        |20 |-c:v mpeg2video -g 6 -bf 2|
m2_48x32           |m2v |48x32    |25        |20 |-c:v mpeg2video -g 6 -bf 2|
m2_48x32_ilace     |m2v |48x32    |25        |20 |-c:v mpeg2video -g 6 -bf 2 -flags +ilme+ildct|
m2_1080_hl         |m2v |1920x1080|30000/1001|12 |-c:v mpeg2video -b:v 20M -g 12 -bf 2 -flags +ilme+ildct|
m2_1080p_24        |m2v |1920x1080|24000/1001|10 |-c:v mpeg2video -b:v 15M -g 12 -bf 2|
m2_720p_5994       |m2v |1280x720 |60000/1001|20 |-c:v mpeg2video -b:v 12M -g 12 -bf 2|
m2_rate_24         |m2v |352x240  |24        |20 |-c:v mpeg2video -g 12 -bf 2|
m2_rate_30         |m2v |352x240  |30        |20 |-c:v mpeg2video -g 12 -bf 2|
m2_rate_50         |m2v |352x288  |50        |20 |-c:v mpeg2video -g 12 -bf 2|
m2_rate_5994_ilace |m2v |720x480  |60000/1001|20 |-c:v mpeg2video -b:v 8M -g 12 -bf 2 -flags +ilme+ildct|
m2_aspect_169      |m2v |720x480  |30000/1001|15 |-c:v mpeg2video -aspect 16:9 -b:v 6M -g 15 -bf 2|
m2_aspect_43       |m2v |720x480  |30000/1001|15 |-c:v mpeg2video -aspect 4:3 -b:v 6M -g 15 -bf 2|
m2_intra_only      |m2v |352x288  |25        |15 |-c:v mpeg2video -g 1 -b:v 8M|
m2_ip_only         |m2v |352x288  |25        |30 |-c:v mpeg2video -g 30 -bf 0|
m2_b1              |m2v |352x288  |25        |30 |-c:v mpeg2video -g 12 -bf 1|
m2_b3_open         |m2v |352x288  |25        |40 |-c:v mpeg2video -g 12 -bf 3|
m2_cgop            |m2v |352x288  |25        |40 |-c:v mpeg2video -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000|
m2_scene_off       |m2v |352x288  |25        |40 |-c:v mpeg2video -g 100 -bf 2 -sc_threshold 1000000000|
m2_scene_cuts      |m2v |352x288  |25        |40 |-c:v mpeg2video -g 100 -bf 2 -sc_threshold -30|src=testsrc=size=352x288:rate=25
m2_ilace_altscan   |m2v |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct -alternate_scan 1|
m2_intra_vlc       |m2v |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -intra_vlc 1|
m2_nonlinear_q     |m2v |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 2M -g 15 -bf 2 -non_linear_quant 1 -qmax 28|
m2_q1              |m2v |352x288  |25        |15 |-c:v mpeg2video -qscale:v 1 -g 6 -bf 2|
m2_q2_dc10         |m2v |352x288  |25        |15 |-c:v mpeg2video -qscale:v 2 -g 6 -bf 2 -dc 10|
m2_dc11_ilace      |m2v |720x480  |30000/1001|15 |-c:v mpeg2video -b:v 15M -g 6 -bf 2 -dc 11 -flags +ilme+ildct|
m2_dc9             |m2v |352x288  |25        |15 |-c:v mpeg2video -b:v 4M -g 6 -bf 2 -dc 9|
m2_q1_nlq_dc11     |m2v |352x288  |25        |10 |-c:v mpeg2video -qscale:v 1 -non_linear_quant 1 -qmax 28 -dc 11 -g 5 -bf 1|
m2_lowrate         |m2v |720x480  |30000/1001|40 |-c:v mpeg2video -b:v 300k -minrate 300k -maxrate 300k -bufsize 1M -g 15 -bf 2|
m2_lowrate_noise   |m2v |352x288  |25        |30 |-c:v mpeg2video -b:v 100k -g 12 -bf 2|src=cellauto=s=352x288:rate=25
m2_highrate_noise  |m2v |720x480  |30000/1001|15 |-c:v mpeg2video -b:v 25M -maxrate 25M -bufsize 9M -g 15 -bf 2|src=cellauto=s=720x480:rate=30000/1001
m2_mpv_qp_rd       |m2v |352x288  |25        |20 |-c:v mpeg2video -mpv_flags +qp_rd+cbp_rd -mbd 2 -trellis 1 -g 12 -bf 2|
m2_mpv_strict_gop  |m2v |352x288  |25        |30 |-c:v mpeg2video -mpv_flags +strict_gop -g 12 -bf 2|
m2_seq_every_gop   |m2v |352x288  |25        |40 |-c:v mpeg2video -g 10 -bf 2 -seq_disp_ext 1|
m2_timecode        |m2v |352x288  |25        |20 |-c:v mpeg2video -g 10 -bf 2 -timecode 10:00:00:00|
m2_a53cc           |m2v |352x240  |30000/1001|20 |-c:v mpeg2video -g 10 -bf 2 -a53cc 1|
m2_pulldown_tc     |m2v |720x480  |24000/1001|24 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -vf telecine -flags +ilme+ildct|
m2_gray_fields     |m2v |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct -field_order bb|src=testsrc=size=720x480:rate=30000/1001
m2_mpeg2_low       |m2v |352x288  |25        |20 |-c:v mpeg2video -profile:v 5 -level:v 10 -g 12 -bf 0|
m2_422_refused     |m2v |352x288  |25        |5  |-c:v mpeg2video -pix_fmt yuv422p -g 4|known
# (4:2:2 is refused with a message and status 1.)
m2_rtp_slices      |m2v |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -ps 400|
m2_slices_threads  |m2v |720x576  |25        |20 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -slices 9 -threads 4|
m2_inter_matrix    |m2v |352x288  |25        |20 |-c:v mpeg2video -g 12 -bf 2 -inter_matrix 16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,38,40,42,44|
m2_bf7             |m2v |352x288  |25        |40 |-c:v mpeg2video -g 24 -bf 7|
m2_b_strategy2     |m2v |352x288  |25        |40 |-c:v mpeg2video -g 24 -bf 4 -b_strategy 2|
m2_scan_offset     |m2v |480x576  |25        |20 |-c:v mpeg2video -g 12 -bf 2 -scan_offset 1|
m2_drop_timecode   |m2v |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -drop_frame_timecode 1 -gop_timecode 01:00:00;02|
m2_elim_mv0        |m2v |352x288  |25        |20 |-c:v mpeg2video -g 12 -bf 2 -luma_elim_threshold -4 -chroma_elim_threshold 4 -mpv_flags +skip_rd+mv0+naq -mbd 2|
m2_me_zero         |m2v |352x288  |25        |30 |-c:v mpeg2video -g 12 -bf 2 -motion_est zero|
m2_fast_motion     |m2v |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 8M -g 15 -bf 2 -me_range 128|src=testsrc2=size=720x480:rate=30000/1001,scroll=h=0.07:v=0.05
m2_fast_ilace      |m2v |720x576  |25        |20 |-c:v mpeg2video -b:v 8M -g 12 -bf 2 -me_range 128 -flags +ilme+ildct|src=testsrc2=size=720x576:rate=25,scroll=h=-0.06:v=0.04
m2_fast_1080       |m2v |1920x1080|25        |8  |-c:v mpeg2video -b:v 20M -g 8 -bf 2 -me_range 256|src=testsrc2=size=1920x1080:rate=25,scroll=h=0.08:v=-0.06
m1_fast_motion     |m1v |352x288  |25        |20 |-c:v mpeg1video -g 12 -bf 2 -me_range 64|src=testsrc2=size=352x288:rate=25,scroll=h=0.1:v=0.08
m1_rtp_slices      |m1v |352x288  |25        |20 |-c:v mpeg1video -g 12 -bf 2 -ps 200|
m1_inter_matrix    |m1v |352x288  |25        |20 |-c:v mpeg1video -g 12 -bf 2 -inter_matrix 16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,38,40,42,44|
m1_sif_ntsc        |m1v |352x240  |30000/1001|40 |-c:v mpeg1video -b:v 1150k -g 15 -bf 2|
m1_sif_pal         |m1v |352x288  |25        |40 |-c:v mpeg1video -b:v 1150k -g 12 -bf 2|
m1_720x576         |m1v |720x576  |25        |20 |-c:v mpeg1video -b:v 5M -g 12 -bf 2|
m1_16x16           |m1v |16x16    |25        |20 |-c:v mpeg1video -g 6 -bf 2|
m1_48x32_b3        |m1v |48x32    |25        |20 |-c:v mpeg1video -g 9 -bf 3|
m1_odd_size        |m1v |354x202  |24        |20 |-c:v mpeg1video -g 9 -bf 2|
m1_q1              |m1v |352x288  |25        |15 |-c:v mpeg1video -qscale:v 1 -g 6 -bf 2|
m1_lowrate         |m1v |352x240  |30000/1001|30 |-c:v mpeg1video -b:v 150k -g 15 -bf 2|
m1_intra_only      |m1v |352x288  |25        |15 |-c:v mpeg1video -g 1|
m1_ip              |m1v |352x288  |25        |30 |-c:v mpeg1video -g 30 -bf 0|
m1_rate_50         |m1v |352x288  |50        |20 |-c:v mpeg1video -g 12 -bf 2|
m1_rate_5994       |m1v |352x240  |60000/1001|20 |-c:v mpeg1video -g 12 -bf 2|
m1_vcd_mpeg        |mpeg|352x240  |30000/1001|40 |-c:v mpeg1video -b:v 1150k -g 18 -bf 2|audio
m1_mpeg_pal        |mpeg|352x288  |25        |40 |-c:v mpeg1video -b:v 1150k -g 15 -bf 2|audio
m1_mpeg_novideo_a  |mpeg|352x288  |25        |25 |-c:v mpeg1video -g 12 -bf 2|
m2_in_mpeg1_sys    |mpeg|352x288  |25        |25 |-c:v mpeg2video -g 12 -bf 2|
dvd_ntsc           |dvd |720x480  |30000/1001|45 |-c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -bf 2 -flags +ilme+ildct|audio
dvd_pal            |dvd |720x576  |25        |40 |-c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 12 -bf 2 -flags +ilme+ildct|audio
dvd_pal_bff        |dvd |720x576  |25        |40 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags +ilme+ildct -top 0|audio
dvd_169            |dvd |720x480  |30000/1001|30 |-c:v mpeg2video -aspect 16:9 -b:v 6M -g 15 -bf 2|audio
dvd_704            |dvd |704x480  |30000/1001|30 |-c:v mpeg2video -b:v 5M -g 15 -bf 2|audio
dvd_352x480        |dvd |352x480  |30000/1001|30 |-c:v mpeg2video -b:v 3M -g 15 -bf 2 -flags +ilme+ildct|audio
dvd_352x240        |dvd |352x240  |30000/1001|30 |-c:v mpeg2video -b:v 2M -g 15 -bf 2|audio
dvd_24p            |dvd |720x480  |24000/1001|30 |-c:v mpeg2video -b:v 6M -g 12 -bf 2|audio
dvd_cgop           |dvd |720x480  |30000/1001|45 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +cgop -sc_threshold 1000000000|audio
dvd_ip             |dvd |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 0|
dvd_b3             |dvd |720x480  |30000/1001|40 |-c:v mpeg2video -b:v 6M -g 15 -bf 3|
dvd_lowrate        |dvd |720x480  |30000/1001|45 |-c:v mpeg2video -b:v 500k -g 15 -bf 2|audio
dvd_pulldown_tc    |dvd |720x480  |24000/1001|24 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -vf telecine -flags +ilme+ildct|audio
dvd_rate_24        |dvd |720x480  |24        |60 |-c:v mpeg2video -b:v 6M -g 12 -bf 2|audio
dvd_rate_30        |dvd |720x480  |30        |60 |-c:v mpeg2video -b:v 6M -g 15 -bf 2|audio
dvd_rate_50        |dvd |720x576  |50        |80 |-c:v mpeg2video -b:v 8M -g 24 -bf 2|audio
dvd_rate_5994      |dvd |720x480  |60000/1001|80 |-c:v mpeg2video -b:v 8M -g 30 -bf 2|audio
dvd_rate_60        |dvd |1280x720 |60        |80 |-c:v mpeg2video -b:v 10M -g 30 -bf 2|audio
dvd_rate_15        |dvd |352x240  |15        |40 |-c:v mpeg2video -g 15 -bf 2|audio
dvd_rate_12        |dvd |352x240  |12        |40 |-c:v mpeg2video -g 12 -bf 2|audio
dvd_low_delay      |dvd |720x480  |30000/1001|45 |-c:v mpeg2video -b:v 6M -g 15 -bf 0 -flags +low_delay|audio
mpeg_rate_50       |mpeg|352x288  |50        |80 |-c:v mpeg1video -b:v 1500k -g 24 -bf 2|audio
mpeg_rate_23976    |mpeg|352x240  |24000/1001|60 |-c:v mpeg1video -b:v 1150k -g 12 -bf 2|audio
mpeg_rate_5994     |mpeg|352x240  |60000/1001|80 |-c:v mpeg1video -b:v 1500k -g 30 -bf 2|audio
dvd_1080           |dvd |1920x1080|30000/1001|10 |-c:v mpeg2video -b:v 15M -g 12 -bf 2 -flags +ilme+ildct|
vob_ntsc           |vob |720x480  |30000/1001|45 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct|audio
vob_pal_mp2        |vob |720x576  |25        |40 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -c:a mp2|audio
vob_mpeg1          |vob |352x288  |25        |40 |-c:v mpeg1video -b:v 1150k -g 12 -bf 2|
cat_sizes_m2v      |m2v |352x288  |25        |20 |-c:v mpeg2video -g 10 -bf 2|cat=m2_352x240
cat_same_m2v       |m2v |352x288  |25        |20 |-c:v mpeg2video -g 10 -bf 2|cat=m2_b1
cat_same_end_m2v   |m2v |352x288  |25        |20 |-c:v mpeg2video -g 10 -bf 2|cat=m2_b1 end
cat_m1_m2          |m1v |352x288  |25        |20 |-c:v mpeg1video -g 10 -bf 2|cat=m2_b1
cat_m2_m1          |m2v |352x288  |25        |20 |-c:v mpeg2video -g 10 -bf 2|cat=m1_sif_pal
cat_ilace_prog     |m2v |720x576  |25        |20 |-c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags +ilme+ildct|cat=m2_pal_ilace_bff end
cat_pal_ntsc       |m2v |720x576  |25        |20 |-c:v mpeg2video -b:v 6M -g 12 -bf 2|cat=m2_ntsc_ilace
cat_dvd_sizes      |dvd |720x480  |30000/1001|20 |-c:v mpeg2video -b:v 6M -g 15 -bf 2|cat=dvd_352x240
junk_m2v           |m2v |352x288  |25        |30 |-c:v mpeg2video -g 12 -bf 2|junk=3000
head_m2v           |m2v |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct|head=30001
head_m1v           |m1v |352x288  |25        |30 |-c:v mpeg1video -g 12 -bf 2|head=7001
head_dvd           |dvd |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 2|head=20480 audio
enc_dvd_ilace      |m2v |720x480  |30000/1001|30 |mpeg2enc -f 8 -n n -I 1|
enc_dvd_pal        |m2v |720x576  |25        |30 |mpeg2enc -f 8 -n p -I 1 -z b|
enc_dvd_prog       |m2v |720x480  |30000/1001|30 |mpeg2enc -f 8 -n n -I 0|
enc_pulldown       |m2v |720x480  |24000/1001|30 |mpeg2enc -f 8 -n n -I 0 -p|
enc_pulldown_bff   |m2v |720x480  |24000/1001|30 |mpeg2enc -f 8 -n n -I 0 -p -z b|
enc_dualprime      |m2v |720x480  |30000/1001|20 |mpeg2enc -f 8 -n n -I 1 -R 0 --dualprime-mpeg2|
enc_kvcd           |m2v |720x480  |30000/1001|20 |mpeg2enc -f 8 -n n -K kvcd|
enc_tmpgenc        |m2v |720x480  |30000/1001|20 |mpeg2enc -f 8 -n n -K tmpgenc|
enc_hires          |m2v |720x480  |30000/1001|20 |mpeg2enc -f 8 -n n -K hi-res -D 10|
enc_dc10i          |m2v |720x480  |30000/1001|15 |mpeg2enc -f 3 -b 9000 -D 10 -I 1|
enc_q1             |m2v |352x288  |25        |15 |mpeg2enc -f 3 -b 15000 -V 500 -q 1|
enc_closed_seq     |m2v |720x480  |30000/1001|40 |mpeg2enc -f 8 -n n -c -s -g 6 -G 18|
enc_r0             |m2v |720x480  |30000/1001|30 |mpeg2enc -f 8 -n n -R 0|
enc_r1             |m2v |720x480  |30000/1001|30 |mpeg2enc -f 8 -n n -R 1|
enc_lowrate        |m2v |720x480  |30000/1001|40 |mpeg2enc -f 8 -n n -b 800 -E -20 -N 1.5|
enc_aspect_221     |m2v |720x480  |30000/1001|15 |mpeg2enc -f 3 -b 5000 -a 4|
enc_1080i          |m2v |1920x1080|30000/1001|10 |mpeg2enc -f 3 -b 18000 -V 1000 -I 1 --no-constraints|
enc_720p           |m2v |1280x720 |60000/1001|15 |mpeg2enc -f 12|
enc_svcd           |m2v |480x480  |30000/1001|30 |mpeg2enc -f 4 -n n -a 2 -I 1|
enc_vcd            |m1v |352x240  |30000/1001|30 |mpeg2enc -f 1 -n n|
enc_mpeg1_small    |m1v |64x48    |25        |20 |mpeg2enc -f 0 -b 500|
enc_mpeg1_q        |m1v |352x288  |25        |20 |mpeg2enc -f 0 -I 0 -b 3000 -V 200 -q 2 -K hi-res|
mplex_dvd_nav      |mplex8|720x480|30000/1001|45 |mpeg2enc -f 8 -n n -I 1|audio
mplex_dvd          |mplex9|720x576|25        |40 |mpeg2enc -f 8 -n p|audio
mplex_dvd_pulldown |mplex8|720x480|24000/1001|240|mpeg2enc -f 8 -n n -p|audio known
# (3:2 pulldown: until the frame-rate votes settle on film, two GOPs in,
# pictures without a stamp of their own follow at 29.97 Hz.)
mplex_vcd          |mplex1|352x240|30000/1001|45 |mpeg2enc -f 1 -n n|audio
mplex_vcd_pal      |mplex1|352x288|25        |40 |mpeg2enc -f 1 -n p|audio
mplex_svcd         |mplex4|480x576|25        |40 |mpeg2enc -f 4 -n p -a 2|audio known
# (2324-byte packs: dvdgraph reads DVD packs of 2048 bytes and says so.)
mplex_mpeg2_gen    |mplex3|720x480|30000/1001|30 |mpeg2enc -f 3 -b 6000|audio
mplex_720p_5994    |mplex3|1280x720|60000/1001|90|mpeg2enc -f 12|audio
mplex_pal_50       |mplex3|720x576|50        |90 |mpeg2enc -f 3 -b 8000 -V 500 --no-constraints|audio
mplex_vcd_2398     |mplex1|352x240|24000/1001|60 |mpeg2enc -f 1 -n n -F 1|audio
mplex_mpeg1_gen    |mplex0|352x288|25        |30 |mpeg2enc -f 0 -b 1500|audio
cut_m2v            |m2v |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct|cut=0.53
cut_m1v            |m1v |352x288  |25        |30 |-c:v mpeg1video -g 12 -bf 2|cut=0.61
cut_dvd            |dvd |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 2|cut=0.57 audio
cut_dvd_pack       |dvd |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 2|cut=0.50
cut_mpeg           |mpeg|352x288  |25        |30 |-c:v mpeg1video -g 12 -bf 2|cut=0.55 audio
flip_m2v_a         |m2v |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct|flip=20
flip_m2v_b         |m2v |352x288  |25        |30 |-c:v mpeg2video -g 12 -bf 3 -intra_vlc 1 -alternate_scan 1|flip=200
flip_m2v_c         |m2v |1920x1080|30000/1001|6  |-c:v mpeg2video -b:v 15M -g 6 -bf 2 -flags +ilme+ildct|flip=50
flip_m1v_a         |m1v |352x288  |25        |30 |-c:v mpeg1video -g 12 -bf 2|flip=30
flip_m1v_b         |m1v |48x32    |25        |30 |-c:v mpeg1video -g 12 -bf 2|flip=100
flip_dvd           |dvd |720x480  |30000/1001|30 |-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct|flip=100 audio
flip_mpeg          |mpeg|352x288  |25        |30 |-c:v mpeg1video -g 12 -bf 2|flip=100 audio
EOF
)

# The table line of a case.
case_line() {
  printf '%s\n' "$CASES" | awk -F'|' -v n="$1" '!/^#/ {g=$1; gsub(/ /,"",g)} !/^#/ && g==n'
}

# The value of KEY=VALUE among a case's extras ("1" for a bare KEY), or nothing.
extra_value() {
  local e
  for e in $1; do
    case "$e" in
      "$2") echo 1 ;;
      "$2"=*) echo "${e#*=}" ;;
    esac
  done
}

# Fills $WORK/CASE/stream.EXT for one table line; prints the file name.
make_stream() {
  local name="$1" cont="$2" size="$3" rate="$4" frames="$5" opts="$6" extra="$7"
  local dir="$WORK/$name" src audio fmt ext
  src=$(extra_value "$extra" src)
  src=${src:-testsrc2=size=$size:rate=$rate}
  audio=$(extra_value "$extra" audio)
  mkdir -p "$dir"
  case "$cont" in
    m1v) fmt=mpeg1video ext=m1v ;;
    m2v) fmt=mpeg2video ext=m2v ;;
    mpeg) fmt=mpeg ext=mpg ;;
    vob) fmt=vob ext=vob ;;
    dvd) fmt=dvd ext=vob ;;
    mplex*) ext=mpg ;;
  esac
  local out="$dir/source.$ext"
  exec 9>"$dir/.lock"
  flock 9
  if [ ! -s "$out" ] && [[ "$opts" == mpeg2enc* ]]; then
    # The other encoder (and multiplexer): pictures from ffmpeg as YUV4MPEG2,
    # marked top field first for interlaced encoding.
    local es="$dir/source.m2v" field=""
    [[ "$opts" == *"-I 1"* ]] && field="-vf setfield=tff"
    # shellcheck disable=SC2086
    ffmpeg -nostdin -y -loglevel error -f lavfi -i "$src" -frames:v "$frames" $field -pix_fmt yuv420p \
      -f yuv4mpegpipe - 2>"$dir/make.err" | ${opts/mpeg2enc/mpeg2enc -v 0} -o "$es" 2>>"$dir/make.err"
    if [[ "$cont" == mplex* ]]; then
      local streams=("$es") mux=${cont#mplex}
      if [ -n "$audio" ]; then
        local rate=48000 codec=mp2 aext=mp2
        [ "$mux" = 1 ] && rate=44100
        [ "$mux" = 8 ] || [ "$mux" = 9 ] && codec=ac3 aext=ac3
        ffmpeg -nostdin -y -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=$rate" -t 2 \
          -c:a $codec -b:a 224k "$dir/audio.$aext" 2>>"$dir/make.err"
        streams+=("$dir/audio.$aext")
      fi
      mplex -v 0 -f "$mux" -o "$out" "${streams[@]}" 2>>"$dir/make.err"
    else
      out="$es"
    fi
  elif [ ! -s "$out" ]; then
    local ain=() aopt=()
    if [ -n "$audio" ]; then
      ain=(-f lavfi -i "sine=frequency=440:sample_rate=48000")
      case "$cont" in
        mpeg) aopt=(-c:a mp2 -b:a 224k -ar 44100) ;;
        *) [[ "$opts" == *"-c:a"* ]] || aopt=(-c:a ac3 -b:a 192k) ;;
      esac
    fi
    # shellcheck disable=SC2086
    ffmpeg -nostdin -y -loglevel error -f lavfi -i "$src" ${ain[@]+"${ain[@]}"} -frames:v "$frames" \
      -pix_fmt yuv420p $opts ${aopt[@]+"${aopt[@]}"} ${audio:+-shortest} -f "$fmt" "$out" 2>"$dir/make.err" ||
      { [[ "$opts" == *yuv422p* ]] && ffmpeg -nostdin -y -loglevel error -f lavfi -i "$src" -frames:v "$frames" \
          $opts -f "$fmt" "$out" 2>"$dir/make.err"; }
  fi
  flock -u 9
  echo "$out"
}

# The stream of one case as its line in the table describes it.
stream_for() {
  local line
  line=$(case_line "$1")
  [ -n "$line" ] || { echo "sweep: no case $1" >&2; return 1; }
  IFS='|' read -r name cont size rate frames opts extra <<<"$line"
  name=${name// /} cont=${cont// /} size=${size// /} rate=${rate// /} frames=${frames// /}
  local base
  base=$(make_stream "$name" "$cont" "$size" "$rate" "$frames" "$opts" "$extra") || return 1
  local out="$WORK/$name/stream.${base##*.}" cat end
  cat=$(extra_value "$extra" cat) end=$(extra_value "$extra" end)
  cp "$base" "$out"
  if [ -n "$cat" ]; then
    local other oline
    oline=$(case_line "$cat")
    IFS='|' read -r oname ocont osize orate oframes oopts oextra <<<"$oline"
    other=$(make_stream "${oname// /}" "${ocont// /}" "${osize// /}" "${orate// /}" "${oframes// /}" "$oopts" "") ||
      return 1
    [ -n "$end" ] && printf '\0\0\1\267' >>"$out"
    cat "$other" >>"$out"
  fi
  for e in $extra; do
    case "$e" in
      head=*) tail -c +"$((${e#head=} + 1))" "$base" >"$out" ;;
      junk=*) { head -c "${e#junk=}" /dev/urandom; cat "$base"; } >"$out" ;;
      cut=*) head -c "$(python3 -c "import os,sys; print(int(os.path.getsize(sys.argv[1])*float(sys.argv[2])))" "$base" "${e#cut=}")" \
               "$base" >"$out" ;;
      flip=*)
        python3 - "$out" "${e#flip=}" "$name" <<'PY'
import random, sys
path, n, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = bytearray(open(path, "rb").read())
rnd = random.Random(seed)
for _ in range(n):
    i = rnd.randrange(2048, len(data))
    data[i] ^= 1 << rnd.randrange(8)
open(path, "wb").write(data)
PY
        ;;
    esac
  done
  echo "$out"
}

# mpeg2dec's PGM frames (luma, then each chroma row: Cb half, Cr half) as
# YUV4MPEG2 of the display size.
pgm_to_y4m() {
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import sys
src, dst, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(src, "rb").read()
out = open(dst, "wb")
out.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n" % (w, h))
pos, cw, ch = 0, (w + 1) // 2, (h + 1) // 2
while pos < len(data):
    fields = []
    while len(fields) < 4:
        while data[pos:pos + 1].isspace(): pos += 1
        end = pos
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[pos:end]); pos = end
    pos += 1
    cwid, total = int(fields[1]), int(fields[2])
    cht = total * 2 // 3
    frame = data[pos:pos + cwid * total]; pos += cwid * total
    if len(frame) < cwid * total or cwid < w or cht < h: break
    y = b"".join(frame[r * cwid:r * cwid + w] for r in range(h))
    base, half = cwid * cht, cwid // 2
    u = b"".join(frame[base + r * cwid:base + r * cwid + cw] for r in range(ch))
    v = b"".join(frame[base + r * cwid + half:base + r * cwid + half + cw] for r in range(ch))
    out.write(b"FRAME\n" + y + u + v)
PY
}

# "pictures psnr" of a decoded file against the reference ("-" when unreadable).
compare() {
  local r
  r=$("$BIN/y4mcmp" "$1" "$2" 2>/dev/null) || { echo "${r:-- -}" | awk '{print "- size"}'; return; }
  echo "$r" | awk '{p = ($5 == 99 && $6 == 99 && $7 == 99) ? "=" : sprintf("%.1f", $5); print $3, p}'
}

# Whether a run is to be looked at: a crash or hang (status 124 or above);
# on valid input ($damaged empty) also a failure, another picture count than
# EXPECTED or, with "psnr", a mean PSNR below 50 dB (or none).
#   suspect STATUS "PICTURES PSNR" EXPECTED [psnr]
suspect() {
  [ "$1" -ge 124 ] && return 0
  [ -n "$damaged" ] && return 1
  local pictures=${2% *} psnr=${2#* }
  [ "$1" != 0 ] || [ "$pictures" != "$3" ] && return 0
  [ -z "${4:-}" ] || [ "$psnr" = "=" ] && return 1
  [[ "$psnr" =~ ^[0-9]+ ]] || return 0
  (( ${psnr%%.*} < 50 ))
}

# Pictures in a YUV4MPEG2 file (0 when unreadable).
pictures() {
  "$BIN/y4mcmp" "$1" "$1" 2>/dev/null | awk '{print $2; n = 1} END {if (!n) print 0}'
}

# Worst difference in milliseconds between dvdgraph's picture start times and
# ffprobe's presentation times of the video stream (display order), both
# counted from the first pack's clock reference as dvdgraph counts them.
time_error() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
log, probe, stream = sys.argv[1:4]
h = open(stream, "rb").read(14)
if h[4] >> 6 == 1:  # MPEG-2 pack header
    scr = ((h[4] >> 3) & 7) << 30 | (h[4] & 3) << 28 | h[5] << 20 | (h[6] >> 3) << 15 | (h[6] & 3) << 13 | h[7] << 5 | h[8] >> 3
else:               # MPEG-1
    scr = ((h[4] >> 1) & 7) << 30 | h[5] << 22 | (h[6] >> 1) << 15 | h[7] << 7 | h[8] >> 1
ours = [int(l.split()[2]) / 1e7 for l in open(log) if l.startswith("video ")]
ref = [float(v) - scr / 90000 for v in (l.strip().strip(",") for l in open(probe)) if v and v != "N/A"]
if not ours or not ref:
    print("-")
else:
    n = min(len(ours), len(ref))
    print("%.1f" % (max(abs(a - b) for a, b in zip(ours[:n], ref[:n])) * 1000))
PY
}

run_case() {
  local line="$1"
  IFS='|' read -r name cont size rate frames opts extra <<<"$line"
  name=${name// /} cont=${cont// /}
  local dir="$WORK/$name" damaged="" row flag=""
  [[ "$extra" =~ (cut|head|junk|flip)= ]] && damaged=1
  local s
  s=$(stream_for "$name") || { echo "$name  (stream not made)"; return; }
  reference() {
    ffmpeg -nostdin -y -loglevel error -i "$1" -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p \
      -f yuv4mpegpipe "$2" 2>"$dir/ref.err"
  }
  local refn expect cat
  cat=$(extra_value "$extra" cat)
  if [ -n "$cat" ]; then
    # Each part decoded on its own: the reference is their pictures one
    # after the other; m2vdec writes only those of the first part's size.
    reference "$dir"/source.* "$dir/ref.y4m"
    reference "$WORK/$cat"/source.* "$dir/ref2.y4m"
    local n1 n2 csize
    n1=$(pictures "$dir/ref.y4m") n2=$(pictures "$dir/ref2.y4m")
    refn=$((n1 + n2)) expect=$n1
    csize=$(case_line "$cat" | awk -F'|' '{gsub(/ /,"",$3); print $3}')
    if [ "$csize" = "${size// /}" ]; then
      tail -n +2 "$dir/ref2.y4m" >>"$dir/ref.y4m"
      expect=$refn
    fi
  else
    reference "$s" "$dir/ref.y4m"
    refn=$(pictures "$dir/ref.y4m") expect=$refn
  fi
  row=$(printf '%-20s %4s %4s' "$name" "$cont" "$refn")
  # Elementary stream for m2vdec and mpeg2dec.
  local es="$s"
  if [[ "$cont" == mpeg || "$cont" == vob || "$cont" == dvd || "$cont" == mplex* ]]; then
    es="$dir/video.m2v"
    ffmpeg -nostdin -y -loglevel error -i "$s" -map 0:v:0 -c copy -f mpeg2video "$es" 2>/dev/null
  fi
  local cpu
  for cpu in plain mmx $SSE; do
    local args=(--cpu "$cpu")
    [ "$cpu" = sse128 ] && args=(--cpu sse --noavx2)
    timeout 120 "$BIN/m2vdec" "${args[@]}" "$es" "$dir/m2vdec_$cpu.y4m" 2>"$dir/m2vdec_$cpu.err"
    local rc=$? c
    c=$(compare "$dir/ref.y4m" "$dir/m2vdec_$cpu.y4m")
    row+=$(printf ' | %-3s %4s %5s' "$rc" $c)
    suspect "$rc" "$c" "$expect" psnr && flag="!"
  done
  # mpeg2dec, as a second opinion.
  if [ -n "$MPEG2DEC" ]; then
    local ws=${size%x*} hs=${size#*x}
    ws=${ws// /} hs=${hs// /}
    # (It shows the last pictures only at a sequence end code.)
    { cat "$es"; printf '\0\0\1\267'; } | timeout 120 mpeg2dec -o pgmpipe /dev/stdin >"$dir/mpeg2dec.pgm" 2>/dev/null
    pgm_to_y4m "$dir/mpeg2dec.pgm" "$dir/mpeg2dec.y4m" "$ws" "$hs" 2>/dev/null
    row+=$(printf ' | m2d %4s %5s' $(compare "$dir/ref.y4m" "$dir/mpeg2dec.y4m"))
  else
    row+=' | m2d    -     -'
  fi
  if [[ "$cont" == mpeg || "$cont" == vob || "$cont" == dvd || "$cont" == mplex* ]]; then
    timeout 120 "$BIN/dvdgraph" "$s" --video "$dir/dvd_yv12.y4m" --video-format yv12 --log "$dir/dvd.log" \
      >"$dir/dvd_yv12.err" 2>&1
    local rc=$? c terr
    c=$(compare "$dir/ref.y4m" "$dir/dvd_yv12.y4m")
    ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 "$s" \
      >"$dir/probe.txt" 2>/dev/null
    terr=$(time_error "$dir/dvd.log" "$dir/probe.txt" "$s")
    row+=$(printf ' | dvd %-3s %4s %5s %5sms' "$rc" $c "$terr")
    suspect "$rc" "$c" "$refn" psnr && flag="!"
    # (Concatenated streams start their clock again: ffprobe's times mean little.)
    [ -n "$damaged$cat" ] || { [[ "$terr" =~ ^[0-9]+\.[0-9]$ ]] && (( ${terr%.*} < 2 )); } || flag="!"
    # The single-sample road (Receive) beside the batch road above.
    timeout 120 "$BIN/dvdgraph" "$s" --batch 1 --video "$dir/dvd_single.y4m" --video-format yv12 \
      >"$dir/dvd_single.err" 2>&1
    rc=$?
    c=$(compare "$dir/ref.y4m" "$dir/dvd_single.y4m")
    row+=$(printf ' | rcv %-3s %4s %5s' "$rc" $c)
    suspect "$rc" "$c" "$refn" psnr && flag="!"
    timeout 120 "$BIN/dvdgraph" "$s" --video "$dir/dvd_default.y4m" >"$dir/dvd_default.err" 2>&1
    rc=$?
    c=$(compare "$dir/ref.y4m" "$dir/dvd_default.y4m")
    row+=$(printf ' | def %-3s %4s %5s' "$rc" $c)
    suspect "$rc" "$c" "$refn" && flag="!"
  fi
  [[ -n "$flag" && -n $(extra_value "$extra" known) ]] && flag="~"
  echo "${flag:- } $row"
  rm -f "$dir"/*.y4m "$dir"/*.pgm  # hundreds of megabytes a case
}

export -f case_line extra_value suspect pictures make_stream stream_for pgm_to_y4m compare time_error run_case
export CASES WORK BIN SSE KEEP MPEG2DEC
printf '  %-20s %4s %4s | m2vdec plain/mmx/sse/sse128: status pictures psnr | mpeg2dec | dvdgraph yv12: status pictures psnr time | --batch 1 | default\n' case kind ref
printf '%s\n' "$CASES" | awk -F'|' -v pick="$PICK" '!/^#/ {g=$1; gsub(/ /,"",g)} !/^#/ && g ~ pick' |
  while IFS= read -r line; do printf '%s\0' "$line"; done |
  xargs -0 -P "$JOBS" -I{} bash -c 'run_case "$1"' _ {}
