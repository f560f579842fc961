// Sub-picture units muxed into a VOB made by ffmpeg, played through
// dvdgraph: the pictures each unit shows on, against ffmpeg's sub-picture
// decoder and overlay where it decodes the unit, and blend values on a few
// pixels. The units are muxed well ahead of their pictures, as authoring
// tools do and as dvdgraph's batches make them arrive anyway.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.h"
#include "subpicture_writer.h"

namespace {

using testkit::BinDir;
using testtools::SpuLayout;

const int kPictures = 40;
const int64_t kFrameTicks = 3003;  // 90 kHz ticks per picture at 29.97 pictures a second

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Y, Cb, Cr of a palette entry of dvdgraph's palette.
struct Colour {
  int y, cb, cr;
};
const Colour kPalette13 = {140, 180, 60}, kPalette5 = {145, 54, 34}, kPalette6 = {41, 240, 110};

// A 4:2:2 y4m file (dvdgraph's YUY2 output) as frames of Y, Cb, Cr planes.
struct Frames422 {
  std::vector<uint8_t> bytes;
  size_t header = 0, count = 0;
  static const size_t kFrame = 6 + 720 * 480 * 2;
  bool Read(const std::string &path) {
    bytes = ReadBytes(path);
    const size_t eol = std::string(bytes.begin(), bytes.end()).find('\n');
    if (eol == std::string::npos) return false;
    header = eol + 1;
    count = (bytes.size() - header) / kFrame;
    return (bytes.size() - header) % kFrame == 0;
  }
  Colour At(size_t f, int x, int y) const {
    const uint8_t *p = bytes.data() + header + f * kFrame + 6;
    return {p[y * 720 + x], p[720 * 480 + y * 360 + x / 2], p[720 * 480 * 3 / 2 + y * 360 + x / 2]};
  }
};

bool Same(const Colour &a, const Colour &b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

// A unit of 64 x 32 pattern pixels (type 1) in one palette colour at
// contrast 15, due on a picture.
struct UnitSpec {
  int picture = 0;  // its time stamp is this picture's
  int left = 0, top = 0;
  uint8_t colour = 0;  // index into dvdgraph's palette
  Colour yuv{};
  int stopPictures = -1;  // a stop sequence this many pictures and a half after its time
  enum Damage { kWhole, kTablePastEnd, kTableZero, kDeclaresMore, kTailLost } damage = kWhole;
  bool stopBeforeStart = false;
  bool forced = false;
  std::vector<testtools::SpuSequence> later;
  // The pictures it is expected on (first, last), or none.
  int first = -1, last = -1;
};

// A delay (units of 1024 / 90000 s) that ends half a picture after the
// picture `pictures` on from a unit's own.
int DelayTo(int pictures) { return int((pictures * 2 + 1) * kFrameTicks / 2 / 1024); }

UnitSpec Spec(int picture, int left, int top, uint8_t colour, Colour yuv) {
  UnitSpec u;
  u.picture = picture;
  u.left = left;
  u.top = top;
  u.colour = colour;
  u.yuv = yuv;
  return u;
}

std::vector<uint8_t> UnitBytes(const UnitSpec &u) {
  SpuLayout layout;
  layout.left = u.left;
  layout.top = u.top;
  layout.colours[1] = u.colour;
  layout.stopBeforeStart = u.stopBeforeStart;
  layout.forced = u.forced;
  layout.later = u.later;
  if (u.stopPictures >= 0) layout.stopDelay = DelayTo(u.stopPictures);
  std::vector<uint8_t> bytes = testtools::MakeUnit(testtools::FilledImage(64, 32, 1), layout);
  const size_t size = bytes.size();
  switch (u.damage) {
    case UnitSpec::kWhole: break;
    case UnitSpec::kTablePastEnd: bytes[2] = uint8_t((size + 40) >> 8), bytes[3] = uint8_t(size + 40); break;
    case UnitSpec::kTableZero: bytes[2] = bytes[3] = 0; break;
    case UnitSpec::kDeclaresMore:  // bytes that never come
      bytes[0] = uint8_t((size + 3000) >> 8), bytes[1] = uint8_t(size + 3000);
      break;
    case UnitSpec::kTailLost:  // the pack with its control table is lost
      bytes.resize(size - 30);
      break;
  }
  return bytes;
}

// '#' for each picture the unit is expected on, '.' for the others.
std::string Expected(const UnitSpec &u) {
  std::string s;
  for (int f = 0; f < kPictures; ++f) s += f >= u.first && f <= u.last ? '#' : '.';
  return s;
}

// ffmpeg's overlay keeps a unit up past its stop when the next unit's packs
// have come before that stop: the cases of two units whose first stops on
// its own leave ffmpeg out.
struct Case {
  const char *name;
  std::vector<UnitSpec> units;
  bool ffmpeg = true;  // ffmpeg decodes these units the same way
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> Cases() {
  UnitSpec plain = Spec(10, 64, 300, 13, kPalette13);
  plain.stopPictures = 10;
  plain.first = 10, plain.last = 20;

  // Muxed more than a second ahead of its picture.
  UnitSpec far = Spec(34, 320, 100, 6, kPalette6);
  far.stopPictures = 3;
  far.first = 34, far.last = 37;

  UnitSpec later = Spec(12, 320, 100, 5, kPalette5);
  later.stopPictures = 6;
  later.first = 12, later.last = 18;
  auto damaged = [](UnitSpec::Damage d) {
    UnitSpec u = Spec(4, 64, 300, 13, kPalette13);
    u.stopPictures = 20;
    u.damage = d;
    return u;
  };
  // All of it came, only its size is wrong: shown until the next one.
  UnitSpec oversized = damaged(UnitSpec::kDeclaresMore);
  oversized.first = 4, oversized.last = 11;

  UnitSpec stopFirst = plain;
  stopFirst.stopBeforeStart = true;
  UnitSpec forced = plain;
  forced.forced = true;

  // A unit shown until the next one comes, which replaces it at its own time.
  UnitSpec replaced = Spec(4, 64, 300, 13, kPalette13);
  replaced.stopPictures = 30;
  replaced.first = 4, replaced.last = 10;
  UnitSpec replacing = Spec(11, 320, 100, 6, kPalette6);
  replacing.stopPictures = 8;
  replacing.first = 11, replacing.last = 19;

  UnitSpec first = Spec(0, 64, 300, 13, kPalette13);
  first.stopPictures = 3;
  first.first = 0, first.last = 3;

  return {
      {"ShownFromItsPictureToItsStop", {plain}},
      {"MuxedASecondAheadOfItsPicture", {far}},
      {"TheStreamsFirstPicture", {first}},
      {"AfterATableOffsetPastTheEnd", {damaged(UnitSpec::kTablePastEnd), later}},
      {"AfterATableOffsetOfZero", {damaged(UnitSpec::kTableZero), later}},
      // ffmpeg takes the next unit's packs for the missing bytes, and shows neither.
      {"AfterAUnitThatDeclaresMoreThanComes", {oversized, later}, false},
      {"AfterAUnitWhoseTailIsLost", {damaged(UnitSpec::kTailLost), later}, false},
      {"StopBeforeStartInOneSequence", {stopFirst}},
      // Shown on its pictures as any other while pictures come, none repainted.
      {"AForcedStart", {forced}},
      {"ANewUnitReplacesTheShownOne", {replaced, replacing}},
  };
}

class SubpictureVobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    vob = vftest::MakeVob("spu40", kPictures);
    ASSERT_FALSE(vob.empty());
    ASSERT_TRUE(vftest::Shell(BinDir() + "/regsvr " + BinDir() + "/" OVVIDEO_LIBRARY));
    host::StreamInfo info;
    const std::vector<vftest::Unit> video = vftest::ReadUnits(vob, host::UnitKind::Video, &info);
    ASSERT_FALSE(video.empty());
    firstScr = info.firstScr;
    // The first picture's time: the smallest of the first stamps.
    firstPts = -1;
    host::ProgramStream stream;
    std::string error;
    ASSERT_TRUE(stream.Open(vob, &error));
    host::Unit u;
    for (int n = 0; n < 20 && stream.Next(&u);)
      if (u.kind == host::UnitKind::Video && u.hasPts) {
        if (firstPts < 0 || u.pts < firstPts) firstPts = u.pts;
        ++n;
      }
    ASSERT_GE(firstPts, 0);
  }
  // The VOB with the units muxed in behind its first video pack.
  std::string Muxed(const std::string &name, const std::vector<UnitSpec> &units) {
    std::vector<uint8_t> data = ReadBytes(vob);
    std::vector<std::vector<uint8_t>> packs;
    for (const UnitSpec &u : units) {
      std::vector<uint8_t> bytes = UnitBytes(u);
      const auto p = testtools::PackUnit(bytes, true, firstPts + u.picture * kFrameTicks, 0x20, 1500);
      packs.insert(packs.end(), p.begin(), p.end());
    }
    EXPECT_TRUE(testtools::InsertPacks(&data, packs, 1));
    const std::string path = registry.Dir() + "/" + name + ".vob";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
    return path;
  }
  bool Dvdgraph(const std::string &input, const std::string &out, const std::string &options) {
    return vftest::Shell(BinDir() + "/dvdgraph '" + input + "' --video '" + out + "' --video-format yuy2 " + options);
  }
  testkit::TempRegistry registry;
  std::string vob;
  int64_t firstScr = 0, firstPts = 0;
};

class SubpictureVob : public SubpictureVobTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SubpictureVob, EachUnitShowsOnItsPictures) {
  const Case &c = GetParam();
  const std::string muxed = Muxed(c.name, c.units);
  for (const char *batch : {"", "--batch 1"}) {
    SCOPED_TRACE(batch);
    const std::string out = registry.Dir() + "/out.y4m";
    ASSERT_TRUE(Dvdgraph(muxed, out, std::string("--subpicture ") + batch));
    Frames422 frames;
    ASSERT_TRUE(frames.Read(out));
    ASSERT_EQ(frames.count, size_t(kPictures));
    for (const UnitSpec &u : c.units) {
      std::string shown;
      for (int f = 0; f < kPictures; ++f)
        shown += Same(frames.At(size_t(f), u.left + 32, u.top + 16), u.yuv) ? '#' : '.';
      EXPECT_EQ(shown, Expected(u)) << "unit of picture " << u.picture;
    }
  }
  if (!c.ffmpeg) return;
  // ffmpeg's pictures with the sub-pictures overlaid differ from its plain
  // decode on the same pictures.
  const std::string overlaid = registry.Dir() + "/overlaid.gray", plain = registry.Dir() + "/plain.gray";
  ASSERT_TRUE(vftest::Shell("ffmpeg -y -loglevel error -threads 1 -i '" + muxed +
                            "' -filter_complex '[0:v][0:s]overlay' -fps_mode passthrough -f rawvideo -pix_fmt gray '" +
                            overlaid + "' && ffmpeg -y -loglevel error -threads 1 -i '" + muxed +
                            "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt gray '" + plain + "'"));
  const std::vector<uint8_t> a = ReadBytes(overlaid), b = ReadBytes(plain);
  ASSERT_EQ(a.size(), size_t(kPictures) * 720 * 480);
  ASSERT_EQ(b.size(), a.size());
  for (const UnitSpec &u : c.units) {
    const size_t probe = size_t(u.top + 16) * 720 + size_t(u.left + 32);
    std::string shown;
    for (int f = 0; f < kPictures; ++f) {
      const size_t at = size_t(f) * 720 * 480 + probe;
      shown += a[at] != b[at] ? '#' : '.';
    }
    EXPECT_EQ(shown, Expected(u)) << "ffmpeg: unit of picture " << u.picture;
  }
}

