// Frame capture: the reference picture displayed last as bottom-up 24-bit
// pixels, whatever the output settings say; sizes and buffers checked.
#include <gtest/gtest.h>

#include <memory>

#include "frame_capture.h"
#include "mpeg2_decoder.h"
#include "output_reference.h"
#include "stream_state.h"

namespace {

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    decoder_ = std::make_unique<CMpeg2Decoder>(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ResetStreamRecords();
  }
  void TearDown() override { ResetStreamRecords(); }

  // A picture of the given size in the older reference, row r of luma r + 16,
  // chroma neutral; the newest reference white.
  void Picture(DWORD width, DWORD height) {
    Sequence.horizontal_size = width;
    Sequence.vertical_size = height;
    Sequence.coded_width = (width + 15) / 16 * 16;
    Sequence.coded_height = (height + 15) / 16 * 16;
    Sequence.chroma_width = Sequence.coded_width / 2;
    Sequence.chroma_height = Sequence.coded_height / 2;
    Sequence.chroma_format = CHROMA_420;
    for (DWORD r = 0; r < Sequence.coded_height; r++)
      for (DWORD x = 0; x < Sequence.coded_width; x++) {
        FrameOlder[0][r * Sequence.coded_width + x] = static_cast<BYTE>(r + 16);
        FrameNewest[0][r * Sequence.coded_width + x] = 235;
      }
    for (int c = 1; c < 3; c++) {
      for (DWORD i = 0; i < Sequence.chroma_width * Sequence.chroma_height; i++) FrameOlder[c][i] = 128;
    }
  }

  std::unique_ptr<CMpeg2Decoder> decoder_;
};

TEST_F(Capture, GreyLevels) {
  struct Case {
    BYTE y;
    BYTE bgr;
  } cases[] = {{126, 128}, {16, 0}, {235, 254}, {0, 0}, {255, 255}};
  for (const Case &c : cases) {
    Picture(16, 2);
    std::fill(FrameOlder[0], FrameOlder[0] + 16 * 16, c.y);
    std::vector<BYTE> bits(CaptureRgb24Bytes(16, 2));
    ASSERT_NE(decoder_->CaptureRgb24(bits.data(), bits.size()), 0);
    for (BYTE b : bits) ASSERT_EQ(b, c.bgr) << "Y " << int(c.y);
  }
}

// 720 x 480: 1036800 bytes, the picture's bottom row first; the flip
// setting, line blending and offsets do not change the capture.
TEST_F(Capture, BottomUpWhateverTheSettings) {
  Picture(720, 480);
  EXPECT_EQ(CaptureRgb24Bytes(720, 480), 1036800u);
  ConversionSettings settings = decoder_->Conversion();
  settings.flip = 1;
  settings.luma_offset = 40;
  settings.deinterlace_mode = 1;
  settings.auto_deinterlace = 0;
  decoder_->SetConversion(settings);
  outref::GuardedBuffer bits(1036800);
  ASSERT_NE(decoder_->CaptureRgb24(bits.data(), bits.size()), 0);
  ASSERT_TRUE(bits.GuardsIntact());
  const std::vector<BYTE> got = bits.Inside();
  for (int row = 0; row < 480; row++) {
    const int y = (479 - row + 16) & 255;  // bottom row first
    int r, g, b;
    outref::ReferenceRgb(y, 128, 128, &r, &g, &b);
    ASSERT_EQ(got[static_cast<size_t>(row) * 2160], b) << "row " << row;
    ASSERT_EQ(got[static_cast<size_t>(row) * 2160 + 2159], r);
  }
}

// Odd widths get rows padded to four bytes, as bitmap rows are; a buffer
// that cannot hold the picture, or no picture, is refused untouched.
TEST_F(Capture, RowPaddingAndRefusals) {
  Picture(350, 3);
  EXPECT_EQ(CaptureRgb24Stride(350), 1052u);
  outref::GuardedBuffer bits(1052 * 3, 0x77);
  ASSERT_NE(decoder_->CaptureRgb24(bits.data(), bits.size()), 0);
  ASSERT_TRUE(bits.GuardsIntact());
  const std::vector<BYTE> got = bits.Inside();
  for (int row = 0; row < 3; row++) {
    EXPECT_EQ(got[row * 1052 + 1050], 0) << "padding";
    EXPECT_EQ(got[row * 1052 + 1051], 0);
    EXPECT_NE(got[row * 1052 + 1049], 0x77);
  }

  outref::GuardedBuffer small(1052 * 3 - 1, 0x77);
  EXPECT_EQ(decoder_->CaptureRgb24(small.data(), small.size()), 0);
  EXPECT_TRUE(small.Inside() == outref::GuardedBuffer(1052 * 3 - 1, 0x77).Inside());
  EXPECT_EQ(decoder_->CaptureRgb24(nullptr, 1 << 20), 0);
  Sequence.horizontal_size = 0;
  EXPECT_EQ(decoder_->CaptureRgb24(bits.data(), bits.size()), 0);
}

}  // namespace
