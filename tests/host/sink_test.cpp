#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sink.h"
#include "support.h"

using namespace host;

namespace {

CMediaType VideoType(const GUID &sub, int w, int h, int bits, RECT target = RECT{0, 0, 0, 0}) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto *v = reinterpret_cast<VIDEOINFOHEADER *>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  v->rcTarget = target;
  v->AvgTimePerFrame = 400000;
  v->bmiHeader.biWidth = w;
  v->bmiHeader.biHeight = h;
  v->bmiHeader.biBitCount = WORD(bits);
  return mt;
}

TEST(Pictures, EachFormatConvertsToTheSamePlanes) {
  Picture p;
  std::string why;
  // YV12 4x2: Y, then V, then U.
  std::vector<uint8_t> yv12 = {10, 11, 12, 13, 20, 21, 22, 23, /*V*/ 200, 201, /*U*/ 100, 101};
  ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 4, 2, 12), yv12.data(), yv12.size(), &p, &why)) << why;
  EXPECT_EQ(p.chroma, Picture::Chroma::C420);
  EXPECT_EQ(p.y, (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
  EXPECT_EQ(p.cb, (std::vector<uint8_t>{100, 100, 101, 101, 100, 100, 101, 101}));
  EXPECT_EQ(p.cr[3], 201);
  EXPECT_EQ(p.frameTime, 400000);
  // YUY2 3x1 (odd width): the lone last pixel has no Cr.
  std::vector<uint8_t> yuy2 = {50, 60, 51, 70, 52, 61};
  ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_YUY2, 3, 1, 16), yuy2.data(), yuy2.size(), &p, &why)) << why;
  EXPECT_EQ(p.y, (std::vector<uint8_t>{50, 51, 52}));
  EXPECT_EQ(p.cb, (std::vector<uint8_t>{60, 60, 61}));
  EXPECT_EQ(p.cr, (std::vector<uint8_t>{70, 70, 128}));
  // RGB24 bottom-up 2x2 with a target of the top-right pixel only.
  std::vector<uint8_t> rgb = {0, 0, 0, 0, 0, 0, /*top row*/ 0, 0, 0, 255, 255, 255};
  ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_RGB24, 2, 2, 24, RECT{1, 0, 2, 1}), rgb.data(), rgb.size(), &p,
                             &why))
      << why;
  ASSERT_EQ(p.width, 1);
  ASSERT_EQ(p.height, 1);
  EXPECT_EQ(p.y[0], 235);  // white
  EXPECT_EQ(p.cb[0], 128);
  // RGB565 pure red.
  std::vector<uint8_t> red = {0x00, 0xF8};
  ASSERT_TRUE(ConvertPicture(VideoType(MEDIASUBTYPE_RGB565, 1, -1, 16), red.data(), red.size(), &p, &why)) << why;
  EXPECT_NEAR(p.y[0], 80, 1);
  EXPECT_NEAR(p.cr[0], 236, 1);
}

TEST(Pictures, TypesAndSizesThatDoNotAddUpAreRefused) {
  Picture p;
  std::string why;
  std::vector<uint8_t> small(10);
  EXPECT_FALSE(ConvertPicture(VideoType(MEDIASUBTYPE_YV12, 4, 4, 12), small.data(), small.size(), &p, &why));
  EXPECT_FALSE(ConvertPicture(VideoType(MEDIASUBTYPE_RGB8, 1, 1, 8), small.data(), small.size(), &p, &why));
  EXPECT_FALSE(ConvertPicture(VideoType(MEDIASUBTYPE_RGB32, 0x7FFFFFFF, 1, 32), small.data(), small.size(), &p, &why));
  CMediaType cut = VideoType(MEDIASUBTYPE_RGB32, 1, 1, 32);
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
  testing_dshow::TempRegistry dir;  // a scratch folder
  std::string y4m = dir.Dir() + "/out.y4m", wav = dir.Dir() + "/out.wav";
  {
    auto out = MakeY4mOutput(y4m);
    Picture p;
    p.width = 4;
    p.height = 2;
    p.y.assign(8, 100);
    p.cb.assign(8, 90);
    p.cr.assign(8, 80);
    p.frameTime = 333667;
    p.chroma = Picture::Chroma::C420;
    ASSERT_TRUE(out->Picture(p));
    p.width = 2;  // a smaller later picture is padded
    p.y.assign(4, 50);
    p.cb.assign(4, 90);
    p.cr.assign(4, 80);
    ASSERT_TRUE(out->Picture(p));
    ASSERT_TRUE(out->End());
  }
  std::string text = ReadFile(y4m);
  const std::string header = "YUV4MPEG2 W4 H2 F30000:1001 Ip A0:0 C420mpeg2\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  ASSERT_EQ(text.size(), header.size() + 2 * (6 + 8 + 2 + 2));
  EXPECT_EQ(text.substr(header.size(), 6), "FRAME\n");
  size_t second = header.size() + 18 + 6;
  EXPECT_EQ(uint8_t(text[second]), 50);
  EXPECT_EQ(uint8_t(text[second + 2]), 16);  // padding is black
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
  EXPECT_EQ(uint8_t(w[4]), 36 + 12);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(uint8_t(w[24]), 0x80);  // 48000 = 0xBB80
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(uint8_t(w[40]), 12);
  auto bad = MakeWavOutput(dir.Dir() + "/no/such/dir/x.wav");
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  BYTE b = 0;
  EXPECT_FALSE(bad->Audio(f, &b, 1, 0, false));
  EXPECT_NE(bad->error.find("x.wav"), std::string::npos);
}

}  // namespace
