// m2vgen: writes a random MPEG-1/2 video elementary stream.
//
//   m2vgen OUT [--seed N] [--mpeg1] [--size WxH] [--interlaced] [--fields PERCENT]
//              [--frames N] [--gop N] [--b N] [--outside] [--extreme] [--stats]
//
// --interlaced makes an interlaced MPEG-2 sequence (field pictures, field and
// dual-prime prediction, field DCT); --fields sets the share of frames coded
// as field pairs (default 50). --outside lets vectors reach outside the
// reference picture; --extreme allows any coefficient level. --stats prints
// what the stream holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mpeg_generator.h"
#include "cli.h"

namespace {

const char kUsage[] =
    "usage: m2vgen OUT [--seed N] [--mpeg1] [--size WxH] [--interlaced] [--fields PERCENT]\n"
    "              [--frames N] [--gop N] [--b N] [--outside] [--extreme] [--stats]\n";

// The result becomes main's exit status, so a bad argument ends the run before anything is
// generated or an output file is opened.
int Usage() { return cli::UsageError("m2vgen", kUsage, ""); }

}  // namespace

int main(int argc, char **argv) {
  // Runs before any parsing: once the call reports the command line as answered, the program ends
  // with status 0 and writes no stream.
  if (cli::Answered(argc, argv, "m2vgen", kUsage, "Writes a random valid MPEG-1/2 video elementary stream.\n"))
    return 0;
  testtools::GeneratorOptions o;
  std::string out;
  bool stats = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options with a value match only when another argument follows. A trailing "--seed" therefore
    // falls through to the last branch, where its leading dash leads to the usage text.
    const bool value = i + 1 < argc;
    if (a == "--seed" && value) {
      // Base 0 lets the seed be written in decimal, hexadecimal or octal: 0x10 is 16 and 010 is 8.
      o.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (a == "--mpeg1") {
      o.mpeg2 = false;
    } else if (a == "--size" && value) {
      // Both numbers must be read: "720x576" converts two values, while "720" converts one and is
      // refused.
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) return Usage();
    } else if (a == "--interlaced") {
      o.interlaced = true;
    } else if (a == "--fields" && value) {
      // Compared with a draw from 0 to 99, so 0 or less gives no field pairs and 100 or more gives
      // only field pairs. It has an effect only together with --interlaced.
      o.field_percent = std::atoi(argv[++i]);
    } else if (a == "--frames" && value) {
      o.frames = std::atoi(argv[++i]);
    } else if (a == "--gop" && value) {
      o.gop = std::atoi(argv[++i]);
    } else if (a == "--b" && value) {
      o.b_frames = std::atoi(argv[++i]);
    } else if (a == "--outside") {
      o.vectors_outside = true;
    } else if (a == "--extreme") {
      o.extreme_coefficients = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (out.empty() && a[0] != '-') {
      // Only the first plain argument names the output; a second one finds out already set and
      // ends in the usage text.
      out = a;
    } else {
      return Usage();
    }
  }
  // Checked after the loop so that the order of options does not matter. 4095 is the largest size
  // that fits the sequence header's 12-bit fields. The generator takes remainders by gop and by
  // b_frames + 1, so a gop of 0 or a b_frames of -1 would divide by zero.
  if (out.empty() || o.width < 1 || o.height < 1 || o.width > 4095 || o.height > 4095 || o.frames < 1 || o.gop < 1 ||
      o.b_frames < 0)
    return Usage();
  testtools::GeneratorStats st;
  const std::vector<uint8_t> data = testtools::GenerateStream(o, &st);
  if (stats) {
    // The index is the picture type as coded in the stream: 1 for I, 2 for P, 3 for B.
    std::printf("pictures I %d P %d B %d, fields %d (bottom first pairs %d, I/P pairs %d)\n", st.pictures[1],
                st.pictures[2], st.pictures[3], st.field_pictures, st.bottom_first_pairs, st.ip_field_pairs);
    std::printf("macroblocks coded %d, skipped P %d B %d, no MC %d, bidirectional %d\n", st.coded_macroblocks,
                st.skipped_macroblocks[2], st.skipped_macroblocks[3], st.no_mc_macroblocks, st.bidirectional);
    std::printf("frame pictures: field %d frame %d dual prime %d; field pictures: field %d 16x8 %d dual prime %d\n",
                st.motion[0][1], st.motion[0][2], st.motion[0][3], st.motion[1][1], st.motion[1][2], st.motion[1][3]);
    std::printf("first-field references %d, concealment %d, field DCT %d, quantiser changes %d, matrices %d\n",
                st.first_field_references, st.concealment_vectors, st.field_dct, st.quantiser_changes,
                st.loaded_matrices);
    std::printf(
        "escapes: coefficients %d, increments %d, stuffing %d; pictures with intra VLC %d, alternate "
        "scan %d, non-linear scale %d, full pel %d; DC precision %d %d %d %d\n",
        st.coefficient_escapes, st.increment_escapes, st.stuffing, st.intra_vlc_pictures, st.alternate_scan_pictures,
        st.non_linear_pictures, st.full_pel_pictures, st.dc_precision[0], st.dc_precision[1], st.dc_precision[2],
        st.dc_precision[3]);
  }
  FILE *f = std::fopen(out.c_str(), "wb");
  // The write is tried only when the file opened; a short count is reported in the same way as a
  // failed open.
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::fprintf(stderr, "m2vgen: cannot write %s\n", out.c_str());
    return 1;
  }
  std::fclose(f);
  return 0;
}
