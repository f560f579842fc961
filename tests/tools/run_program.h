// Runs a program for tests and collects what it wrote and how it ended.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testtools {

struct ProgramResult {
  int exitCode = -1;  // -1 when it did not exit normally (signal, failed start)
  std::string out;    // standard output
  std::string err;    // standard error
};

struct RunOptions {
  long fileSizeLimit = -1;    // when >= 0: RLIMIT_FSIZE of the child, bytes (SIGXFSZ ignored)
  long cpuSecondsLimit = -1;  // when >= 0: RLIMIT_CPU of the child: a program that spins is stopped
  int user = -1;              // when >= 0: the child's user and group id (the tests must run as root)
  // Changes to the child's environment: a name with a value sets it, with
  // none removes it; the rest is the test's own environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// Environment changes that leave a program no display to open: a DISPLAY
// that names no server, no Wayland display, SDL free to pick its video
// driver, and runtimeDir (an empty folder) as XDG_RUNTIME_DIR. SDL's video
// start-up leaves a buffer of libdbus behind, so the leak check of a
// sanitizer build is turned off in the child.
std::vector<std::pair<std::string, std::optional<std::string>>> NoDisplayEnvironment(const std::string &runtimeDir);

ProgramResult RunProgram(const std::string &path, const std::vector<std::string> &args, const RunOptions &options = {});

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool FileExists(const std::string &path);

// A user whom file permissions bind, for RunOptions::user: when the tests run
// as root (whom no permission stops), nobody, and dir (with what is in it)
// becomes nobody's; else -1, the tests' own user.
int PermissionBoundUser(const TempDir &dir);

}  // namespace testtools
