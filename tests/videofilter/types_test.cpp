// Media types on both sides: what "Video Out" proposes for each input, in
// order, with grey scale; the conversion chosen for an accepted type; the
// caption pin's type.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using vftest::DecoderGraph;
using vftest::DvdType;
using vftest::Mpeg1Type;

// Lists what a pin proposes, in the enumerator's order. Each entry is deep-copied into a
// CMediaType before DeleteMediaType frees the enumerator's own copy, so the result outlives both
// the enumerator and the pin reference. A pin with nothing to propose gives an empty vector.
std::vector<CMediaType> Proposals(IBaseFilter *filter, int pin) {
  std::vector<CMediaType> out;
  IPin *p = testkit::PinOf(filter, pin);
  IEnumMediaTypes *e = nullptr;
  p->EnumMediaTypes(&e);
  AM_MEDIA_TYPE *mt;
  ULONG got;
  while (e->Next(1, &mt, &got) == S_OK && got == 1) {
    out.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  e->Release();
  p->Release();
  return out;
}

std::vector<GUID> Subtypes(const std::vector<CMediaType> &types) {
  std::vector<GUID> s;
  for (const CMediaType &t : types) s.push_back(t.subtype);
  return s;
}

// The expected biHeight values fit twice the picture height plus 60 lines, held to 600: 240 gives
// 540, 120 gives 300, and 280 gives 600 instead of 620. The 480-line picture keeps its own height.
// rcSource covers the enlarged bitmap, while rcTarget stays at the picture's size.
TEST(OutputTypes, Mpeg1ProposalsInOrderAndTheSmallPictureRoom) {
  struct Case {
    int width, height;
    LONG biHeight;
    RECT source, target;
  } cases[] = {
      {352, 240, 540, {0, 0, 352, 540}, {0, 0, 352, 240}},
      {352, 120, 300, {0, 0, 352, 300}, {0, 0, 352, 120}},
      {320, 280, 600, {0, 0, 320, 600}, {0, 0, 320, 280}},
      {720, 480, 480, {0, 0, 720, 480}, {0, 0, 720, 480}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    DecoderGraph g(Mpeg1Type(c.width, c.height), {});
    ASSERT_TRUE(g.Connected());
    const std::vector<CMediaType> types = Proposals(g.filter, 2);
    // This has to be an ASSERT: the loop below indexes the six entries of bits by position, and
    // types[2] is read after it.
    ASSERT_EQ(Subtypes(types), (std::vector<GUID>{MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12, MEDIASUBTYPE_RGB565,
                                                  MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32}));
    const WORD bits[6] = {16, 12, 16, 16, 24, 32};
    for (size_t i = 0; i < types.size(); ++i) {
      const CMediaType &t = types[i];
      EXPECT_EQ(t.majortype, MEDIATYPE_Video);
      ASSERT_EQ(t.formattype, FORMAT_VideoInfo);
      // A VIDEOINFOHEADER takes 88 bytes. Only RGB565, at index 2, carries three DWORD colour
      // masks behind it, which makes 100; RGB555 has 16 bits per pixel too, so the bit count alone
      // can't tell them apart.
      ASSERT_EQ(t.cbFormat, i == 2 ? 100u : 88u);
      const VIDEOINFOHEADER *v = reinterpret_cast<const VIDEOINFOHEADER *>(t.pbFormat);
      EXPECT_EQ(v->bmiHeader.biWidth, c.width);
      EXPECT_EQ(v->bmiHeader.biHeight, c.biHeight);
      EXPECT_EQ(v->bmiHeader.biBitCount, bits[i]);
      // Frame times are in units of 100 ns, so this is 40 ms, or 25 pictures a second.
      EXPECT_EQ(v->AvgTimePerFrame, 400000);
      EXPECT_EQ(std::memcmp(&v->rcSource, &c.source, sizeof(RECT)), 0);
      EXPECT_EQ(std::memcmp(&v->rcTarget, &c.target, sizeof(RECT)), 0);
      const DWORD image = GetBitmapSize(&v->bmiHeader);
      EXPECT_EQ(v->bmiHeader.biSizeImage, image);
      // Bitmaps of up to 300 lines ask for a sample of four images plus 60 lines. For YUY2 at
      // 352x300 that is 4 * 211200 + 42240 = 887040 bytes; the taller cases need just one image.
      const ULONG sample = c.biHeight <= 300 ? ULONG(c.width * bits[i] * 60 / 8 + 4 * image) : image;
      EXPECT_EQ(t.GetSampleSize(), sample);
    }
    const DWORD *masks = reinterpret_cast<const DWORD *>(types[2].pbFormat + sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[1], 0x07E0u);
    EXPECT_EQ(masks[2], 0x001Fu);
  }
}

// Proposals are built from the filter's current state at each enumeration, so the test writes the
// flags directly and lists the types again without reconnecting. The order of the steps matters,
// because each flag stays set until a later line changes it.
TEST(OutputTypes, Mpeg2ProposalsFollowTheOverlayAndGreyScale) {
  DecoderGraph g(DvdType(3), {});
  ASSERT_TRUE(g.Connected());
  // The stand-in display offers no FOURCC overlays: RGB only.
  EXPECT_EQ(g.filter->Output().fourcc_overlay, 0u);
  std::vector<CMediaType> types = Proposals(g.filter, 2);
  EXPECT_EQ(Subtypes(types),
            (std::vector<GUID>{MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB555}));
  for (const CMediaType &t : types) {
    ASSERT_EQ(t.formattype, FORMAT_VideoInfo);
    const VIDEOINFOHEADER *v = reinterpret_cast<const VIDEOINFOHEADER *>(t.pbFormat);
    EXPECT_EQ(v->rcSource.right, 0);
    EXPECT_EQ(v->rcTarget.bottom, 0);
    EXPECT_EQ(v->bmiHeader.biHeight, 480);
    EXPECT_EQ(v->AvgTimePerFrame, 333667);
  }

  // With overlays on, the RGB types disappear and the YUV ones come in a VIDEOINFOHEADER2, which
  // has the aspect ratio fields that the plain header lacks.
  g.filter->Output().fourcc_overlay = 1;
  types = Proposals(g.filter, 2);
  ASSERT_EQ(Subtypes(types), (std::vector<GUID>{MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12}));
  for (const CMediaType &t : types) {
    ASSERT_EQ(t.formattype, FORMAT_VideoInfo2);
    ASSERT_EQ(t.cbFormat, sizeof(VIDEOINFOHEADER2));
    const VIDEOINFOHEADER2 *v = reinterpret_cast<const VIDEOINFOHEADER2 *>(t.pbFormat);
    EXPECT_EQ(v->bmiHeader.biWidth, 720);
    EXPECT_EQ(v->dwPictAspectRatioX, 4u);  // the aspect applied so far
    EXPECT_EQ(v->dwPictAspectRatioY, 3u);
  }
  // Square pixels make the aspect follow the picture's size: 720x480 reduces to 3:2, hence 3 in
  // place of 4.
  g.filter->Output().square_pixels = 1;
  types = Proposals(g.filter, 2);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2 *>(types[0].pbFormat)->dwPictAspectRatioX, 3u);
  g.filter->Output().square_pixels = 0;

  // Grey scale proposes the YUV layouts only.
  g.filter->Settings().grey_scale = 1;
  EXPECT_EQ(Subtypes(Proposals(g.filter, 2)), (std::vector<GUID>{MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12}));
  // Grey scale removes the RGB types and the missing overlay removes the YUV ones, so nothing is
  // left to propose. MPEG-1 input keeps its YUV types although no overlay flag is set for it here.
  g.filter->Output().fourcc_overlay = 0;
  EXPECT_TRUE(Proposals(g.filter, 2).empty());
  DecoderGraph m(Mpeg1Type(352, 240), {});
  m.filter->Settings().grey_scale = 1;
  EXPECT_EQ(Subtypes(Proposals(m.filter, 2)), (std::vector<GUID>{MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12}));
}

// Without overlays the filter proposes RGB only for this input, so the connection depends on the
// sink offering a YV12 type itself. SetFormat copies the header, which lets the lambda fill a
// local one.
TEST(OutputTypes, TheAcceptedTypeChoosesTheConversion) {
  // A sink that takes only YV12 connects through its own proposal.
  DecoderGraph g(DvdType(), {MEDIASUBTYPE_YV12}, {[] {
                   CMediaType t;
                   t.SetType(&MEDIATYPE_Video);
                   t.SetSubtype(&MEDIASUBTYPE_YV12);
                   t.SetFormatType(&FORMAT_VideoInfo);
                   VIDEOINFOHEADER v{};
                   v.bmiHeader.biWidth = 720;
                   v.bmiHeader.biHeight = 480;
                   v.bmiHeader.biBitCount = 12;
                   v.bmiHeader.biSizeImage = 720 * 480 * 3 / 2;
                   t.SetFormat(reinterpret_cast<BYTE *>(&v), sizeof v);
                   return t;
                 }()});
  ASSERT_TRUE(g.Connected());
  CVideoDecoderFilter *f = g.filter;
  EXPECT_EQ(f->Request().output_format_index, 0u);
  EXPECT_EQ(f->Request().output_stride, 720);  // the luma row: chroma planes follow the luma plane
  EXPECT_EQ(f->Request().output_height, 480);

  // t is a deep copy, so edits through v reach the pin only with SetMediaType. The width stays
  // 720, and at 24 bits that makes a stride of 720 * 3 = 2160 bytes.
  CMediaType t = f->VideoOut()->CurrentType();
  VIDEOINFOHEADER *v = reinterpret_cast<VIDEOINFOHEADER *>(t.pbFormat);
  v->bmiHeader.biBitCount = 24;
  v->rcTarget = RECT{4, 2, 700, 470};
  t.SetSubtype(&MEDIASUBTYPE_RGB24);
  f->VideoOut()->SetMediaType(&t);
  EXPECT_EQ(f->Request().output_format_index, 3u);
  EXPECT_EQ(f->Request().output_stride, 2160);
  // The target's top left corner is (4, 2): two rows of 2160 bytes, then 4 pixels of 3 bytes.
  EXPECT_EQ(f->Output().target_offset, 2u * 2160 + 12);
  EXPECT_EQ(f->Output().conversion_pair[0], 3u);
  EXPECT_EQ(f->Output().conversion_pair[1], 4u);
  t.SetSubtype(&MEDIASUBTYPE_RGB8);  // not a format of the converter: the last one stays
  v->bmiHeader.biBitCount = 8;
  f->VideoOut()->SetMediaType(&t);
  EXPECT_EQ(f->Request().output_format_index, 3u);

  // The output check: video with a whole VIDEOINFOHEADER(2) only.
  IPin *out = testkit::PinOf(f, 2);
  // The format block has its full length here, so this case is about the major type; the next one
  // keeps the video type and shortens the block.
  CMediaType audio;
  audio.SetType(&MEDIATYPE_Audio);
  audio.SetFormatType(&FORMAT_VideoInfo);
  audio.SetFormat(t.pbFormat, t.cbFormat);
  EXPECT_NE(out->QueryAccept(&audio), S_OK);
  CMediaType cut = f->VideoOut()->CurrentType();
  // The first 60 of the 88 bytes are copied out beforehand because SetFormat replaces the block
  // they come from. Apart from that length, cut equals the current type, which is accepted below.
  const std::vector<BYTE> head(cut.pbFormat, cut.pbFormat + 60);
  cut.SetFormat(head.data(), ULONG(head.size()));
  EXPECT_NE(out->QueryAccept(&cut), S_OK);
  EXPECT_EQ(out->QueryAccept(&f->VideoOut()->CurrentType()), S_OK);
  out->Release();
}

// First a bare filter with no input connected: neither output pin lists a type, and connecting the
// caption pin fails. Then a connected graph, where the caption pin offers exactly one type.
TEST(OutputTypes, OutputPinsNeedTheInputAndTheCaptionPinHasItsType) {
  HRESULT hr = S_OK;
  auto *f = static_cast<CVideoDecoderFilter *>(CVideoDecoderFilter::CreateInstance(nullptr, &hr));
  // A new base-class object starts with a count of zero, so the test takes its own reference and
  // gives it back last, after the pins and the graph.
  f->NonDelegatingAddRef();
  EXPECT_TRUE(Proposals(f, 2).empty());
  EXPECT_TRUE(Proposals(f, 3).empty());
  testkit::CTestSink *sink = testkit::CTestSink::Create();
  IFilterGraph *graph = testkit::MakeGraph({sink, f});
  IPin *caption = testkit::PinOf(f, 3), *in = testkit::PinOf(sink, 0);
  EXPECT_EQ(graph->ConnectDirect(caption, in, nullptr), E_UNEXPECTED);
  caption->Release();
  in->Release();
  static_cast<CFilterGraph *>(graph)->Clear();
  graph->Release();
  sink->Release();
  f->NonDelegatingRelease();

  DecoderGraph g(DvdType(), {});
  const std::vector<CMediaType> types = Proposals(g.filter, 3);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].majortype, MEDIATYPE_AUXLine21Data);
  EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_Line21_GOPPacket);
  EXPECT_EQ(types[0].GetSampleSize(), 256u);
  IPin *p = testkit::PinOf(g.filter, 3);
  // Only the subtype differs from the accepted type, so the refusal must come from it.
  CMediaType pair = types[0];
  pair.SetSubtype(&MEDIASUBTYPE_Line21_BytePair);
  EXPECT_EQ(p->QueryAccept(&types[0]), S_OK);
  EXPECT_NE(p->QueryAccept(&pair), S_OK);
  p->Release();
}

}  // namespace
