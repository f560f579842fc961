/*
 * Checks the two halves of the host's output path against values worked out by hand: turning a
 * media sample into a planar picture, and writing pictures and sound to Y4M and WAV files.
 * VideoType describes a frame, ConvertPicture reads raw bytes by that description into a Picture,
 * and PlaneOf or At reads the result back. The file test feeds pictures and PCM to the sinks,
 * calls End, and only then compares the bytes on disk. A converted picture may point into the
 * source bytes, so those buffers have to outlive it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kit.h"
#include "sink.h"

using namespace host;

namespace {

// The sign of h carries meaning for RGB: positive is a bottom-up frame, negative a top-down one.
// The default target of all zeros stands for the whole frame, as the callers that leave it out get
// the full size back.
CMediaType VideoType(const GUID &sub, int w, int h, int bits, RECT target = RECT{0, 0, 0, 0}) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto *v = reinterpret_cast<VIDEOINFOHEADER *>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  v->rcTarget = target;
  // In units of 100 ns, so 400000 is 40 ms, or 25 pictures a second.
  v->AvgTimePerFrame = 400000;
  v->bmiHeader.biWidth = w;
  v->bmiHeader.biHeight = h;
  v->bmiHeader.biBitCount = WORD(bits);
  return mt;
}

// Walks rows by stride but copies only the plane's width, so a picture lying inside a larger frame
// compares equal to a tightly packed list.
std::vector<uint8_t> PlaneOf(const Picture &p, int i) {
  std::vector<uint8_t> out;
  for (int r = 0; r < p.PlaneHeight(i); ++r)
    out.insert(out.end(), p.plane[i] + size_t(r) * p.stride[i], p.plane[i] + size_t(r) * p.stride[i] + p.PlaneWidth(i));
  return out;
}

TEST(Pictures, EachFormatConvertsToTheSamePlanes) {
  // One picture serves every conversion below, so each call must replace the size, sampling and
  // planes the one before it left.
  Picture p;
  std::string why;
  // YV12 4x2: Y, then V, then U; the picture reads them in place.
  std::vector<uint8_t> yv12 = {10, 11, 12, 13, 20, 21, 22, 23, /*V*/ 200, 201, /*U*/ 100, 101};
  ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 4, 2, 12), yv12.data(), yv12.size(), &p, &why)) << why;
  EXPECT_EQ(p.chroma, Picture::Chroma::C420);
  // Pointer equality proves that the luma was not copied: yv12 must stay alive and unchanged while
  // p is read.
  EXPECT_EQ(p.plane[0], yv12.data());
  EXPECT_EQ(PlaneOf(p, 0), (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
  EXPECT_EQ(PlaneOf(p, 1), (std::vector<uint8_t>{100, 101}));
  EXPECT_EQ(PlaneOf(p, 2), (std::vector<uint8_t>{200, 201}));
  // At takes luma coordinates for chroma planes too: x 3, y 1 halves to column 1, row 0 of U,
  // which is 101.
  EXPECT_EQ(p.At(1, 3, 1), 101);
  EXPECT_EQ(p.frameTime, 400000);
  // YV12 8x4 with a target of 4x2 at (2, 2): strides of the whole frame.
  std::vector<uint8_t> big(8 * 4 + 2 * 4 * 2);
  // Each byte holds its own offset, so an expected value names the place it was read from: Y is 0
  // to 31, V 32 to 39, U 40 to 47.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
  ASSERT_TRUE(
      ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 8, 4, 12, RECT{2, 2, 6, 4}), big.data(), big.size(), &p, &why))
      << why;
  // Row 2, column 2 of an 8-byte stride is 2 * 8 + 2 = 18; the next row begins 8 later, at 26.
  EXPECT_EQ(PlaneOf(p, 0), (std::vector<uint8_t>{18, 19, 20, 21, 26, 27, 28, 29}));
  EXPECT_EQ(PlaneOf(p, 1), (std::vector<uint8_t>{45, 46}));  // U row 1, columns 1 and 2
  EXPECT_EQ(PlaneOf(p, 2), (std::vector<uint8_t>{37, 38}));
  // An odd target (3x1 at (1, 1)) is copied with the chroma sample of each pair's first pixel.
  ASSERT_TRUE(
      ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 8, 4, 12, RECT{1, 1, 4, 2}), big.data(), big.size(), &p, &why))
      << why;
  EXPECT_EQ(PlaneOf(p, 0), (std::vector<uint8_t>{9, 10, 11}));
  // Pixels 1 and 3 begin the two pairs, and halved they give chroma columns 0 and 1: 40 and 41 in
  // U, 32 and 33 in V.
  EXPECT_EQ(PlaneOf(p, 1), (std::vector<uint8_t>{40, 41}));
  EXPECT_EQ(PlaneOf(p, 2), (std::vector<uint8_t>{32, 33}));
  // A 1x1 YV12 frame has no chroma bytes: grey chroma, nothing read past the luma.
  std::vector<uint8_t> one = {77};
  ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 1, 1, 12), one.data(), one.size(), &p, &why)) << why;
  EXPECT_EQ(p.At(0, 0, 0), 77);
  EXPECT_EQ(p.At(1, 0, 0), 128);
  EXPECT_EQ(p.At(2, 0, 0), 128);
  // YUY2 3x1 (odd width): the lone last pixel has no Cr.
  std::vector<uint8_t> yuy2 = {50, 60, 51, 70, 52, 61};
  ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_YUY2, 3, 1, 16), yuy2.data(), yuy2.size(), &p, &why)) << why;
  EXPECT_EQ(p.chroma, Picture::Chroma::C422);
  EXPECT_EQ(PlaneOf(p, 0), (std::vector<uint8_t>{50, 51, 52}));
  EXPECT_EQ(PlaneOf(p, 1), (std::vector<uint8_t>{60, 61}));
  EXPECT_EQ(PlaneOf(p, 2), (std::vector<uint8_t>{70, 128}));
  // RGB24 bottom-up 2x2 with a target of the top-right pixel only.
  std::vector<uint8_t> rgb = {0, 0, 0, 0, 0, 0, /*top row*/ 0, 0, 0, 255, 255, 255};
  ASSERT_TRUE(
      ConvertPicture(VideoType(MEDIASUBTYPE_RGB24, 2, 2, 24, RECT{1, 0, 2, 1}), rgb.data(), rgb.size(), &p, &why))
      << why;
  // The rows are stored bottom first, so the top row starts at byte 6 and its right pixel at byte
  // 9, the white one.
  ASSERT_EQ(p.width, 1);
  ASSERT_EQ(p.height, 1);
  EXPECT_EQ(p.chroma, Picture::Chroma::C444);
  EXPECT_EQ(p.At(0, 0, 0), 235);  // white
  EXPECT_EQ(p.At(1, 0, 0), 128);
  // RGB565 pure red, RGB555 pure green, RGB32 blue (top-down).
  const struct {
    GUID sub;
    int bits;
    std::vector<uint8_t> pixel;
    int y, cb, cr;
  } rgbCases[] = {
      {MEDIASUBTYPE_RGB565, 16, {0x00, 0xF8}, 80, 91, 237},
      {MEDIASUBTYPE_RGB555, 16, {0xE0, 0x03}, 141, 56, 37},
      {MEDIASUBTYPE_RGB32, 32, {255, 0, 0, 0}, 41, 240, 110},
  };
  // Five-bit channels are widened by a shift, so full red is 31 << 3 = 248, not 255: 16 + ((66 *
  // 248 + 128) >> 8) = 80, where 255 would give 82.
  for (const auto &c : rgbCases) {
    ASSERT_TRUE(ConvertPicture(VideoType(c.sub, 1, -1, c.bits), c.pixel.data(), c.pixel.size(), &p, &why)) << why;
    EXPECT_EQ(p.At(0, 0, 0), c.y) << c.bits;
    EXPECT_EQ(p.At(1, 0, 0), c.cb) << c.bits;
    EXPECT_EQ(p.At(2, 0, 0), c.cr) << c.bits;
  }
}

