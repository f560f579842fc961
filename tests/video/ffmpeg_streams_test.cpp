// Streams made by the ffmpeg command line: the decoder must see the picture
// types, temporal references and header values that ffmpeg's own header
// tracer and ffprobe see.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "decode_harness.h"
#include "ffmpeg_oracle.h"
#include "scan_tables.h"

namespace {

// One encoder run and what it should yield. The fields are filled by position in kStreams, so
// their order matters.
struct StreamCase {
  // Serves as both the file name and the test name suffix, so it must be unique and hold only
  // letters, digits and underscores.
  const char *name;
  const char *args;  // encoder and options
  const char *size;
  // Also the number of pictures both references must report.
  int frames;
};

// An intra matrix in natural order, as the encoder's option takes it.
#define MATRIX                                                                              \
  "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,"  \
  "34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29," \
  "35,38,46,56,69,99"
// The same 64 numbers as MATRIX, row by row; change both together.
const int kMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
                         34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
                         35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 99};

// The 350x200 cases are not whole macroblocks: the decoder must report 350 as in the header, not
// the 352 that 22 macroblocks cover.
const StreamCase kStreams[] = {
    {"mpeg1_gop12_b2", "-c:v mpeg1video -g 12 -bf 2", "176x144", 30},
    {"mpeg1_odd_size_no_b", "-c:v mpeg1video -g 6 -bf 0", "350x200", 14},
    {"mpeg1_intra_matrix", "-c:v mpeg1video -g 5 -bf 1 -intra_matrix " MATRIX, "64x48", 12},
    {"mpeg2_gop9_b2", "-c:v mpeg2video -g 9 -bf 2", "176x144", 30},
    {"mpeg2_pal_size", "-c:v mpeg2video -g 6 -bf 2", "720x576", 10},
    {"mpeg2_odd_size", "-c:v mpeg2video -g 8 -bf 3", "350x200", 20},
    {"mpeg2_interlaced_top", "-c:v mpeg2video -g 6 -bf 2 -flags +ilme+ildct -top 1", "176x144", 14},
    {"mpeg2_interlaced_bottom", "-c:v mpeg2video -g 6 -bf 2 -flags +ilme+ildct -top 0", "176x144", 14},
    {"mpeg2_alternate_scan_intra_vlc", "-c:v mpeg2video -g 6 -alternate_scan 1 -intra_vlc 1", "176x144", 12},
    {"mpeg2_non_linear_quant", "-c:v mpeg2video -g 6 -non_linear_quant 1 -qmax 28", "176x144", 12},
    {"mpeg2_dc8", "-c:v mpeg2video -g 4 -dc 8", "96x64", 8},
    {"mpeg2_dc9", "-c:v mpeg2video -g 4 -dc 9", "96x64", 8},
    {"mpeg2_dc10", "-c:v mpeg2video -g 4 -dc 10", "96x64", 8},
    {"mpeg2_dc11", "-c:v mpeg2video -g 4 -dc 11", "96x64", 8},
    {"mpeg2_intra_matrix", "-c:v mpeg2video -g 5 -intra_matrix " MATRIX, "64x48", 10},
    {"mpeg2_aspect_16_9", "-c:v mpeg2video -g 6 -aspect 16:9", "176x144", 8},
    {"mpeg2_aspect_4_3", "-c:v mpeg2video -g 6 -aspect 4:3", "176x144", 8},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StreamCase.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

std::vector<BYTE> ReadFile(const std::string &path) {
  // A file that cannot be opened gives an empty vector, which shows up later as a wrong picture
  // count.
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// What the decoder saw for one picture.
struct Seen {
  TracedPicture values;  // in the tracer's field names
  // Letter of the coding type: 1 is I, 2 is P, 3 is B, 4 is D.
  char type;
};

// Feeds the stream in chunks as the filter does (whole-picture check on),
// then decodes what is left with the check off; one record per picture.
std::vector<Seen> DecodeAll(const std::vector<BYTE> &stream, std::vector<int> *statuses) {
  DecodeHarness h;
  h.decoder->SetWholePictureCheck(true);
  std::vector<Seen> seen;
  // Must run right after a step that returned DECODE_PICTURE: it reads the request and the global
  // decoder state, which later steps may overwrite.
  auto record = [&] {
    Seen s;
    s.type = " IPBD"[h.request.picture_coding_type & 7];
    auto &f = s.values.fields;
    f["temporal_reference"] = h.request.temporal_reference;
    f["picture_coding_type"] = h.request.picture_coding_type;
    f["horizontal_size"] = Sequence.horizontal_size;
    f["vertical_size"] = Sequence.vertical_size;
    f["aspect_ratio_information"] = Sequence.aspect_ratio_information;
    f["frame_rate_code"] = Sequence.frame_rate_code;
    // The test looks up every key recorded here in the trace, so a value goes in only if this kind
    // of stream codes it.
    if (Sequence.mpeg2) {
      f["progressive_sequence"] = Sequence.progressive_sequence;
      f["chroma_format"] = Sequence.chroma_format;
      f["picture_structure"] = Picture.picture_structure;
      f["top_field_first"] = Picture.top_field_first;
      f["progressive_frame"] = Picture.progressive_frame;
      f["intra_dc_precision"] = Picture.intra_dc_precision;
      f["frame_pred_frame_dct"] = Picture.frame_pred_frame_dct;
      f["q_scale_type"] = QuantPrimary.q_scale_type;
      f["intra_vlc_format"] = Picture.intra_vlc_format;
      f["alternate_scan"] = QuantPrimary.alternate_scan;
      f["f_code[0][0]"] = Picture.f_code[0][0];
      f["f_code[0][1]"] = Picture.f_code[0][1];
      f["f_code[1][0]"] = Picture.f_code[1][0];
      f["f_code[1][1]"] = Picture.f_code[1][1];
    } else if (h.request.picture_coding_type == 2 || h.request.picture_coding_type == 3) {
      f["forward_f_code"] = Picture.forward_f_code;
      if (h.request.picture_coding_type == 3) f["backward_f_code"] = Picture.backward_f_code;
    }
    // Matrices back in coded order.
    const int layout = CoefficientLayout();
    // ZigZagOrder turns the coded index into a natural one, and LayoutPosition turns that into the
    // place where the current path stores it. Coded index 2, for instance, is natural index 8, the
    // start of the second row.
    for (int i = 0; i < 64; i++) {
      s.values.matrices["intra_quantiser_matrix"].push_back(
          QuantPrimary.intra_matrix[LayoutPosition(layout, ZigZagOrder[i])]);
      s.values.matrices["non_intra_quantiser_matrix"].push_back(
          QuantPrimary.non_intra_matrix[LayoutPosition(layout, ZigZagOrder[i])]);
    }
    seen.push_back(s);
  };
  // Chunks ignore picture boundaries: one may end in the middle of a header or hold several small
  // pictures.
  const size_t chunk = 1500;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    h.Append(std::vector<BYTE>(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk)));
    // Drains every picture that is ready. Any other status ends the loop unrecorded, and the
    // unread bytes stay in the harness until the next chunk joins them.
    for (int s; (s = h.Step()) == DECODE_PICTURE;) {
      statuses->push_back(s);
      record();
    }
  }
  // No more data will come, so a last picture still held back by the check can now be decoded.
  h.decoder->SetWholePictureCheck(false);
  for (int s; (s = h.Step()) == DECODE_PICTURE;) {
    statuses->push_back(s);
    record();
  }
  return seen;
}

class FfmpegStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FfmpegStreams, PicturesMatchTheReference) {
  const StreamCase &c = GetParam();
  const std::string dir = OV_BINARY_DIR "/test-streams";
  const std::string path = dir + "/" + c.name + ".m2v";
  std::string out;
  // The raw mpeg1video output format is used for both codecs. On failure the test prints what the
  // command wrote.
  ASSERT_TRUE(RunCommand("mkdir -p '" + dir +
                             "' && ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=size=" +
                             std::string(c.size) + ":rate=25 -frames:v " + std::to_string(c.frames) + " " + c.args +
                             " " FFMPEG_SAME_BYTES " -f mpeg1video -y '" + path + "'",
                         &out))
      << out;
  // Both references are compared with the decoder index by index, so they must list pictures in
  // coded order, such as I P B B, not in display order, I B B P.
  const std::vector<TracedPicture> traced = TracePictures(path);
  const std::string probed = ProbePictureTypes(path);
  ASSERT_EQ(traced.size(), static_cast<size_t>(c.frames));
  ASSERT_EQ(probed.size(), static_cast<size_t>(c.frames));

  for (bool word : {true, false}) {
    SCOPED_TRACE(word ? "word path" : "byte path");
    // Set before DecodeAll creates its decoder, and restored at the end of each round, even when
    // an assertion returns early.
    PathScope path_scope(word);
    std::vector<int> statuses;
    const std::vector<Seen> seen = DecodeAll(ReadFile(path), &statuses);
    // Fatal on purpose: the loop below indexes traced by the positions of seen.
    ASSERT_EQ(seen.size(), traced.size());
    std::string types;
    for (const Seen &s : seen) types += s.type;
    EXPECT_EQ(types, probed);
    for (size_t i = 0; i < seen.size(); i++) {
      SCOPED_TRACE(testing::Message() << "picture " << i);
      const TracedPicture &t = traced[i];
      // Sizes with their extensions.
      const long width = t.Get("horizontal_size_value") | (t.Get("horizontal_size_extension", 0) << 12);
      // The extension holds the bits above the lower 12: an extension of 1 would add 4096. MPEG-1
      // has none, hence the default of 0.
      const long height = t.Get("vertical_size_value") | (t.Get("vertical_size_extension", 0) << 12);
      for (const auto &field : seen[i].values.fields) {
        SCOPED_TRACE(field.first);
        if (field.first == "horizontal_size")
          EXPECT_EQ(field.second, width);
        else if (field.first == "vertical_size")
          EXPECT_EQ(field.second, height);
        else
          EXPECT_EQ(field.second, t.Get(field.first));
      }
      // Loaded matrices as coded; otherwise the defaults.
      std::vector<int> default_intra, flat(64, 16);
      // Reordered to coded order, as the recorded matrices are. The flat matrix is 16 everywhere,
      // so its order makes no difference.
      for (int k = 0; k < 64; k++) default_intra.push_back(DefaultIntraMatrix[ZigZagOrder[k]]);
      auto expect = [&](const char *name, const std::vector<int> &fallback) {
        auto it = t.matrices.find(name);
        EXPECT_EQ(seen[i].values.matrices.at(name), it != t.matrices.end() ? it->second : fallback) << name;
      };
      expect("intra_quantiser_matrix", default_intra);
      expect("non_intra_quantiser_matrix", flat);
    }
  }
}