// A later sequence's SET_CONTR blends the pixels already shown at the new
// contrast from its picture on: k = contrast + 1 sixteenths of the colour,
// (video x (16 - k) >> 4) + (colour x k >> 4), Cb and Cr from a pair's
// first pixel; background pixels of contrast 0 leave the video alone.
TEST_F(SubpictureVobTest, ALaterContrastChangeBlendsFromItsPicture) {
  UnitSpec u = Spec(5, 64, 300, 13, kPalette13);
  u.stopPictures = 15;
  const uint8_t half[4] = {0, 7, 15, 15};
  u.later = {{DelayTo(6), testtools::NibbleCommand(testtools::SPU_SET_CONTRAST, half)}};
  const std::string muxed = Muxed("contrast", {u});
  const std::string out = registry.Dir() + "/contrast.y4m", plainOut = registry.Dir() + "/plain.y4m";
  ASSERT_TRUE(Dvdgraph(muxed, out, "--subpicture"));
  ASSERT_TRUE(Dvdgraph(muxed, plainOut, ""));
  Frames422 frames, plain;
  ASSERT_TRUE(frames.Read(out));
  ASSERT_TRUE(plain.Read(plainOut));
  ASSERT_EQ(frames.count, size_t(kPictures));
  ASSERT_EQ(plain.count, size_t(kPictures));
  auto mix = [](int video, int colour, int k) { return (video * (16 - k) >> 4) + (colour * k >> 4); };
  const int probes[][2] = {{64, 300}, {100, 317}, {126, 331}, {127, 331}};
  for (int f = 0; f < kPictures; ++f) {
    for (const auto &p : probes) {
      const Colour v = plain.At(size_t(f), p[0], p[1]), got = frames.At(size_t(f), p[0], p[1]);
      const int k = f < 5 || f > 20 ? 0 : f < 12 ? 16 : 8;
      // Cb and Cr follow the pair's first pixel, which lies inside the unit too.
      const Colour want = {mix(v.y, u.yuv.y, k), mix(v.cb, u.yuv.cb, k), mix(v.cr, u.yuv.cr, k)};
      EXPECT_TRUE(Same(got, want)) << "picture " << f << " at " << p[0] << "," << p[1] << ": " << got.y << " " << got.cb
                                   << " " << got.cr << " for " << want.y << " " << want.cb << " " << want.cr;
    }
    // Outside the unit the picture is the plain one.
    EXPECT_TRUE(Same(frames.At(size_t(f), 200, 300), plain.At(size_t(f), 200, 300))) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubpictureVob, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