// Rows long enough for the vector loops and their tails: every pixel as the
// per-pixel formulas give it.
TEST(Pictures, WideRowsConvertPixelByPixel) {
  const int w = 37, h = 2;
  // Sized for the widest format, 4 bytes a pixel; the narrower ones read only the front of it.
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  // A fixed seed makes the same bytes on each run, so a failure can be repeated.
  uint32_t seed = 7;
  for (uint8_t &b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  Picture p;
  std::string why;
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  const struct {
    GUID sub;
    int bits;
  } rgb[] = {{MEDIASUBTYPE_RGB32, 32}, {MEDIASUBTYPE_RGB24, 24}, {MEDIASUBTYPE_RGB565, 16}, {MEDIASUBTYPE_RGB555, 16}};
  for (const auto &f : rgb) {
    ASSERT_TRUE(ConvertPicture(VideoType(f.sub, w, -h, f.bits), bytes.data(), bytes.size(), &p, &why)) << why;
    // Rows are packed to the byte, without the padding to 4 bytes usual in bitmaps: 37 pixels of
    // RGB24 take 111 bytes, not 112.
    const int stride = (w * f.bits + 7) / 8;
    for (int yy = 0; yy < h; ++yy)
      for (int x = 0; x < w; ++x) {
        const uint8_t *px = bytes.data() + yy * stride + x * f.bits / 8;
        int r, g, b;
        const unsigned word = unsigned(px[0]) | unsigned(px[1]) << 8;
        if (f.bits >= 24)
          b = px[0], g = px[1], r = px[2];
        else if (f.sub == MEDIASUBTYPE_RGB565)
          r = int(word >> 11 & 31) << 3, g = int(word >> 5 & 63) << 2, b = int(word & 31) << 3;
        else
          r = int(word >> 10 & 31) << 3, g = int(word >> 5 & 31) << 3, b = int(word & 31) << 3;
        // The sums for chroma can be negative, and the shift then rounds down, not toward zero; a
        // vector loop that rounds otherwise differs by one here.
        ASSERT_EQ(p.At(0, x, yy), clamp(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8))) << f.bits << " " << x;
        ASSERT_EQ(p.At(1, x, yy), clamp(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8))) << f.bits << " " << x;
        ASSERT_EQ(p.At(2, x, yy), clamp(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8))) << f.bits << " " << x;
      }
  }
  // YUY2, from an even and from an odd first column.
  for (LONG left : {0, 1}) {
    ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_YUY2, w, h, 16, RECT{left, 0, w, h}), bytes.data(), bytes.size(),
                               &p, &why))
        << why;
    const int stride = w * 2;
    for (int yy = 0; yy < h; ++yy)
      for (int x = 0; x < p.width; ++x) {
        // Two pixels share four bytes (Y, Cb, Y, Cr), and pair is the offset of the group holding
        // column sx: columns 2 and 3 both give 4.
        const int sx = left + x, pair = (sx & ~1) * 2;
        const uint8_t *row = bytes.data() + yy * stride;
        ASSERT_EQ(p.At(0, x, yy), row[sx * 2]) << left << " " << x;
        if (x % 2) continue;
        ASSERT_EQ(p.At(1, x, yy), row[pair + 1]) << left << " " << x;
        // From column 0 the last pixel, 36, is alone: its group starts at byte 72, so Cr would be
        // byte 75 of a 74-byte row, and grey is expected.
        ASSERT_EQ(p.At(2, x, yy), pair + 3 < stride ? row[pair + 3] : 128) << left << " " << x;
      }
  }
}

