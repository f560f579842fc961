// DVD sub-pictures: packs into units, the run-length pixel data, the
// display-control sequences, the property set, and units composited into
// decoded pictures.
#include <gtest/gtest.h>

#include <random>

#include "harness.h"
#include "sink.h"
#include "subpicture.h"
#include "subpicture_writer.h"

namespace {

using testtools::SpuImage;
using testtools::SpuLayout;
using vftest::DecoderGraph;
using vftest::Frame;
using vftest::Unit;

// Stripes of the four pixel types, and a frame of type 3 around them.
SpuImage TestImage(int width = 48, int height = 20) {
  SpuImage image;
  image.width = width;
  image.height = height;
  image.types.assign(size_t(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.at(x, y) = (x == 0 || y == 0 || x == width - 1 || y == height - 1) ? 3 : uint8_t((x / 4 + y) % 3);
  return image;
}

Unit PackUnitOf(const std::vector<uint8_t> &pack) {
  Unit u;
  u.data.assign(pack.begin(), pack.end());
  return u;
}

// Colours the test picture does not hold exactly.
const AM_DVD_YUV kPalette[16] = {{0, 16, 128, 128}, {0, 235, 128, 128}, {0, 81, 240, 90},
                                 {0, 33, 111, 222}, {0, 144, 60, 200},  {0, 77, 201, 99}};

struct SubpictureGraph {
  explicit SubpictureGraph(const CMediaType &video, std::vector<GUID> accept = {},
                           std::vector<CMediaType> proposals = {})
      : g(video, std::move(accept), std::move(proposals), true) {
    IPin *pin = testkit::PinOf(g.filter, 1);
    pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void **>(&properties));
    pin->Release();
  }
  ~SubpictureGraph() { properties->Release(); }
  HRESULT Set(DWORD id, const void *data, DWORD bytes) {
    return properties->Set(AM_KSPROPSETID_DvdSubPic, id, nullptr, 0, const_cast<void *>(data), bytes);
  }
  void Show() {
    g.filter->EnableSubpicture(TRUE);
    Set(AM_PROPERTY_DVDSUBPIC_PALETTE, kPalette, sizeof kPalette);
    BOOL on = TRUE;
    Set(AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, &on, sizeof on);
  }
  // The unit's packs; the first carries the time when timed.
  void PushUnit(const std::vector<uint8_t> &unit, bool timed = false, int64_t pts = 0, size_t perPack = 2000) {
    const auto packs = testtools::PackUnit(unit, timed, pts, 0x20, perPack);
    for (size_t i = 0; i < packs.size(); ++i) {
      Unit u = PackUnitOf(packs[i]);
      u.timed = timed && i == 0;
      u.start = pts * 1000 / 9;
      ASSERT_EQ(g.PushSubpicture(u), S_OK);
    }
  }
  DecoderGraph g;
  IKsPropertySet *properties = nullptr;
};

TEST(SubpicturePacks, ParsePackFindsThePrivateStreamPayload) {
  const std::vector<uint8_t> unit = {0, 8, 0, 4, 1, 2, 3, 4};
  std::vector<uint8_t> pack = testtools::PackUnit(unit, true, 9000)[0];
  size_t length = 0;
  DWORD size = 0;
  const BYTE *p = CSubpicDecoder::ParsePack(pack.data(), pack.size(), &length, &size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p - pack.data(), 14 + 9 + 5 + 1);
  EXPECT_EQ(length, unit.size());
  EXPECT_EQ(size, 8u);
  // A padding packet and a video packet before it are passed over.
  std::vector<uint8_t> lead = {0, 0,    1, 0xBA, 0x44, 0,    4, 0, 4, 1,    1, 0x89, 0xC3, 0xF8, 0, 0,
                               1, 0xBE, 0, 2,    0xFF, 0xFF, 0, 0, 1, 0xE0, 0, 3,    0x81, 0,    0};
  std::vector<uint8_t> more(lead);
  more.insert(more.end(), pack.begin() + 14, pack.end());
  more.resize(2048);
  p = CSubpicDecoder::ParsePack(more.data(), more.size(), &length, &size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 8u);
  // Refused: an MPEG-1 PES header, a system-header code below 0x1BB, a cut pack.
  std::vector<uint8_t> mpeg1 = pack;
  mpeg1[20] = 0x0F;
  EXPECT_EQ(CSubpicDecoder::ParsePack(mpeg1.data(), mpeg1.size(), &length, &size), nullptr);
  std::vector<uint8_t> low = pack;
  low[17] = 0xB9;
  EXPECT_EQ(CSubpicDecoder::ParsePack(low.data(), low.size(), &length, &size), nullptr);
  EXPECT_EQ(CSubpicDecoder::ParsePack(pack.data(), 30, &length, &size), nullptr);
}

TEST(SubpictureDecoder, UnitsDecodeIntoTheBitmap) {
  SubpictureGraph s(vftest::DvdType());
  ASSERT_TRUE(s.g.Connected());
  ASSERT_EQ(s.g.Run(), S_OK);
  const SpuImage image = TestImage();
  SpuLayout layout;
  layout.left = 64;
  layout.top = 100;
  layout.contrasts[0] = 2;
  // Off: samples are taken and ignored.
  s.PushUnit(testtools::MakeUnit(image, layout));
  EXPECT_EQ(Subpicture.unit_write, Subpicture.unit);
  s.Show();
  s.PushUnit(testtools::MakeUnit(image, layout), false, 0, 100);  // several packs
  ASSERT_EQ(Subpicture.compositing, 1u);
  EXPECT_EQ(Subpicture.left, 64);
  EXPECT_EQ(Subpicture.top, 100);
  ASSERT_EQ(Subpicture.width, image.width);
  ASSERT_EQ(Subpicture.height, image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const BYTE type = image.types[size_t(y) * image.width + x];
      ASSERT_EQ(Subpicture.bitmap[size_t(y) * image.width + x], BYTE(type | layout.contrasts[type] << 4))
          << x << "," << y;
    }
  EXPECT_EQ(Subpicture.unit_colours[2], 2);
  // A unit whose only sequence links to itself leaves the buffer at once.
  EXPECT_EQ(Subpicture.unit_write, s.g.filter->SubpicDecoder()->unitBuffer_);

  // The end-of-line code fills the rest of the line with its type.
  SpuImage plain;
  plain.width = 40;
  plain.height = 2;
  plain.types.assign(80, 3);
  plain.at(0, 0) = plain.at(0, 1) = 1;
  ASSERT_EQ(testtools::EncodeField(plain, 0, true), (std::vector<uint8_t>{0x50, 0x00, 0x30}));  // 1 pixel, then 0x0003
  layout.fillLast = true;
  s.PushUnit(testtools::MakeUnit(plain, layout));
  ASSERT_EQ(Subpicture.width, 40);
  EXPECT_EQ(Subpicture.bitmap[0] & 3, 1);
  for (int x = 1; x < 80; ++x) EXPECT_EQ(Subpicture.bitmap[x] & 3, x == 40 ? 1 : 3) << x;
}

// Display-control delays count stream time from the unit's time stamp, in
// units of 1024 / 90000 s, whatever the frame rate.
TEST(SubpictureDecoder, DisplayControlDelaysCountStreamTime) {
  SubpictureGraph s(vftest::DvdType());
  ASSERT_EQ(s.g.Run(), S_OK);
  s.Show();
  SpuLayout layout;
  layout.stopDelay = 0x0100;
  for (DWORD index : {3u, 4u}) {
    s.g.filter->Rate().frame_rate_index = index;
    s.g.filter->Times().last_stop_time = 20000000;  // a picture is shown and the unit is due: shown at once
    s.g.filter->Times().after_break = 0;
    s.PushUnit(testtools::MakeUnit(TestImage(), layout), true, 90000);
    EXPECT_EQ(Subpicture.compositing, 1u);
    EXPECT_EQ(Subpicture.display_pending, 1u);
    CSubpicDecoder *d = s.g.filter->SubpicDecoder();
    EXPECT_EQ(d->sequenceDue_, 10000000 + 256 * 1024 * 1000 / 9);
    EXPECT_FALSE(d->SequenceDue(d->sequenceDue_ - 1));
    EXPECT_TRUE(d->SequenceDue(d->sequenceDue_));
    // The stop sequence is the unit's last: it ends the display and the unit.
    EXPECT_EQ(d->RunDisplayControl(FALSE), 1);
    EXPECT_EQ(Subpicture.compositing, 0u);
    EXPECT_EQ(Subpicture.display_pending, 0u);
  }
}

TEST(SubpictureDecoder, ALostPackCompletesTheUnitWithZerosAndTheNextBegins) {
  SubpictureGraph s(vftest::DvdType());
  ASSERT_EQ(s.g.Run(), S_OK);
  s.Show();
  const std::vector<uint8_t> first = testtools::MakeUnit(TestImage(200, 40), SpuLayout());
  auto packs = testtools::PackUnit(first, false, 0, 0x20, 500);
  ASSERT_GE(packs.size(), 3u);
  ASSERT_EQ(s.g.PushSubpicture(PackUnitOf(packs[0])), S_OK);  // the rest is lost
  SpuLayout second;
  second.left = 16;
  s.PushUnit(testtools::MakeUnit(TestImage(), second));
  // The broken unit was shown and removed; the next one is waiting or shown.
  EXPECT_LE(Subpicture.unit_write - s.g.filter->SubpicDecoder()->unitBuffer_, LONG(first.size()));
  // Garbage packs are skipped without harm.
  Unit junk;
  junk.data.assign(2048, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.g.PushSubpicture(junk), S_OK);
}

TEST(SubpictureDecoder, RandomUnitsAreDecodedSafely) {
  SubpictureGraph s(vftest::DvdType());
  ASSERT_EQ(s.g.Run(), S_OK);
  s.Show();
  std::mt19937 random(11);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> unit(4 + random() % 3000);
    for (auto &b : unit) b = uint8_t(random());
    if (i % 3) {
      // A believable head: the unit's size and a table inside it.
      unit[0] = uint8_t(unit.size() >> 8), unit[1] = uint8_t(unit.size());
      const size_t table = random() % unit.size();
      unit[2] = uint8_t(table >> 8), unit[3] = uint8_t(table);
    }
    s.PushUnit(unit, i % 5 == 0, 0, 300 + random() % 1700);
    if (Subpicture.display_pending) s.g.filter->SubpicDecoder()->RunDisplayControl(FALSE);
  }
  EXPECT_LE(Subpicture.unit_write - s.g.filter->SubpicDecoder()->unitBuffer_, LONG(CSubpicDecoder::kUnitBufferSize));
}

TEST(SubpicturePropertySet, SupportedIdsAndCutData) {
  SubpictureGraph s(vftest::DvdType());
  DWORD support = 0;
  for (DWORD id = 0; id < 3; ++id) {
    EXPECT_EQ(s.properties->QuerySupported(AM_KSPROPSETID_DvdSubPic, id, &support), S_OK);
    EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  }
  EXPECT_EQ(s.properties->QuerySupported(AM_KSPROPSETID_DvdSubPic, 3, &support), E_NOTIMPL);
  EXPECT_EQ(s.properties->QuerySupported(IID_IPin, 0, &support), E_NOTIMPL);
  EXPECT_EQ(s.Set(3, nullptr, 0), E_NOTIMPL);
  BYTE big[100];
  for (int i = 0; i < 100; ++i) big[i] = BYTE(i);
  EXPECT_EQ(s.Set(AM_PROPERTY_DVDSUBPIC_PALETTE, big, sizeof big), S_OK);
  EXPECT_EQ(Subpicture.palette[15][PALETTE_CB], 63);
  EXPECT_EQ(s.Set(AM_PROPERTY_DVDSUBPIC_HLI, big, sizeof big), S_OK);
  EXPECT_EQ(Subpicture.highlight.start_x, 0x0D0C);
  EXPECT_EQ(Subpicture.composit_on, 1u);
  SubpictureHighlight before = Subpicture.highlight;
  EXPECT_EQ(s.Set(AM_PROPERTY_DVDSUBPIC_HLI, nullptr, 0), S_OK);
  EXPECT_EQ(std::memcmp(&before, &Subpicture.highlight, sizeof before), 0);
  BOOL off = FALSE;
  Subpicture.compositing = 1;
  EXPECT_EQ(s.Set(AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, &off, sizeof off), S_OK);
  EXPECT_EQ(Subpicture.compositing, 0u);
  // "Video In" answers for "SubPicture In".
  IPin *video = testkit::PinOf(s.g.filter, 0);
  IKsPropertySet *forwarded = nullptr;
  ASSERT_EQ(video->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void **>(&forwarded)), S_OK);
  EXPECT_EQ(forwarded->QuerySupported(AM_KSPROPSETID_DvdSubPic, 1, &support), S_OK);
  forwarded->Release();
  video->Release();
  Subpicture.highlight = SubpictureHighlight{};
}

