// The output conversion against the test-side reference: every format with
// every option, on small pictures of odd sizes and strides, on every code
// path, inside guarded buffers; the fixed-point colours; and the decoder's
// converter taking its settings from the decoder.
#include <gtest/gtest.h>

#include <random>

#include "cpu_features.h"
#include "output_convert.h"
#include "output_reference.h"
#include "stream_state.h"

namespace {

using outref::GuardedBuffer;
using outref::TestFrame;

const OutputVariant kVariants[] = {kOutputPlain, kOutputMmx, kOutputSse};
const char *const kVariantNames[] = {"plain", "mmx", "sse"};

struct FormatCase {
  const char *name;
  DWORD format;
  int bpp;  // bytes per pixel of a row (YV12: of the luma plane)
};
const FormatCase kFormats[] = {
    {"YV12", OUTPUT_YV12, 1},     {"YUY2", OUTPUT_YUY2, 2},   {"RGB565", OUTPUT_RGB565, 2},
    {"RGB555", OUTPUT_RGB555, 2}, {"RGB24", OUTPUT_RGB24, 3}, {"RGB32", OUTPUT_RGB32, 4},
};
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// Picture and buffer shapes: odd sizes, padded strides, a buffer narrower
// than the picture, fewer and more rows than the picture has.
struct Shape {
  int width, height, luma_pad, chroma_pad;
  int stride_delta;  // bytes beyond width x bpp (negative: a narrower row)
  int rows_delta;    // output rows beyond the picture's
};
const Shape kShapes[] = {
    {37, 23, 3, 2, 5, 0}, {64, 48, 0, 0, 0, 0}, {9, 5, 0, 0, 1, 2}, {50, 30, 14, 7, -21, -7}, {16, 2, 0, 0, 0, 0},
};

struct OptionCase {
  const char *name;
  OutputOptions options;
  bool top_down;   // negative output height
  int subpicture;  // 0 none, 1 unit colours, 2 with a highlight, 3 marker mode
};

OutputOptions With(void (*set)(OutputOptions *)) {
  OutputOptions o;
  set(&o);
  return o;
}

const OptionCase kOptions[] = {
    {"plain", OutputOptions{}, false, 0},
    {"flip", With([](OutputOptions *o) { o->flip = true; }), false, 0},
    {"top_down", OutputOptions{}, true, 0},
    {"top_down_flip", With([](OutputOptions *o) { o->flip = true; }), true, 0},
    {"blend", With([](OutputOptions *o) { o->blend = true; }), false, 0},
    {"offsets_up", With([](OutputOptions *o) {
       o->luma_offset = 20;
       o->cb_offset = 0x90;
       o->cr_offset = 0x10;
     }),
     false, 0},
    {"offsets_down", With([](OutputOptions *o) {
       o->luma_offset = -16;
       o->cr_offset = 0xFF;
     }),
     false, 0},
    {"quality1", With([](OutputOptions *o) { o->quality = 1; }), false, 0},
    {"quality3", With([](OutputOptions *o) { o->quality = 3; }), false, 0},
    {"quality6", With([](OutputOptions *o) { o->quality = 6; }), false, 0},
    {"subpicture", OutputOptions{}, false, 1},
    {"everything", With([](OutputOptions *o) {
       o->blend = true;
       o->flip = true;
       o->luma_offset = -9;
       o->cb_offset = 3;
       o->quality = 2;
     }),
     false, 2},
    {"marker", With([](OutputOptions *o) { o->blend = true; }), false, 3},
};

class OutputFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormat, MatchesReferenceOnEveryPath) {
  const FormatCase &fc = GetParam();
  std::mt19937 rng(1234 + fc.format);
  for (const Shape &sh : kShapes) {
    const TestFrame frame =
        outref::RandomFrame(sh.width, sh.height, sh.width + sh.luma_pad, (sh.width + 1) / 2 + sh.chroma_pad, &rng);
    for (const OptionCase &oc : kOptions) {
      SCOPED_TRACE(std::string(oc.name) + " on " + std::to_string(sh.width) + "x" + std::to_string(sh.height));
      OutputTarget target;
      target.format = fc.format;
      target.stride = sh.width * fc.bpp + sh.stride_delta;
      const LONG rows = sh.height + sh.rows_delta;
      target.height = oc.top_down ? -rows : rows;
      target.bytes = outref::TargetBytes(fc.format, target.stride, target.height);

      outref::TestSubpicture sp = outref::RandomSubpicture(5, 2, sh.width / 2 + 3, sh.height / 2 + 1, &rng);
      if (oc.subpicture == 2) {
        sp.state.compositing = 0;  // the highlight alone shows it
        sp.state.highlight.hliss = 1;
        sp.state.highlight.start_x = 7;
        sp.state.highlight.start_y = 3;
        sp.state.highlight.stop_x = 12;
        sp.state.highlight.stop_y = 6;
        for (BYTE &b : sp.state.highlight.colcon) b = static_cast<BYTE>(rng());
        sp.state.vertical_shift = 5;  // not applied while a highlight is active
      }
      if (oc.subpicture == 3) sp.state.marker_mode = 1;
      SubpictureState live = sp.state;
      SubpictureOverlay overlay;
      const bool shown = oc.subpicture && PrepareSubpicture(&live, &overlay);
      ASSERT_EQ(shown, oc.subpicture != 0);
      if (oc.subpicture == 2) {
        EXPECT_EQ(live.compositing, 1u) << "a highlight sets the compositing flag";
      }

      GuardedBuffer start(target.bytes);
      const std::vector<BYTE> want =
          outref::ReferenceConvert(frame, target, oc.options, oc.subpicture ? &sp.state : nullptr, start.Inside());
      for (OutputVariant v : kVariants) {
        GuardedBuffer out(target.bytes);
        target.buffer = out.data();
        ConvertFrame(frame.View(), target, oc.options, shown ? &overlay : nullptr, v);
        EXPECT_TRUE(out.GuardsIntact()) << kVariantNames[v];
        EXPECT_TRUE(out.Inside() == want) << kVariantNames[v];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputFormat, ::testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

// A buffer smaller than the picture it is said to hold gets nothing; so do
// empty geometries.
TEST(OutputConvert, WritesNothingIntoATooSmallBuffer) {
  std::mt19937 rng(5);
  const TestFrame frame = outref::RandomFrame(32, 16, 32, 16, &rng);
  struct Case {
    DWORD format;
    LONG stride, height;
    long long bytes_delta;
  } cases[] = {{OUTPUT_YUY2, 64, 16, -1}, {OUTPUT_YV12, 32, 16, -1}, {OUTPUT_RGB32, 128, -16, -100},
               {OUTPUT_RGB24, 0, 16, 0},  {OUTPUT_RGB565, 64, 0, 0}, {OUTPUT_RGB555, -64, 16, 0}};
  for (const Case &c : cases) {
    const size_t need = outref::TargetBytes(c.format, c.stride > 0 ? c.stride : 64, c.height ? c.height : 16);
    GuardedBuffer out(need);
    OutputTarget t;
    t.buffer = out.data();
    t.bytes = static_cast<size_t>(static_cast<long long>(need) + c.bytes_delta);
    t.format = c.format;
    t.stride = c.stride;
    t.height = c.height;
    for (OutputVariant v : kVariants) ConvertFrame(frame.View(), t, OutputOptions{}, nullptr, v);
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_TRUE(out.Inside() == GuardedBuffer(need).Inside()) << "format " << c.format;
  }
}

// The fixed-point colours: the exact values of the 16-bit arithmetic, and
// the BT.601 equations over the video range less what rounding each of the
// (up to three) terms down loses.
TEST(OutputConvert, Bt601Colours) {
  struct Case {
    BYTE y, cb, cr;
    int r, g, b;
  } cases[] = {
      {126, 128, 128, 128, 128, 128},  // mid grey under the 9535 / 8192 gain
      {16, 128, 128, 0, 0, 0},         // black
      {235, 128, 128, 254, 254, 254},  // white truncates: 219 x 8 x 9535 / 65536 = 254.9
      {0, 128, 128, 0, 0, 0},          // below black saturates to 0
      {81, 90, 240, 253, 0, 0},        // BT.601 red, green and blue, each term rounded down
      {145, 54, 34, 0, 254, 0},       {41, 240, 110, 0, 0, 255},
  };
  for (const Case &c : cases) {
    int r, g, b;
    outref::ReferenceRgb(c.y, c.cb, c.cr, &r, &g, &b);
    EXPECT_EQ(r, c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
    // The converters give the same through a one-pixel picture.
    const TestFrame f = outref::FlatFrame(1, 1, c.y, c.cb, c.cr);
    BYTE px[4] = {};
    OutputTarget t;
    t.buffer = px;
    t.bytes = sizeof px;
    t.format = OUTPUT_RGB32;
    t.stride = 4;
    t.height = 1;
    ConvertFrame(f.View(), t, OutputOptions{}, nullptr, kOutputPlain);
    EXPECT_EQ(px[0], c.b);
    EXPECT_EQ(px[1], c.g);
    EXPECT_EQ(px[2], c.r);
  }
  for (int y = 16; y <= 235; y += 7)
    for (int cb = 16; cb <= 240; cb += 8)
      for (int cr = 16; cr <= 240; cr += 8) {
        int r, g, b;
        outref::ReferenceRgb(y, cb, cr, &r, &g, &b);
        auto clamp = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
        const double fy = 1.164 * (y - 16);
        const double want[3] = {clamp(fy + 1.596 * (cr - 128)), clamp(fy - 0.391 * (cb - 128) - 0.813 * (cr - 128)),
                                clamp(fy + 2.018 * (cb - 128))};
        const int got[3] = {r, g, b};
        for (int i = 0; i < 3; i++) {
          EXPECT_LE(got[i], want[i] + 1.0) << y << "," << cb << "," << cr;
          EXPECT_GT(got[i], want[i] - 3.0) << y << "," << cb << "," << cr;
        }
      }
}

// The offsets at their edges: -16 on black gives 0, +16 on 250 gives 255,
// Cb 0x80 + 0x90 wraps to 0x10.
TEST(OutputConvert, LumaAndChromaOffsets) {
  struct Case {
    BYTE y;
    int luma;
    BYTE cb, cb_offset;
    BYTE want_y, want_cb;
  } cases[] = {{16, -16, 0x80, 0x90, 0, 0x10}, {250, 16, 0x80, 0, 255, 0x80}, {100, -128, 0x20, 0xF0, 0, 0x10}};
  for (const Case &c : cases) {
    const TestFrame f = outref::FlatFrame(16, 2, c.y, c.cb, 0x80);
    BYTE out[64];
    OutputTarget t;
    t.buffer = out;
    t.bytes = sizeof out;
    t.format = OUTPUT_YUY2;
    t.stride = 32;
    t.height = 2;
    OutputOptions o;
    o.luma_offset = c.luma;
    o.cb_offset = c.cb_offset;
    for (OutputVariant v : kVariants) {
      ConvertFrame(f.View(), t, o, nullptr, v);
      EXPECT_EQ(out[0], c.want_y) << kVariantNames[v];
      EXPECT_EQ(out[1], c.want_cb) << kVariantNames[v];
      EXPECT_EQ(out[63], 0x80);
    }
  }
}

// Which end of the buffer the picture's top row goes to: RGB bitmaps are
// bottom-up unless the height is negative, YUY2 and YV12 top-down; the flip
// setting turns each round.
TEST(OutputConvert, RowOrder) {
  TestFrame f = outref::FlatFrame(8, 4, 16, 128, 128);
  for (int x = 0; x < 8; x++) f.Y(0, x) = 235;  // a white top row over black
  struct Case {
    DWORD format;
    int bpp;
    LONG height;
    bool flip;
    bool top_first;
  } cases[] = {
      {OUTPUT_RGB565, 2, 4, false, false}, {OUTPUT_RGB565, 2, -4, false, true}, {OUTPUT_RGB565, 2, 4, true, true},
      {OUTPUT_RGB555, 2, -4, true, false}, {OUTPUT_RGB24, 3, 4, false, false},  {OUTPUT_RGB24, 3, -4, false, true},
      {OUTPUT_RGB32, 4, 4, true, true},    {OUTPUT_YUY2, 2, 4, false, true},    {OUTPUT_YUY2, 2, -4, false, true},
      {OUTPUT_YUY2, 2, 4, true, false},    {OUTPUT_YV12, 1, 4, false, true},    {OUTPUT_YV12, 1, -4, true, false},
  };
  for (const Case &c : cases) {
    std::vector<BYTE> out(outref::TargetBytes(c.format, 8 * c.bpp, c.height));
    OutputTarget t;
    t.buffer = out.data();
    t.bytes = out.size();
    t.format = c.format;
    t.stride = 8 * c.bpp;
    t.height = c.height;
    OutputOptions o;
    o.flip = c.flip;
    ConvertFrame(f.View(), t, o, nullptr, kOutputMmx);
    // Luma of YUY2 and YV12, the second byte of an RGB pixel.
    const BYTE probe = c.format == OUTPUT_YUY2 || c.format == OUTPUT_YV12 ? out[0] : out[1];
    const bool first_white = probe > 200;
    EXPECT_EQ(first_white, c.top_first) << "format " << c.format << " height " << c.height << " flip " << c.flip;
  }
}

// A 720-pixel YUY2 row at quality 3 is 360 pixels wide; the YV12 planes of a
// 720 x 480 picture follow each other (Y, then Cr, then Cb).
TEST(OutputConvert, FullSizeLayouts) {
  TestFrame f = outref::FlatFrame(720, 480, 50, 60, 70);
  std::vector<BYTE> out(720 * 2 * 480, 0xEE);
  OutputTarget t;
  t.buffer = out.data();
  t.bytes = out.size();
  t.format = OUTPUT_YUY2;
  t.stride = 1440;
  t.height = 480;
  OutputOptions o;
  o.quality = 3;
  ConvertFrame(f.View(), t, o, nullptr, kOutputSse);
  EXPECT_EQ(out[359 * 2], 50);
  EXPECT_EQ(out[360 * 2], 0xEE) << "the rest of the row is left alone";

  std::vector<BYTE> yv12(345600 + 2 * 86400, 0xEE);
  t.buffer = yv12.data();
  t.bytes = yv12.size();
  t.format = OUTPUT_YV12;
  t.stride = 720;
  ConvertFrame(f.View(), t, OutputOptions{}, nullptr, kOutputMmx);
  EXPECT_EQ(yv12[345599], 50);
  EXPECT_EQ(yv12[345600], 70);
  EXPECT_EQ(yv12[345600 + 86399], 70);
  EXPECT_EQ(yv12[345600 + 86400], 60);
  EXPECT_EQ(yv12.back(), 60);
}

// Each SIMD path really runs its own code.
TEST(OutputConvert, SimdBranchesRun) {
  std::mt19937 rng(9);
  const TestFrame f = outref::RandomFrame(64, 8, 64, 32, &rng);
  std::vector<BYTE> out(64 * 4 * 8);
  for (DWORD format : {OUTPUT_YUY2, OUTPUT_RGB565, OUTPUT_RGB24, OUTPUT_RGB32}) {
    for (OutputVariant v : {kOutputMmx, kOutputSse}) {
      const trace::Since counted(OutputVariantCalls[v]);
      OutputTarget t;
      t.buffer = out.data();
      t.bytes = out.size();
      t.format = format;
      t.stride = 64 * 4;
      t.height = 8;
      OutputOptions o;
      o.blend = true;
      o.luma_offset = 3;
      ConvertFrame(f.View(), t, o, nullptr, v);
      // Blending, offsets and packing of the six inner rows, eight rows packed.
      EXPECT_GE(counted(), 8u) << kVariantNames[v] << " format " << format;
    }
  }
  EXPECT_EQ(SelectOutputVariant(CPU_FEATURE_MMX | CPU_FEATURE_INTEGER_SSE, 1), kOutputSse);
  EXPECT_EQ(SelectOutputVariant(CPU_FEATURE_MMX, 1), kOutputMmx);
  EXPECT_EQ(SelectOutputVariant(CPU_FEATURE_INTEGER_SSE, 0), kOutputPlain);
}

// ---- The decoder's converter ----

class DecoderOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    decoder_ = std::make_unique<CMpeg2Decoder>(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ResetStreamRecords();
    Sequence.horizontal_size = 40;
    Sequence.vertical_size = 12;
    Sequence.coded_width = 48;
    Sequence.coded_height = 16;
    Sequence.chroma_width = 24;
    Sequence.chroma_height = 8;
    Sequence.chroma_format = CHROMA_420;
    std::mt19937 rng(3);
    for (int c = 0; c < 3; c++)
      for (size_t i = 0; i < 48 * 16; i++) FrameNewest[c][i] = static_cast<BYTE>(rng());
    request_.output_format_index = OUTPUT_YUY2;
    request_.output_stride = 80;
    request_.output_height = 12;
    request_.output_size = 80 * 12;
    decoder_->SetRequest(&request_);
    saved_ = Subpicture;
  }
  void TearDown() override {
    Subpicture = saved_;
    ResetStreamRecords();
  }

  // The decoder's conversion of the newest reference.
  std::vector<BYTE> Convert() {
    std::vector<BYTE> out(request_.output_size + 16, 0x11);
    StandardFrameConverter().ConvertOutput(decoder_.get(), FrameNewest, out.data());
    return out;
  }
  // ConvertFrame of the same picture with the given options.
  std::vector<BYTE> Expected(const OutputOptions &o) {
    std::vector<BYTE> out(request_.output_size + 16, 0x11);
    OutputTarget t;
    t.buffer = out.data();
    t.bytes = request_.output_size;
    t.format = request_.output_format_index;
    t.stride = request_.output_stride;
    t.height = request_.output_height;
    ConvertFrame(DecoderFrame(*decoder_, FrameNewest), t, o, nullptr, kOutputPlain);
    return out;
  }

  std::unique_ptr<CMpeg2Decoder> decoder_;
  DecodeRequest request_;
  SubpictureState saved_;
};

TEST_F(DecoderOutput, TakesTheDecodersSettings) {
  OutputOptions blend;
  blend.blend = true;
  blend.mpeg1 = true;
  OutputOptions none;

  Picture.progressive_frame = 0;  // interlaced: blended while deinterlacing automatically
  EXPECT_EQ(Convert(), Expected(blend));
  Picture.progressive_frame = 1;
  EXPECT_EQ(Convert(), Expected(none));
  ConversionSettings settings = decoder_->Conversion();
  settings.auto_deinterlace = 0;
  settings.deinterlace_mode = 0;  // weave
  decoder_->SetConversion(settings);
  Picture.progressive_frame = 0;
  EXPECT_EQ(Convert(), Expected(none));
  settings.deinterlace_mode = 1;  // bob
  decoder_->SetConversion(settings);
  EXPECT_EQ(Convert(), Expected(blend));

  settings.deinterlace_mode = 0;
  settings.flip = 1;
  settings.luma_offset = 0xF0;  // -16
  settings.cr_offset = 7;
  settings.output_quality = 12;  // above the highest level: 7
  decoder_->SetConversion(settings);
  OutputOptions set;
  set.flip = true;
  set.luma_offset = -16;
  set.cr_offset = 7;
  set.quality = 7;
  EXPECT_EQ(Convert(), Expected(set));

  request_.output_size = 80 * 12 - 1;  // the buffer is too small: nothing written
  EXPECT_EQ(Convert(), std::vector<BYTE>(80 * 12 - 1 + 16, 0x11));
}

TEST_F(DecoderOutput, HighlightSetsTheCompositingFlagAndResetClearsIt) {
  std::vector<BYTE> bitmap(8 * 4, 0xF1);  // pattern pixels at contrast 15
  Subpicture = SubpictureState{};
  Subpicture.bitmap = bitmap.data();
  Subpicture.bitmap_bytes = bitmap.size();
  Subpicture.width = 8;
  Subpicture.height = 4;
  Subpicture.palette[2][1] = 200;  // Y of the pattern colour
  Subpicture.unit_colours[SUBPICTURE_PATTERN] = 2;
  EXPECT_EQ(Convert()[0], Expected(OutputOptions{})[0]) << "nothing shown without the flag";
  Subpicture.highlight.hliss = 1;
  Subpicture.highlight.start_y = Subpicture.highlight.stop_y = 100;  // elsewhere
  EXPECT_EQ(Convert()[0], 200);
  EXPECT_EQ(Subpicture.compositing, 1u);
  decoder_->Reset();
  EXPECT_EQ(Subpicture.compositing, 0u);
}

}  // namespace
