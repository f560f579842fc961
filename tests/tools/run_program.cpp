/*
 * Runs a program as a child process and gathers its output through two unlinked temporary files.
 * Files, unlike pipes, do not fill up and block the child while nobody reads, so RunProgram can
 * wait for the end first and read afterwards. The child sets its streams, then its limits, then
 * its user, and last execs. The other helpers prepare such a run: an environment, a temporary
 * folder and a user.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace testtools {
namespace {
std::string Slurp(int fd) {
  std::string s;
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading has to go back to the start.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

int TempFile() {
  char name[] = "/tmp/ovrunXXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}
}  // namespace

ProgramResult RunProgram(const std::string &path, const std::vector<std::string> &args, const RunOptions &options) {
  ProgramResult result;
  int outFd = TempFile();
  int errFd = TempFile();
  if (outFd < 0 || errFd < 0) return result;
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // The child's environment, made here: nothing is allocated after fork.
  // The last change of a name is the one that holds.
  std::map<std::string, std::optional<std::string>> changes;
  for (const auto &change : options.environment) changes[change.first] = change.second;
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto &change : changes)
    if (change.second) env.push_back(change.first + "=" + *change.second);
  // Taken after env is complete: a later push_back could move the strings and leave these pointers
  // dangling.
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    // The limit also covers the captured output, as that goes to regular files. With SIGXFSZ
    // ignored, a write beyond it fails with an error instead of killing the child.
    if (options.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.cpuSecondsLimit >= 0) {
      // The soft limit sends SIGXCPU; the hard one, a second later, kills a child that ignores it.
      rlimit limit{rlim_t(options.cpuSecondsLimit), rlim_t(options.cpuSecondsLimit + 1)};
      setrlimit(RLIMIT_CPU, &limit);
    }
    // Groups go before the user id, because after setuid the child may no longer change them. Exit
    // code 126 reports a failure here, 127 a failed exec.
    if (options.user >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(gid_t(options.user)) != 0 || setuid(uid_t(options.user)) != 0))
      _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  result.out = Slurp(outFd);
  result.err = Slurp(errFd);
  close(outFd);
  close(errFd);
  return result;
}

std::vector<std::pair<std::string, std::optional<std::string>>> NoDisplayEnvironment(const std::string &runtimeDir) {
  // Appended, so the caller's own sanitizer options stay in force.
  const char *asan = std::getenv("ASAN_OPTIONS");
  return {{"DISPLAY", std::string(":4711")},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"SDL_VIDEODRIVER", std::nullopt},
          {"XDG_RUNTIME_DIR", runtimeDir},
          {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
}

TempDir::TempDir() {
  char name[] = "/tmp/ovtestXXXXXX";
  if (mkdtemp(name)) path_ = name;
}

TempDir::~TempDir() {
  // An empty path_ means mkdtemp failed and there is nothing to remove.
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

bool FileExists(const std::string &path) {
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Call it once dir is filled: files that root adds later stay root's. lchown changes a link
// itself, not its target.
int PermissionBoundUser(const TempDir &dir) {
  if (geteuid() != 0) return -1;
  const int nobody = 65534;
  std::error_code ec;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path(), ec))
    (void)lchown(entry.path().c_str(), nobody, nobody);
  (void)chown(dir.path().c_str(), nobody, nobody);
  return nobody;
}

}  // namespace testtools
