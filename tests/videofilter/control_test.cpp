// The decoder control interface: the settings it stores, what reaches the
// engine, repaint and capture.
#include <gtest/gtest.h>

#include "harness.h"
#include "sink.h"
#include "stream_state.h"
#include "subpicture.h"

namespace {

using vftest::DecoderGraph;
using vftest::Frame;
using vftest::Unit;

// Holds a decoder filter that is in no graph, so the tests can set its state by hand and call the
// control interface directly. The struct owns two references, one on the filter itself and one on
// the control interface, and the destructor gives both back.
struct Filter {
  Filter() {
    HRESULT hr = S_OK;
    f = static_cast<CVideoDecoderFilter *>(CVideoDecoderFilter::CreateInstance(nullptr, &hr));
    // An object built on the DirectShow base classes starts with a reference count of zero, so
    // this reference must be taken before QueryInterface hands out another. The destructor
    // releases in the opposite order, which keeps the filter alive until the interface is gone.
    f->NonDelegatingAddRef();
    f->QueryInterface(IID_IVideoDecoderControl, reinterpret_cast<void **>(&control));
  }
  ~Filter() {
    control->Release();
    f->NonDelegatingRelease();
  }
  CVideoDecoderFilter *f = nullptr;
  IVideoDecoderControl *control = nullptr;
};

TEST(DecoderControl, StoredSettingsAndTheirLimits) {
  Filter x;
  CVideoDecoderFilter *f = x.f;
  IVideoDecoderControl *c = x.control;

  // Cleared by hand so that the checks below show which quality calls raise it: a new level does,
  // while repeating the current level leaves it at 0.
  f->size_changed = 0;
  // Levels are held within 0 to 7. A 9 becomes 7, but DWORD(-1) becomes 0, so it counts as a
  // negative number and not as a very large one.
  EXPECT_EQ(c->SetOutputQuality(9), S_OK);
  EXPECT_EQ(f->Settings().output_quality.load(), 7u);
  EXPECT_EQ(f->size_changed, 1u);
  EXPECT_EQ(c->SetOutputQuality(DWORD(-1)), S_OK);
  EXPECT_EQ(f->Settings().output_quality.load(), 0u);
  f->size_changed = 0;
  EXPECT_EQ(c->SetOutputQuality(0), S_OK);
  EXPECT_EQ(f->size_changed, 0u);  // the same level again

  // decode_mode joins these bits with the frame mask: 0x20000000 and mask 1 give 0x20000001. A
  // mask of 0 stands for all three bits, giving 0x20000007, and also turns ignore_quality off
  // again.
  f->Rate().quality_bits = 0x20000000;
  EXPECT_EQ(c->SetFramesDecoded(1), S_OK);
  DWORD mask = 0;
  EXPECT_EQ(c->GetFramesDecoded(&mask), S_OK);
  EXPECT_EQ(mask, 1u);
  EXPECT_EQ(f->Rate().decode_mode.load(), 0x20000001u);
  EXPECT_EQ(f->Rate().ignore_quality.load(), 1u);
  EXPECT_EQ(c->SetFramesDecoded(0), S_OK);
  EXPECT_EQ(f->Rate().frames_mask.load(), 7u);
  EXPECT_EQ(f->Rate().decode_mode.load(), 0x20000007u);
  EXPECT_EQ(f->Rate().ignore_quality.load(), 0u);

  // The value is split by bytes: 0x0C becomes 12 extra lines, 0x0A a letterbox shift of -10, and
  // the flip comes from the low byte 0x0B. Flip is stored at once, while the other two reach the
  // request through ApplySettings.
  EXPECT_EQ(c->SetPictureFlags(0x000A0C0B), S_OK);
  EXPECT_EQ(f->Settings().flip.load(), 1u);
  EXPECT_EQ(f->Request().extra_lines, 20);  // the request follows at the next decode step
  f->ApplySettings();
  EXPECT_EQ(f->Request().extra_lines, 0x0C);
  EXPECT_EQ(f->Request().letterbox_shift, -10);
  // Zero clears the flip but does not reset the lines or the shift, which keep 12 and -10 even
  // after ApplySettings.
  EXPECT_EQ(c->SetPictureFlags(0), S_OK);
  f->ApplySettings();
  EXPECT_EQ(f->Settings().flip.load(), 0u);
  EXPECT_EQ(f->Request().extra_lines, 0x0C);
  EXPECT_EQ(f->Request().letterbox_shift, -10);

  BOOL on = FALSE;
  EXPECT_EQ(c->GetAutoDeinterlace(&on), S_OK);
  EXPECT_TRUE(on);
  EXPECT_EQ(c->SetAutoDeinterlace(FALSE), S_OK);
  EXPECT_EQ(c->GetAutoDeinterlace(&on), S_OK);
  EXPECT_FALSE(on);
  int lines = 1;
  EXPECT_EQ(c->SetSubpictureOffset(-6), S_OK);
  EXPECT_EQ(c->GetSubpictureOffset(&lines), S_OK);
  EXPECT_EQ(lines, -6);
  // Starts at a value that is neither expected result, so the check fails if the getter writes
  // nothing.
  DWORD deinterlace = 9;
  EXPECT_EQ(c->GetDeinterlaceMode(&deinterlace), S_OK);
  EXPECT_EQ(deinterlace, 1u);  // the registry's default
  EXPECT_EQ(c->SetDeinterlaceMode(0), S_OK);
  EXPECT_EQ(c->GetDeinterlaceMode(&deinterlace), S_OK);
  EXPECT_EQ(deinterlace, 0u);
  // All six calls run while the list is built, and the loop then checks their results.
  // GetAspectRatio gets one valid pointer, which shows that a single null is enough for E_POINTER.
  for (HRESULT hr : {c->GetAutoDeinterlace(nullptr), c->GetSubpictureOffset(nullptr), c->GetMode(nullptr),
                     c->GetFramesDecoded(nullptr), c->GetDeinterlaceMode(nullptr), c->GetAspectRatio(nullptr, &lines)})
    EXPECT_EQ(hr, E_POINTER);
}

TEST(DecoderControl, ModesAspectAndTheFormatChangeFlag) {
  Filter x;
  CVideoDecoderFilter *f = x.f;
  IVideoDecoderControl *c = x.control;
  f->mpeg2_mode = 0;  // an MPEG-1 stream
  EXPECT_EQ(c->SetMode(OVVIDEO_MODE_SET_OUTPUT | OVVIDEO_OUTPUT_TWO_IMAGES << 16), S_OK);
  EXPECT_EQ(f->Output().format_may_change, 1u);
  EXPECT_EQ(f->Settings().requested_output_mode.load(), 0x82u);
  // Takes up the first request before the flag is cleared by hand, so the flag seen after the next
  // SetMode must come from that call.
  f->ApplySettings();
  f->Output().format_may_change = 0;
  EXPECT_EQ(c->SetMode(OVVIDEO_MODE_SET_OUTPUT | OVVIDEO_OUTPUT_TWO_FIELDS << 16), S_OK);
  EXPECT_EQ(f->Output().format_may_change, 1u);
  EXPECT_EQ(f->Settings().requested_square_pixels.load(), 1u);  // 0xC2 asks for square pixels
  f->ApplySettings();
  f->Output().format_may_change = 0;
  f->mpeg2_mode = 1;
  EXPECT_EQ(c->SetMode(OVVIDEO_MODE_SET_OUTPUT), S_OK);
  EXPECT_EQ(f->Output().format_may_change, 0u);  // never with MPEG-2
  EXPECT_EQ(f->Settings().requested_square_pixels.load(), 0u);

  EXPECT_EQ(c->SetMode(OVVIDEO_MODE_STEP | OVVIDEO_MODE_SET_SUBPICTURE | 0x5A00 | OVVIDEO_MODE_SET_OUTPUT |
                       OVVIDEO_OUTPUT_DOUBLED << 16),
            S_OK);
  f->ApplySettings();
  // Flip and the format index are written straight into the state because the SetMode call above
  // does not carry them. GetMode has to gather its answer from several places: 0xA0 in bits 16 to
  // 23, 0x5A in bits 8 to 15, and flip, step and index 3 together in the low byte 0x63.
  f->Settings().flip = 1;
  f->Request().output_format_index = 3;
  DWORD mode = 0;
  EXPECT_EQ(c->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, 0x00A05A63u);  // output mode, sub-picture byte, flip, step, format index
  EXPECT_EQ(c->SetMode(0), S_OK);
  EXPECT_EQ(f->StepAndCapture().step_mode.load(), 0u);

  // Square pixels turn a 720x480 4:3 picture into 3:2.
  f->coded_width = 720;
  f->coded_height = 480;
  f->Output().square_pixels = 1;
  int ax = 0, ay = 0;
  EXPECT_EQ(c->GetAspectRatio(&ax, &ay), S_OK);
  // Packs both numbers into one check: 3 * 10 + 2 is 32, as 720 / 480 is 3:2. At a width of 704
  // the same flag leaves 4:3, which packs to 43.
  EXPECT_EQ(ax * 10 + ay, 32);
  f->coded_width = 704;
  EXPECT_EQ(c->GetAspectRatio(&ax, &ay), S_OK);
  EXPECT_EQ(ax * 10 + ay, 43);
  EXPECT_EQ(c->SetAspectRatio(16, 9), S_OK);
  EXPECT_EQ(f->Output().aspect_change_pending.load(), 1u);
  EXPECT_EQ(f->stream_aspect_x, 16u);

  // Without an engine there is no picture to capture.
  DWORD size = 0;
  EXPECT_EQ(c->GetCurrentImage(&size, nullptr, TRUE), S_FALSE);
  EXPECT_EQ(c->GetCurrentImage(nullptr, nullptr, TRUE), E_POINTER);
}

// Prepares a 30-picture VOB and its video units for the tests that need a real stream. A skip or a
// failed assertion in SetUp keeps the test body from running, so the bodies can rely on a usable
// file.
class ControlOnVob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    vob = vftest::MakeVob("filter30", 30);
    ASSERT_FALSE(vob.empty());
    units = vftest::ReadUnits(vob, host::UnitKind::Video);
  }
  std::string vob;
  std::vector<Unit> units;
};

