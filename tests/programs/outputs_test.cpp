// The decoders' outputs appear whole or not at all: a run that fails (the
// file system refuses the writes, nothing could be decoded) leaves the
// previous file as it was and nothing beside it; a run that succeeds
// replaces it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include "bmp_writer.h"
#include "run_program.h"

namespace {

using testtools::ProgramResult;
using testtools::RunOptions;
using testtools::RunProgram;
using testtools::TempDir;

// Runs the decoder programs on media that ffmpeg makes on the spot and checks the files they leave
// behind. The first test runs the same command twice over a known 3000-byte file, once under a
// file size limit and once without, so that it has to fail and then succeed. The second compares a
// stream written to a file with the same stream sent through a pipe. Both work inside a TempDir
// and are skipped when ffmpeg is not installed.
std::string Bin(const std::string &name) { return std::string(OV_BINARY_DIR) + "/bin/" + name; }

// Reads the entry names and sorts them, since readdir promises no order. A directory that cannot
// be opened gives an empty list, just as an empty one does.
std::vector<std::string> ListDir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Outputs, AFailedRunLeavesThePreviousFile) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::string es = dir.File("in.m2v"), ac3 = dir.File("in.ac3"), vob = dir.File("in.vob");
  // One VOB is encoded, then its video and audio are copied out without encoding again, so the
  // three inputs carry the same streams. The && chain gives a nonzero status if one of the steps
  // fails.
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine -t 0.4 -threads 1 "
                         "-c:v mpeg2video -c:a ac3 -f dvd '" +
                         vob + "' && ffmpeg -v error -i '" + vob + "' -c copy -an -f mpeg2video '" + es +
                         "' && ffmpeg -v error -i '" + vob + "' -c copy -vn -f ac3 '" + ac3 + "'")
                            .c_str()),
            0);
  const std::string out = dir.File("out");
  const struct {
    const char *program;
    std::vector<std::string> args;
  } cases[] = {
      {"m2vdec", {es, out}},
      {"audiodec", {ac3, out}},
      {"dvdgraph", {vob, "--video", out}},
      {"dvdgraph", {vob, "--audio", out}},
  };
  // At 3000 bytes the old file fits under the 10000-byte limit, and its size cannot be mistaken
  // for a complete new output.
  const std::vector<uint8_t> previous(3000, 0xAA);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
    RunOptions env;
    env.environment = {{"OV_REGISTRY", dir.File("registry")}};
    // The file system takes no more than 10000 bytes of a file.
    ASSERT_TRUE(testtools::WriteFileBytes(out, previous));
    // The limit goes on a copy, so env stays unlimited for the second run below.
    RunOptions limited = env;
    limited.fileSizeLimit = 10000;
    ProgramResult r = RunProgram(Bin(c.program), c.args, limited);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // This is the system's text for EFBIG. Status 1 together with this message shows that the
    // program handled the failed write itself and was not ended by the SIGXFSZ signal.
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(testtools::ReadFileBytes(out), previous);
    // Only names that start with a dot count as leftovers. The inputs and "out" have none, so the
    // expected number is 0.
    std::vector<std::string> left = ListDir(dir.path());
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string &n) { return n[0] == '.'; }), 0)
        << "a temporary file was left";
    // Unlimited, the run replaces the file.
    r = RunProgram(Bin(c.program), c.args, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A size above 10000 shows that the old 3000 bytes are gone and also that the limited run
    // really had a limit to hit.
    EXPECT_GT(testtools::ReadFileBytes(out).size(), 10000u);
  }
  // Input with nothing to decode gives no output at all.
  ASSERT_TRUE(testtools::WriteFileBytes(dir.File("junk"), std::vector<uint8_t>(5000, 0x55)));
  for (const char *program : {"m2vdec", "audiodec"}) {
    // Bytes of 0x55 hold neither the 00 00 01 of an MPEG start code nor the 0B 77 that opens an
    // AC-3 frame. Nothing made "none" before, so if it exists this run created it.
    ProgramResult r = RunProgram(Bin(program), {dir.File("junk"), dir.File("none")});
    EXPECT_EQ(r.exitCode, 1) << program;
    EXPECT_FALSE(testtools::FileExists(dir.File("none"))) << program;
  }
}

// "-" is standard output: the stream goes there whole.
TEST(Outputs, DashIsStandardOutput) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::string es = dir.File("in.m2v"), ac3 = dir.File("in.ac3");
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -threads 1 "
                         "-c:v mpeg2video '" +
                         es + "' && ffmpeg -v error -f lavfi -i sine -t 0.2 -threads 1 -c:a ac3 '" + ac3 + "'")
                            .c_str()),
            0);
  for (const char *program : {"m2vdec", "audiodec"}) {
    SCOPED_TRACE(program);
    const std::string file = dir.File(std::string(program) + ".out");
    ASSERT_EQ(RunProgram(Bin(program), {program[0] == 'm' ? es : ac3, file}).exitCode, 0);
    const std::string piped = dir.File(std::string(program) + ".piped");
    // Going through cat gives the decoder a real pipe, which cannot seek, where a plain
    // redirection would give it a file. The shell returns the status of cat, so the decoder's own
    // result shows in the comparison below.
    ASSERT_EQ(
        std::system(
            (Bin(program) + " '" + (program[0] == 'm' ? es : ac3) + "' - 2>/dev/null | cat > '" + piped + "'").c_str()),
        0);
    const std::vector<uint8_t> whole = testtools::ReadFileBytes(file), got = testtools::ReadFileBytes(piped);
    // This has to stop the test on a mismatch, because std::equal below reads as many bytes from
    // whole as got holds.
    ASSERT_EQ(got.size(), whole.size());
    if (program[0] == 'm') {
      EXPECT_TRUE(got == whole);
    } else {
      // A pipe cannot take the sizes afterwards: its WAV header says "unknown".
      EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), whole.begin() + 44));
      // Bytes 40 to 43 are the data size in a 44-byte WAV header, here all ones. Samples start at
      // byte 44 and have to match exactly.
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + 40, got.begin() + 44), std::vector<uint8_t>(4, 0xFF));
    }
  }
}

}  // namespace
