// The command-line conventions every program keeps: --help and -h answer on
// standard output with status 0, --version names the program, and a usage
// error says so on standard error with status 2. pkxconv keeps the
// messages and statuses of its own command line.
#include <gtest/gtest.h>

#include "run_program.h"

namespace {

using testtools::ProgramResult;
using testtools::RunOptions;
using testtools::RunProgram;

const char *const kPrograms[] = {"blitbench", "pkxbrowse",   "dvdgraph",      "regsvr",   "m2vdec",
                                 "audiodec",  "m2vgen",      "mpegaudio_gen", "ac3edit",  "textshot",
                                 "y4mcmp",    "samplesheet", "spritemodes",   "cpu_probe"};

std::string Bin(const std::string &name) { return std::string(OV_BINARY_DIR) + "/bin/" + name; }

// No display to open, so a program that would open a window cannot.
RunOptions Quiet() {
  RunOptions o;
  o.environment = {
      {"OV_SCREEN_BACKEND", std::string("headless")}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  return o;
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
  for (const char *program : kPrograms) {
    SCOPED_TRACE(program);
    for (const char *help : {"--help", "-h"}) {
      ProgramResult r = RunProgram(Bin(program), {help}, Quiet());
      EXPECT_EQ(r.exitCode, 0) << help << "\n" << r.err;
      EXPECT_NE(r.out.find("usage: " + std::string(program)), std::string::npos) << help << "\n" << r.out;
      EXPECT_EQ(r.err, "") << help;
    }
    ProgramResult v = RunProgram(Bin(program), {"--version"}, Quiet());
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_EQ(v.out.rfind(std::string(program) + " (Tarnveil) ", 0), 0u) << v.out;
    ProgramResult bad = RunProgram(Bin(program), {"--no-such-option"}, Quiet());
    EXPECT_EQ(bad.exitCode, 2) << bad.out << bad.err;
    EXPECT_NE(bad.err.find("usage: " + std::string(program)), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
}

// Values out of their range are usage errors too.
TEST(CommandLine, ValuesOutOfRangeAreRefused) {
  const struct {
    const char *program;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"audiodec", {"in", "out", "--dualmono", "99"}, "--dualmono takes 0, 1, 2 or 3"},
      {"audiodec", {"in", "out", "--type", "dts"}, "--type takes ac3 or mpeg"},
      {"audiodec", {"in"}, "an input and an output file are needed"},
      {"m2vdec", {"in", "out", "--cpu", "vax"}, "no code path vax"},
      {"m2vdec", {"in", "out", "--format", "rgb8"}, "no output format rgb8"},
      {"dvdgraph", {"in", "--play", "--video", "out.y4m"}, "--play shows the stream and writes no files"},
      {"dvdgraph", {"in", "--video", "-", "--audio", "-"}, "only one output can be standard output"},
      {"regsvr", {}, "no library given"},
  };
  for (const auto &c : cases) {
    ProgramResult r = RunProgram(Bin(c.program), c.args, Quiet());
    EXPECT_EQ(r.exitCode, 2) << c.program << " " << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.program << "\n" << r.err;
  }
}

// pkxconv's command line is its own: any other count of arguments gets its
// usage message on standard error and status 1, --help among them.
TEST(CommandLine, PkxconvKeepsItsOwnUsage) {
  for (const char *arg : {"--help", "--version"}) {
    ProgramResult r = RunProgram(Bin("pkxconv"), {arg});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Usage : pkxconv width height ofsx ofsy colorkey[pxxx|rrrgggbbb|null] infile outfile.\n");
  }
}

}  // namespace