// The settings are made after connecting but before Run, and must still be in force once the whole
// stream has passed. The conversion values are read from the engine, the sub-picture values from
// the shared Subpicture state.
TEST_F(ControlOnVob, SettingsReachTheEngine) {
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB24});
  ASSERT_TRUE(g.Connected());
  IVideoDecoderControl *c = g.filter;
  c->SetDeinterlaceMode(1);
  c->SetLumaOffset(-4);
  c->SetCrOffset(0x90);
  c->SetSubpictureOffset(3);
  c->SetSubpictureMarker(TRUE);
  ASSERT_EQ(g.Run(), S_OK);
  for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(g.Push(units[i], i == 0), S_OK);
  ASSERT_EQ(g.EndOfStream(), S_OK);
  CMpeg2Decoder *engine = g.filter->Engine();
  EXPECT_EQ(engine->Conversion().deinterlace_mode, 1u);
  // The offset is kept as a byte, so -4 is compared as 0xFC.
  EXPECT_EQ(engine->Conversion().luma_offset, BYTE(-4));
  EXPECT_EQ(engine->Conversion().cr_offset, 0x90);
  EXPECT_EQ(Subpicture.vertical_shift, 3);
  EXPECT_EQ(Subpicture.marker_mode, 1u);
}

TEST_F(ControlOnVob, CaptureIsTheLastReferencePicture) {
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB24});
  ASSERT_TRUE(g.Connected());
  IVideoDecoderControl *c = g.filter;
  ASSERT_EQ(g.Run(), S_OK);
  for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(g.Push(units[i], i == 0), S_OK);
  ASSERT_EQ(g.EndOfStream(), S_OK);
  DWORD size = 0;
  // With no buffer the call reports the size needed: a 40-byte header plus 720 * 480 * 3 = 1036800
  // bytes of pixels, 1036840 in all. One byte less is refused with E_INVALIDARG.
  ASSERT_EQ(c->GetCurrentImage(&size, nullptr, FALSE), S_OK);
  EXPECT_EQ(size, 1036840u);
  std::vector<BYTE> image(size);
  auto *bmi = reinterpret_cast<BITMAPINFOHEADER *>(image.data());
  DWORD small = size - 1;
  EXPECT_EQ(c->GetCurrentImage(&small, bmi, TRUE), E_INVALIDARG);
  ASSERT_EQ(c->GetCurrentImage(&size, bmi, TRUE), S_OK);
  EXPECT_EQ(bmi->biWidth, 720);
  EXPECT_EQ(bmi->biHeight, 480);
  EXPECT_EQ(bmi->biBitCount, 24);
  EXPECT_EQ(bmi->biSizeImage, 1036800u);
  // The older reference (picture 27) as it went out in RGB 24, bottom-up alike.
  const std::vector<Frame> frames = g.sink->Records();
  ASSERT_EQ(frames.size(), 30u);
  // Skips the 40 header bytes so that pixels are compared with pixels.
  EXPECT_TRUE(std::equal(frames[27].bytes.begin(), frames[27].bytes.end(), image.begin() + 40));
}