// ---------------------------------------------------------------------------
// Composited into decoded pictures

class Composited : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    vob = vftest::MakeVob("filter30", 30);
    ASSERT_FALSE(vob.empty());
    units = vftest::ReadUnits(vob, host::UnitKind::Video);
  }
  std::unique_ptr<SubpictureGraph> Graph() {
    auto s = std::make_unique<SubpictureGraph>(
        vftest::VobType(vob), std::vector<GUID>{MEDIASUBTYPE_YUY2},
        std::vector<CMediaType>{host::VideoFrameType(MEDIASUBTYPE_YUY2, 720, 480, 333667)});
    EXPECT_TRUE(s->g.Connected());
    return s;
  }
  // Y, Cb, Cr of a pixel of a YUY2 frame.
  static void Pixel(const Frame &f, int x, int y, int *Y, int *Cb, int *Cr) {
    const BYTE *q = f.bytes.data() + size_t(y) * 1440 + size_t(x / 2) * 4;
    *Y = q[(x & 1) * 2];
    *Cb = q[1];
    *Cr = q[3];
  }
  static bool Shows(const Frame &f, int x, int y, const AM_DVD_YUV &c) {
    int Y, Cb, Cr;
    Pixel(f, x, y, &Y, &Cb, &Cr);
    return Y == c.Y && Cr == c.U && Cb == c.V;
  }
  std::string vob;
  std::vector<Unit> units;
};

