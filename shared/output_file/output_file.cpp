#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/file_links.h"

namespace {

// ---- temporaries removed by a signal that ends the program

struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
Slot g_slots[16];
std::mutex g_slotsMutex;
bool g_handlersInstalled = false;  // under g_slotsMutex
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

extern "C" void RemoveTemporariesAndDie(int sig) {
  for (Slot &slot : g_slots)
    if (slot.used.load()) unlink(slot.path);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with its default action once the handler returns
}

// Installs the handler for the signals whose action is still the default:
// a signal the program ignores or handles itself is left to the program.
void InstallHandlers() {
  if (g_handlersInstalled) return;
  g_handlersInstalled = true;
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigfillset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// Records a temporary for the handler; -1 when every slot is taken (the
// next run then removes it as stale).
int Remember(const std::string &path) {
  if (path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  InstallHandlers();
  for (int i = 0; i < int(sizeof g_slots / sizeof g_slots[0]); ++i) {
    if (g_slots[i].used.load()) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].used.store(true);
    return i;
  }
  return -1;
}

void Forget(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  g_slots[slot].used.store(false);
}

// ---- names

const char *ProgramName() { return program_invocation_short_name; }

// The process that made a temporary of this program's, from its name
// ".NAME.PROGRAM.PID.XXXXXX"; 0 when the name is no such temporary.
pid_t TemporaryOwner(const std::string &entry, const std::string &program) {
  if (entry.size() < 8 || entry[0] != '.') return 0;
  const size_t suffix = entry.size() - 7;  // ".XXXXXX"
  if (entry[suffix] != '.') return 0;
  size_t digits = suffix;
  while (digits > 0 && entry[digits - 1] >= '0' && entry[digits - 1] <= '9') --digits;
  if (digits == suffix || suffix - digits > 9) return 0;
  const std::string tag = "." + program + ".";
  if (digits < tag.size() + 1 || entry.compare(digits - tag.size(), tag.size(), tag) != 0) return 0;
  return pid_t(std::stol(entry.substr(digits, suffix - digits)));
}

// Removes the temporaries of this program in the folder that belong to
// processes that no longer run.
void RemoveStaleTemporaries(const std::string &dir) {
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const std::string program = ProgramName();
  while (const dirent *e = readdir(d)) {
    const pid_t owner = TemporaryOwner(e->d_name, program);
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string path = dir + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
  }
  closedir(d);
}

// Creates a new temporary "<prefix>XXXXXX" with the mode given (the umask
// applies); the descriptor, or -1 with errno set.
int CreateTemporary(const std::string &prefix, mode_t mode, std::string *path) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      *path = name;
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// Closes the output and checks that everything reached the file (the disk,
// with sync).
bool CloseOutput(FILE *file, bool ok, bool sync, bool *regular) {
  struct stat st;
  *regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
  if (std::fflush(file) != 0 || std::ferror(file)) ok = false;
  if (ok && sync && *regular && fsync(fileno(file)) != 0) ok = false;
  const int error = errno;
  if (std::fclose(file) != 0)
    ok = false;
  else
    errno = error;  // the reason of a failure before the close
  return ok;
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

OutputFile::OutputFile(const char *name, unsigned flags)
    : name_(name), target_(platform::FollowLinks(name)), flags_(flags) {
  struct stat st, out;
  if ((flags & kDashIsStdout) && name_ == "-") {
    dash_ = stdout_ = true;
    return;
  }
  if (stat(name, &st) == 0 && fstat(STDOUT_FILENO, &out) == 0 && SameFile(st, out)) {
    stdout_ = true;  // written in place, where the shell opened it
    return;
  }
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return;  // written in place, or refused by the open
  if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    error_ = errno;
    return;
  }
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string base = target_.substr(slash == std::string::npos ? 0 : slash + 1);
  RemoveStaleTemporaries(dir);
  std::string temp;
  // No signal may end the program between making the temporary and
  // recording it for the handler.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int sig : kCleanupSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  const int fd = CreateTemporary(dir + "." + base + "." + ProgramName() + "." + std::to_string(getpid()) + ".",
                                 exists ? 0600 : 0666, &temp);
  if (fd >= 0) slot_ = Remember(temp);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return;  // a folder that takes no new file: written in place
  temp_ = temp;
  if (exists) {
    // Owner first: a change of owner clears the set-id bits.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) (void)fchown(fd, st.st_uid, st.st_gid);
    fchmod(fd, st.st_mode & 07777);
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    unlink(temp_.c_str());
    Forget(slot_);
    slot_ = -1;
    temp_.clear();
  }
}

OutputFile::~OutputFile() {
  if (file_ && !dash_) std::fclose(file_);
  if (!temp_.empty()) unlink(temp_.c_str());
  Forget(slot_);
}

FILE *OutputFile::Open() {
  if (error_) {
    errno = error_;
    return nullptr;
  }
  if (dash_) return file_ = stdout;
  if (!file_) file_ = std::fopen(name_.c_str(), "wb");
  return file_;
}

bool OutputFile::Finish(bool ok) {
  if (!file_) return false;
  if (dash_) {
    file_ = nullptr;
    return std::fflush(stdout) == 0 && !std::ferror(stdout) && ok;
  }
  bool regular = false;
  ok = CloseOutput(file_, ok, !(flags_ & kNoSync), &regular);
  file_ = nullptr;
  if (!temp_.empty()) {
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
    const int error = errno;  // why it failed, for the caller to say
    if (!ok) unlink(temp_.c_str());
    errno = error;
    temp_.clear();
    Forget(slot_);
    slot_ = -1;
  } else if (!ok && regular && !stdout_) {
    // Only a file of our own making goes; a device or pipe named as output
    // stays, and so does the file the shell opened as standard output.
    const int error = errno;
    std::remove(name_.c_str());
    errno = error;
  }
  return ok;
}
