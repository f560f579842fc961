// The YUV4MPEG2 writer's header: the sample aspect of every MPEG-1 pel
// aspect code and MPEG-2 display aspect as ffmpeg gives them, and a stream
// whose pictures change their field order marked mixed once it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "run_program.h"
#include "y4m_writer.h"

namespace {

TEST(Y4mHeader, SampleAspectOfEveryCode) {
  // MPEG-1's pel aspect table, as the nearest ratios of numbers up to 255.
  const y4m::Ratio mpeg1[16] = {{0, 0},     {1, 1},     {49, 33},   {64, 45}, {239, 182}, {36, 29},
                                {32, 27},   {169, 151}, {178, 163}, {54, 53}, {196, 201}, {187, 200},
                                {200, 219}, {127, 147}, {134, 161}, {0, 0}};
  for (unsigned code = 0; code < 16; ++code) EXPECT_EQ(y4m::Mpeg1SampleAspect(code), mpeg1[code]) << code;
  const struct {
    unsigned code;
    int width, height;
    y4m::Ratio sar;
  } mpeg2[] = {
      {1, 720, 480, {1, 1}},         {2, 720, 480, {8, 9}},     {3, 720, 480, {32, 27}}, {2, 720, 576, {16, 15}},
      {3, 720, 576, {64, 45}},       {4, 720, 480, {221, 150}}, {3, 1920, 1080, {1, 1}}, {2, 352, 240, {10, 11}},
      {4, 1920, 1080, {1989, 1600}}, {0, 720, 480, {0, 0}},     {5, 720, 480, {0, 0}},
  };
  for (const auto &c : mpeg2)
    EXPECT_EQ(y4m::Mpeg2SampleAspect(c.code, c.width, c.height), c.sar) << c.code << " " << c.width << "x" << c.height;
}

TEST(Y4mHeader, FieldOrderThatChangesIsMarkedMixed) {
  testtools::TempDir dir;
  const std::string path = dir.File("out.y4m");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  y4m::Writer w(fd);
  y4m::Format f;
  f.width = 2;
  f.height = 2;
  f.rate = {25, 1};
  w.NoteFields(y4m::Fields::kTopFirst);
  f.fields = w.FirstFields();
  ASSERT_TRUE(w.Start(f));
  const uint8_t y[4] = {1, 2, 3, 4}, u[1] = {5}, v[1] = {6};
  const uint8_t *const planes[3] = {y, u, v};
  const size_t strides[3] = {2, 1, 1};
  ASSERT_TRUE(w.Frame(planes, strides));
  w.NoteFields(y4m::Fields::kTopFirst);
  w.NoteFields(y4m::Fields::kBottomFirst);
  ASSERT_TRUE(w.Frame(planes, strides));
  ASSERT_TRUE(w.Finish());
  close(fd);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), std::string("YUV4MPEG2 W2 H2 F25:1 Im A0:0 C420mpeg2\nFRAME\n\1\2\3\4\5\6FRAME\n\1\2\3\4\5\6"));
}

}  // namespace