TEST_F(Composited, AUnitShowsFromItsTimeUntilItsStop) {
  auto s = Graph();
  ASSERT_EQ(s->g.Run(), S_OK);
  s->Show();
  SpuImage image;
  image.width = 64;
  image.height = 32;
  image.types.assign(64 * 32, 1);  // pattern: palette 5 at contrast 15
  SpuLayout layout;
  layout.left = 320;
  layout.top = 200;
  layout.colours[1] = 5;
  // Delays in units of 1024 / 90000 s from the unit's time, 1.1 s: shown
  // from 1.1569 s, stopped at 1.4413 s.
  layout.startDelay = 5;
  layout.stopDelay = 30;
  const int64_t pts = 99000;
  const REFERENCE_TIME from = 11000000 + 5 * 1024 * 1000 / 9, to = 11000000 + 30 * 1024 * 1000 / 9;
  s->PushUnit(testtools::MakeUnit(image, layout), true, pts);
  for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(s->g.Push(units[i], i == 0), S_OK);
  ASSERT_EQ(s->g.EndOfStream(), S_OK);
  const std::vector<Frame> frames = s->g.sink->Records();
  ASSERT_EQ(frames.size(), 30u);
  int shown = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // On every picture that starts inside the display time, and no other.
    const bool inside = Shows(frames[i], 350, 210, kPalette[5]);
    ASSERT_TRUE(frames[i].timed);
    EXPECT_EQ(inside, frames[i].start >= from && frames[i].start < to) << i << " at " << frames[i].start;
    if (inside) {
      ++shown;
      EXPECT_TRUE(Shows(frames[i], 320, 200, kPalette[5]));
      EXPECT_TRUE(Shows(frames[i], 383, 231, kPalette[5]));
      EXPECT_FALSE(Shows(frames[i], 384, 231, kPalette[5]));
      EXPECT_FALSE(Shows(frames[i], 350, 232, kPalette[5]));
    }
  }
  EXPECT_EQ(shown, 9);  // 0.2844 s at 29.97 pictures a second
}

