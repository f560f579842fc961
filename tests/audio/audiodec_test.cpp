// audiodec's exit status on input with nothing decodable: a message and 1;
// a stream whose frames decode (also muted) succeeds.
#include <gtest/gtest.h>

#include "ac3_writer.h"
#include "bmp_writer.h"
#include "run_program.h"

namespace {

using testtools::RunProgram;
using testtools::TempDir;
using testtools::WriteFileBytes;

TEST(Audiodec, InputWithNothingDecodableFails) {
  TempDir dir;
  std::vector<uint8_t> syncOnly(4000, 0x55);
  syncOnly[0] = 0x0B;
  syncOnly[1] = 0x77;
  std::vector<uint8_t> mpegSyncs(4000, 0xFF);  // sync words everywhere, no usable header
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *message;
  } cases[] = {
      {"zeros", std::vector<uint8_t>(5000, 0), "no AC-3 or MPEG audio sync word"},
      {"an AC-3 sync word before garbage", syncOnly, "no AC-3 frame could be decoded"},
      {"MPEG audio sync words only", mpegSyncs, "no MPEG audio frame could be decoded"},
  };
  const std::string in = dir.File("in.bin"), out = dir.File("out.wav");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(in, c.bytes));
    testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/audiodec", {in, out});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("audiodec: ") + in + ": " + c.message + "\n"), std::string::npos) << r.err;
  }
  // Frames the writer makes decode, also muted; one good frame among bad
  // ones is enough.
  std::vector<uint8_t> frames = WriteAc3Frame(Ac3FrameSpec{});
  Ac3FrameSpec bad;
  bad.allGroups = 127;
  std::vector<uint8_t> badFrame = WriteAc3Frame(bad);
  frames.insert(frames.begin(), badFrame.begin(), badFrame.end());
  frames.insert(frames.end(), badFrame.begin(), badFrame.end());
  ASSERT_TRUE(WriteFileBytes(in, frames));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{in, out}, std::vector<std::string>{in, out, "--mute"}}) {
    testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/audiodec", args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  // The bad frame alone does not.
  ASSERT_TRUE(WriteFileBytes(in, badFrame));
  EXPECT_EQ(RunProgram(OV_BINARY_DIR "/bin/audiodec", {in, out}).exitCode, 1);
  // Nor does a folder.
  testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/audiodec", {dir.path(), out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "audiodec: " + dir.path() + ": is a directory\n");
}

}  // namespace
