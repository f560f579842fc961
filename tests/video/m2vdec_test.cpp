// m2vdec on input it cannot decode (no picture in it, a directory) and on
// input longer than the memory it may take.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bmp_writer.h"
#include "mpeg_generator.h"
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
      {"pictures without a sequence",
       std::string("\0\0\1\0\0\x0F\xFF\xF8\0\0\1\1\x22\x33", 14) + std::string(3000, '\x55')},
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

TEST(M2vdec, ADirectoryIsRefusedWithAMessage) {
  TempDir dir;
  testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/m2vdec", {dir.path(), dir.File("out.y4m")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "m2vdec: " + dir.path() + ": is a directory\n");
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The input goes through a buffer of bounded size, whatever its length: a
// stream followed by far more zero stuffing than the address space allowed
// here, read from a pipe (no size known in advance), gives the stream's
// pictures.
TEST(M2vdec, ReadsInputLongerThanItsMemoryThroughABoundedBuffer) {
#ifdef OV_SANITIZE
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
  TempDir dir;
  testtools::GeneratorOptions options;
  options.width = 176;
  options.height = 144;
  const std::string stream = dir.File("in.m2v");
  ASSERT_TRUE(testtools::WriteFileBytes(stream, testtools::GenerateStream(options)));
  const std::string bin = OV_BINARY_DIR "/bin/m2vdec";
  testtools::ProgramResult whole = RunProgram(bin, {stream, dir.File("whole.y4m")});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // 300 MB of zeros after the stream; 100 MB of address space.
  const std::string script = "ulimit -v 100000 && { cat '" + stream + "' && head -c 300000000 /dev/zero; } | '" + bin +
                             "' /dev/stdin '" + dir.File("piped.y4m") + "'";
  testtools::ProgramResult piped = RunProgram("/bin/sh", {"-c", script});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, whole.err);
  EXPECT_TRUE(ReadAll(dir.File("piped.y4m")) == ReadAll(dir.File("whole.y4m")));
}

}  // namespace