// Pictures stop coming (a still, a pause upstream): a unit due while the
// last picture shows is shown at once when its start is forced, with the
// next picture otherwise.
TEST_F(Composited, AForcedUnitDueOnThePictureShownIsShownAtOnce) {
  auto s = Graph();
  ASSERT_EQ(s->g.Run(), S_OK);
  s->Show();
  for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(s->g.Push(units[i], i == 0), S_OK);
  std::vector<Frame> frames = s->g.sink->Records();
  const size_t shown = frames.size();
  ASSERT_GE(shown, 20u);
  const int64_t pts = (frames.back().start + 1) * 9 / 1000;  // while the last picture shows
  SpuImage image;
  image.width = 64;
  image.height = 32;
  image.types.assign(64 * 32, 1);
  SpuLayout layout;
  layout.left = 320;
  layout.top = 200;
  layout.colours[1] = 5;
  s->PushUnit(testtools::MakeUnit(image, layout), true, pts);
  EXPECT_EQ(s->g.sink->Count(), shown);  // not forced: it waits for a picture
  EXPECT_EQ(Subpicture.compositing, 1u);
  layout.forced = true;
  layout.colours[1] = 4;
  s->PushUnit(testtools::MakeUnit(image, layout), true, pts);
  frames = s->g.sink->Records();
  ASSERT_EQ(frames.size(), shown + 1);
  EXPECT_TRUE(frames.back().discontinuity);
  EXPECT_FALSE(frames.back().timed);
  EXPECT_TRUE(Shows(frames.back(), 350, 210, kPalette[4]));
  EXPECT_FALSE(Shows(frames[shown - 1], 350, 210, kPalette[4]));
}

