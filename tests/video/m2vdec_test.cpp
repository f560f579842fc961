// m2vdec's exit status on input with no picture in it: a message and 1,
// whatever it was asked to write.
#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "run_program.h"

namespace {

using testtools::RunProgram;
using testtools::TempDir;

TEST(M2vdec, InputWithNothingDecodableFails) {
  TempDir dir;
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"zeros", std::string(5000, '\0')},
      // Start codes of pictures and slices, but no sequence header before them.
      {"pictures without a sequence", std::string("\0\0\1\0\0\x0F\xFF\xF8\0\0\1\1\x22\x33", 14) +
                                          std::string(3000, '\x55')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.File("in.m2v");
    ASSERT_TRUE(testtools::WriteFileBytes(in, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{in, dir.File("out.y4m")}, {in, dir.File("out.raw"), "--format", "yv12"}}) {
      testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/m2vdec", args);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find("m2vdec: " + in + ": no picture could be decoded\n"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
