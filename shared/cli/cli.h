// The conventions every program's command line keeps: --help and -h print
// the usage and what the program is for on standard output (exit 0),
// --version prints the version (exit 0), and a usage error prints its
// reason and the usage on standard error (exit 2).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace cli {

// Answers --help, -h and --version given as the first argument; true when
// it did (the program then exits 0).
inline bool Answered(int argc, char **argv, const char *name, const char *usage, const char *about) {
  if (argc < 2) return false;
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(usage, stdout);
    if (about && *about) std::fputs(about, stdout);
    return true;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("%s (Tarnveil) %s\n", name, OV_VERSION);
    return true;
  }
  return false;
}

// Prints the reason and the usage on standard error; returns the status 2.
inline int UsageError(const char *name, const char *usage, const std::string &why) {
  if (!why.empty()) std::fprintf(stderr, "%s: %s\n", name, why.c_str());
  std::fputs(usage, stderr);
  return 2;
}

// An argument that names an option ("-x", "--x"; "-" alone is a file).
inline bool IsOption(const char *arg) { return arg[0] == '-' && arg[1] != '\0'; }

}  // namespace cli