TEST_F(Composited, AHighlightRecoloursItsRectangleAndRepaints) {
  auto s = Graph();
  ASSERT_EQ(s->g.Run(), S_OK);
  s->Show();
  SpuImage image;
  image.width = 64;
  image.height = 32;
  image.types.assign(64 * 32, 2);
  SpuLayout layout;
  layout.left = 320;
  layout.top = 200;
  layout.colours[2] = 4;
  // After the discontinuity that starts the stream (which hides what is shown).
  ASSERT_EQ(s->g.Push(units[0], true), S_OK);
  s->PushUnit(testtools::MakeUnit(image, layout));
  for (size_t i = 1; i < units.size(); ++i) ASSERT_EQ(s->g.Push(units[i]), S_OK);
  std::vector<Frame> frames = s->g.sink->Records();
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(Shows(frames.back(), 340, 210, kPalette[4]));
  const size_t before = frames.size();

  AM_PROPERTY_SPHLI h{};
  h.HLISS = 1;
  h.StartX = 336;
  h.StartY = 208;
  h.StopX = 351;
  h.StopY = 215;
  h.ColCon.emph1col = 3;
  h.ColCon.emph1con = 15;
  ASSERT_EQ(s->Set(AM_PROPERTY_DVDSUBPIC_HLI, &h, sizeof h), S_OK);
  frames = s->g.sink->Records();
  ASSERT_EQ(frames.size(), before + 1);  // repainted at once
  const Frame &painted = frames.back();
  EXPECT_TRUE(painted.discontinuity);
  EXPECT_TRUE(Shows(painted, 340, 210, kPalette[3]));
  EXPECT_TRUE(Shows(painted, 330, 210, kPalette[4]));
  EXPECT_TRUE(Shows(painted, 340, 220, kPalette[4]));
  // The same rectangle again: no repaint; after a sub-picture sample, again a repaint.
  ASSERT_EQ(s->Set(AM_PROPERTY_DVDSUBPIC_HLI, &h, sizeof h), S_OK);
  EXPECT_EQ(s->g.sink->Count(), before + 1);
  Unit junk;
  junk.data.assign(2048, 0);
  ASSERT_EQ(s->g.PushSubpicture(junk), S_OK);
  ASSERT_EQ(s->Set(AM_PROPERTY_DVDSUBPIC_HLI, &h, sizeof h), S_OK);
  EXPECT_EQ(s->g.sink->Count(), before + 2);
  h.HLISS = 0;
  s->Set(AM_PROPERTY_DVDSUBPIC_HLI, &h, sizeof h);
}

}  // namespace