// Compares without ZigZagOrder, so an error in that table cannot cancel out as it might above.
// Natural index 2 must hold 19; a matrix left in coded order would have 16 there.
TEST(FfmpegStreams, MatrixInNaturalOrder) {
  // The option's matrix is in natural order: the parsed matrix must equal it.
  const std::string path = OV_BINARY_DIR "/test-streams/natural_matrix.m1v";
  std::string out;
  ASSERT_TRUE(RunCommand("mkdir -p '" OV_BINARY_DIR
                         "/test-streams' && ffmpeg -nostdin -hide_banner -loglevel error -f lavfi "
                         "-i testsrc=size=32x32:rate=25 -frames:v 1 -c:v mpeg1video -intra_matrix " MATRIX
                         " " FFMPEG_SAME_BYTES " -y '" +
                             path + "'",
                         &out))
      << out;
  for (bool word : {true, false}) {
    PathScope path_scope(word);
    std::vector<int> statuses;
    // Only the side effect matters: QuantPrimary is global and keeps the parsed matrix after the
    // decoder is gone.
    DecodeAll(ReadFile(path), &statuses);
    // Asked for while the path scope is still alive, so that it is the layout the decode used.
    const int layout = CoefficientLayout();
    for (int n = 0; n < 64; n++) EXPECT_EQ(QuantPrimary.intra_matrix[LayoutPosition(layout, n)], kMatrix[n]) << n;
  }
}

// The prefix keeps these cases apart from the plain test of the same suite name: they run as
// Matrix/FfmpegStreams.
INSTANTIATE_TEST_SUITE_P(Matrix, FfmpegStreams, ::testing::ValuesIn(kStreams),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