TEST_F(ControlOnVob, RepaintShowsTheNewestReferenceAgainWhileRunning) {
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB24});
  ASSERT_TRUE(g.Connected());
  EXPECT_EQ(g.filter->RepaintCurrentFrame(), S_OK);  // stopped: nothing to do
  ASSERT_EQ(g.Run(), S_OK);
  for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(g.Push(units[i], i == 0), S_OK);
  // Counted before the end of the stream, which would deliver a further picture. Any increase up
  // to that point therefore comes from the repaints.
  const size_t before = g.sink->Count();
  EXPECT_EQ(g.filter->RepaintCurrentFrame(), S_OK);
  std::vector<Frame> frames = g.sink->Records();
  ASSERT_EQ(frames.size(), before + 1);
  // A repainted picture goes out marked as a discontinuity and without time stamps.
  EXPECT_TRUE(frames.back().discontinuity);
  EXPECT_FALSE(frames.back().timed);
  // Step mode repaints too, without waiting for the streaming lock.
  g.filter->SetMode(OVVIDEO_MODE_STEP);
  EXPECT_EQ(g.filter->RepaintCurrentFrame(), S_OK);
  g.filter->SetMode(0);
  frames = g.sink->Records();
  ASSERT_EQ(frames.size(), before + 2);
  // Both repaints must send identical bytes, so the first one has not changed or used up the
  // reference picture.
  EXPECT_EQ(frames[before].bytes, frames[before + 1].bytes);
  ASSERT_EQ(g.EndOfStream(), S_OK);
  // The end of the stream drains the same newest reference.
  EXPECT_EQ(g.sink->Records().back().bytes, frames[before].bytes);
}

}  // namespace