TEST(Pictures, TypesAndSizesThatDoNotAddUpAreRefused) {
  Picture p;
  std::string why;
  std::vector<uint8_t> small(10);
  // A 4x4 YV12 frame needs 16 + 4 + 4 = 24 bytes, and only 10 are given.
  EXPECT_FALSE(ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 4, 4, 12), small.data(), small.size(), &p, &why));
  // One byte would be enough for this frame, so it is the subtype that is refused.
  EXPECT_FALSE(ConvertPicture(VideoType(MEDIASUBTYPE_RGB8, 1, 1, 8), small.data(), small.size(), &p, &why));
  // The row size, 4 * 0x7FFFFFFF, does not fit in 32 bits; wrapped, it could pass a size check.
  EXPECT_FALSE(ConvertPicture(VideoType(MEDIASUBTYPE_RGB32, 0x7FFFFFFF, 1, 32), small.data(), small.size(), &p, &why));
  CMediaType cut = VideoType(MEDIASUBTYPE_RGB32, 1, 1, 32);
  // Twenty bytes end inside rcTarget, before the bitmap header with the width and height. The
  // pixel itself would fit the buffer.
  cut.cbFormat = 20;  // a format block shorter than its structure
  EXPECT_FALSE(ConvertPicture(cut, small.data(), small.size(), &p, &why));
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Files, Y4mAndWavOutputsWriteWholeFiles) {
  testkit::TempRegistry dir;  // a scratch folder
  std::string y4m = dir.Dir() + "/out.y4m", wav = dir.Dir() + "/out.wav";
  auto fill = [](Picture *p, int w, int h, Picture::Chroma chroma, std::vector<uint8_t> bytes) {
    p->width = w;
    p->height = h;
    p->chroma = chroma;
    // Must follow the size and sampling, from which the store's length comes; the bytes are then
    // Y, Cb and Cr without gaps.
    p->OwnPlanes();
    ASSERT_EQ(bytes.size(), p->store.size());
    std::copy(bytes.begin(), bytes.end(), p->store.begin());
  };
  std::vector<uint8_t> yv12(8 * 4 + 2 * 4 * 2);
  for (size_t i = 0; i < yv12.size(); ++i) yv12[i] = uint8_t(i);
  {
    auto out = MakeY4mOutput(y4m);
    Picture p;
    // 30000/1001 pictures a second last 333666.7 units, rounded here; the header must recover the
    // exact fraction. The next picture has another frame time, but the header stays as the first
    // one set it.
    p.frameTime = 333667;
    fill(&p, 4, 2, Picture::Chroma::C420, {100, 101, 102, 103, 104, 105, 106, 107, 90, 91, 80, 81});
    ASSERT_TRUE(out->Picture(p));
    // Planes inside a larger frame are written row by row.
    std::string why;
    ASSERT_TRUE(
        ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 8, 4, 12, RECT{2, 2, 6, 4}), yv12.data(), yv12.size(), &p, &why))
        << why;
    ASSERT_TRUE(out->Picture(p));
    // A picture of another sampling is averaged into the first's.
    fill(&p, 4, 2, Picture::Chroma::C444,
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 50, 60, 70, 80, 11, 21, 31, 41, 51, 61, 71, 81});
    ASSERT_TRUE(out->Picture(p));
    // One of another size ends the file (the run goes on, with the reason).
    for (int w : {2, 4}) {
      fill(&p, w, 2, Picture::Chroma::C420, std::vector<uint8_t>(size_t(w) * 2 + 2 * size_t(w / 2), 50));
      ASSERT_TRUE(out->Picture(p));
    }
    // The 4x2 picture after the odd one fits the file again, yet it is not written, and the reason
    // kept is that of the first change.
    EXPECT_NE(out->error.find("changes from 4x2 to 2x2 after picture 3"), std::string::npos) << out->error;
    ASSERT_TRUE(out->End());
  }
  std::string text = ReadFile(y4m);
  const std::string header = "YUV4MPEG2 W4 H2 F30000:1001 Ip A0:0 C420mpeg2\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  ASSERT_EQ(text.size(), header.size() + 3 * (6 + 8 + 2 + 2));
  auto frame = [&](int i) {
    std::string f = text.substr(header.size() + size_t(i) * 18, 18);
    EXPECT_EQ(f.substr(0, 6), "FRAME\n");
    return std::vector<uint8_t>(f.begin() + 6, f.end());
  };
  EXPECT_EQ(frame(0), (std::vector<uint8_t>{100, 101, 102, 103, 104, 105, 106, 107, 90, 91, 80, 81}));
  EXPECT_EQ(frame(1), (std::vector<uint8_t>{18, 19, 20, 21, 26, 27, 28, 29, 45, 46, 37, 38}));
  // Each chroma sample is the mean of a 2x2 block: (10 + 20 + 50 + 60) / 4 = 35 for the first Cb.
  EXPECT_EQ(frame(2), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 35, 55, 36, 56}));
  {
    auto out = MakeWavOutput(wav);
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    BYTE pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(out->Audio(f, pcm, 8, 0, true));
    ASSERT_TRUE(out->Audio(f, pcm, 4, 0, true));
    f.nSamplesPerSec = 44100;  // a changed format is not mixed in
    ASSERT_TRUE(out->Audio(f, pcm, 8, 0, true));
    EXPECT_FALSE(out->error.empty());
    ASSERT_TRUE(out->End());
  }
  std::string w = ReadFile(wav);
  ASSERT_EQ(w.size(), 44u + 12u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own 8-byte head: 44 + 12 - 8 = 48. Only the 8 and 4 bytes of the
  // first format count as sound.
  EXPECT_EQ(uint8_t(w[4]), 36 + 12);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(uint8_t(w[24]), 0x80);  // 48000 = 0xBB80
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(uint8_t(w[40]), 12);
  auto bad = MakeWavOutput(dir.Dir() + "/no/such/dir/x.wav");
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  BYTE b = 0;
  // Making the output for a path that cannot be opened still gives an object; the failure shows at
  // the first sound, with the file named in the error.
  EXPECT_FALSE(bad->Audio(f, &b, 1, 0, false));
  EXPECT_NE(bad->error.find("x.wav"), std::string::npos);
}

}  // namespace
