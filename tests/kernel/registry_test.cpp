/*
 * Exercises the Win32 registry calls over their store, a text file whose path comes from
 * OV_REGISTRY. Each test gets its own folder, changes the registry through the calls, then checks
 * return codes and the bytes of the file, or edits the file by hand and expects the next call to
 * notice. The environment variable is process-wide state that forked children inherit, which is
 * how several processes come to share one registry. Later tests drop to an unprivileged user in a
 * child and bring the result back as an exit status, with standard error captured for the
 * messages.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// must tell them apart uses access().
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Truncates in place, so an existing file keeps its permissions. The folder must exist already,
// and a failure to open goes unreported.
void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// SetUp names a path in "sub" but does not create that folder. Tests that begin with a registry
// call rely on the write to create it; those that write the file by hand call mkdir first.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/ovregXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/sub/registry";
    setenv("OV_REGISTRY", path_.c_str(), 1);
  }
  // Forked children leave through _exit, so this runs in the parent alone and the folder stays
  // while children use it.
  void TearDown() override {
    unsetenv("OV_REGISTRY");
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  // The fallback covers a missing key, a missing value and one too big for four bytes; the type is
  // not checked. Callers pass a fallback that differs from the value they expect, or else expect
  // the fallback itself.
  DWORD ReadDword(HKEY root, const char *key, const char *name, DWORD fallback) {
    HKEY k;
    if (RegOpenKeyA(root, key, &k) != ERROR_SUCCESS) return fallback;
    DWORD v = 0, size = 4;
    LONG rc = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? v : fallback;
  }
  std::string dir_, path_;
};

TEST_F(Registry, ValuesPersistInTheFileAndMissingOnesGiveTheDefault) {
  // No file exists yet, and reading must not need one.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck", "DeinterlaceMode", 1), 1u);
  HKEY k;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck", "DeinterlaceMode", 1), 1u);  // no value
  // Zero differs from the fallback of 1, so a stored zero cannot be mistaken for a missing value.
  DWORD zero = 0;
  ASSERT_EQ(RegSetValueExA(k, "DeinterlaceMode", 0, REG_DWORD, reinterpret_cast<BYTE *>(&zero), 4), ERROR_SUCCESS);
  // Holds characters that mean something in the file format, plus a control character. sizeof
  // counts the closing NUL too, so 19 bytes are stored and must come back.
  const char text[] = "100% = odd [name]\x01";
  ASSERT_EQ(RegSetValueExA(k, "Odd name=%", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
            ERROR_SUCCESS);
  const BYTE blob[2] = {0, 0xff};
  // A null name sets the key's unnamed value; the bytes 0 and 0xff show that binary data is not
  // cut at a NUL.
  ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_BINARY, blob, 2), ERROR_SUCCESS);
  RegCloseKey(k);

  std::string file = ReadFile(path_);
  EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Orvane\\DiscDeck]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("DeinterlaceMode=dword:0x00000000\n"), std::string::npos) << file;
  // A writer's temporary is named after its process id. None may remain once the write is done.
  EXPECT_EQ(access((path_ + ".tmp" + std::to_string(getpid())).c_str(), F_OK), -1);

  // Another process rewrites the file: the next access sees the new contents.
  WriteFile(path_, file + "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\DiscDeck\\OVAudio]\nAudioBits=dword:0x8\n");
  // Key and value names are given in another case than in the file, so lookup has to ignore case.
  // The fallback 16 would show that the edit was missed.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\orvane\\DiscDeck\\ovaudio", "audiobits", 16), 8u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck", "DeinterlaceMode", 1), 0u);

  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck", &k), ERROR_SUCCESS);
  char buf[64];
  // Four bytes are too few for the text, so the call fails but puts the needed size, 19, in size.
  DWORD size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExA(k, "odd NAME=%", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Odd name=%", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Both strings are built with explicit lengths, so the closing NUL is part of the comparison.
  EXPECT_EQ(std::string(buf, size), std::string(text, sizeof text));
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::string(buf, size), std::string("\0\xff", 2));
  EXPECT_EQ(RegDeleteValueA(k, "DeinterlaceMode"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "DeinterlaceMode"), ERROR_FILE_NOT_FOUND);
  // A key with sub-keys cannot be deleted; a leaf can, and its open handle then fails.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck"), ERROR_ACCESS_DENIED);
  // The sub-key is named relative to the open handle. With it gone the parent is a leaf, which is
  // why the same deletion that was refused above succeeds two lines below.
  EXPECT_EQ(RegDeleteKeyA(k, "OVAudio"), ERROR_SUCCESS);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck\\OVAudio", "AudioBits", 16), 16u);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck"), ERROR_SUCCESS);
  // The handle outlives its key: queries report the deletion, yet it still has to be closed. Only
  // the second close finds it invalid.
  EXPECT_EQ(RegQueryValueExA(k, "Odd name=%", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, EnumeratesSubKeysAndRefusesBadArguments) {
  HKEY k, c;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID", &k), ERROR_SUCCESS);
  // Creates both levels in one call, but only "{A}" counts as a direct sub-key of k.
  ASSERT_EQ(RegCreateKeyA(k, "{A}\\InprocServer32", &c), ERROR_SUCCESS);
  RegCloseKey(c);
  ASSERT_EQ(RegCreateKeyA(k, "{B}", &c), ERROR_SUCCESS);
  RegCloseKey(c);
  char name[8];
  DWORD n = sizeof name;
  // Index 1 is the second sub-key. On return n is the length without the NUL, 3 for "{B}".
  EXPECT_EQ(RegEnumKeyExA(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "{B}");
  EXPECT_EQ(n, 3u);
  // "{A}" needs four bytes with its NUL, so two are refused. n is both input and output, hence the
  // reset before each call.
  n = 2;
  EXPECT_EQ(RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  n = sizeof name;
  // Two sub-keys take indexes 0 and 1, so 2 is the first past the end.
  EXPECT_EQ(RegEnumKeyExA(k, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // The literal is a, two backslashes, b: a path with an empty segment in the middle.
  EXPECT_EQ(RegCreateKeyA(k, "a\\\\b", &c), ERROR_BADKEY);
  EXPECT_EQ(RegCreateKeyA(k, std::string(300, 'x').c_str(), &c), ERROR_INVALID_PARAMETER);
  // One byte over the limit with null data: the size has to be refused before the data is read.
  EXPECT_EQ(RegSetValueExA(k, "big", 0, REG_BINARY, nullptr, REG_MAX_VALUE_BYTES + 1), ERROR_INVALID_PARAMETER);
  // An address that no registry call handed out must be recognised as no handle.
  EXPECT_EQ(RegOpenKeyA(reinterpret_cast<HKEY>(&n), "x", &c), ERROR_INVALID_HANDLE);
  RegCloseKey(k);
}

TEST_F(Registry, MalformedLinesAreSkippedAndTheFileIsNeverRewrittenWithoutThem) {
  const std::string good = "# comment\n[HKEY_LOCAL_MACHINE\\Software\\A]\nOne=dword:0x1\n\n";
  const std::string after = "Three=dword:0x3\n[HKEY_LOCAL_MACHINE\\Software\\B]\nFive=dword:0x5\n";
  // Each case breaks one rule of the format. After a bad value line, "Three" still belongs to
  // Software\A; after a bad key line it has no valid key and is dropped with it. The garbage case
  // gives its length, 11, because it starts with a NUL.
  const struct {
    std::string line;
    bool keyLine;  // the values under it go with it
  } bad_lines[] = {
      {"Two=dword:0x123456789\n", false},  // too many digits
      {"Two=dword:12\n", false},           // no 0x
      {"Two=sz:100%\n", false},            // cut escape
      {"Two=sz:%zz\n", false},             // bad escape
      {"Two=hex(3):0\n", false},           // half a byte
      {"Two=hex(3):00,\n", false},         // trailing comma
      {"Two=hex(x):00\n", false},          // bad type
      {"Two=float:1\n", false},            // unknown type
      {"=dword:0x1\n", false},             // no name
      {"Two\n", false},                    // no '='
      {"One=dword:0x2\n", false},          // the same value twice
      {std::string("\x00\xff\x80garbage\n", 11), false},
      {"Two=sz:" + std::string(4 * REG_MAX_VALUE_BYTES + 10, 'x') + "\n", false},  // far too long
      {"[HKEY_NOWHERE\\X]\n", true},                                               // unknown root
      {"[HKEY_LOCAL_MACHINE\\\\X]\n", true},                                       // empty segment
      {"[HKEY_LOCAL_MACHINE\\X\n", true},                                          // unclosed
  };
  mkdir((dir_ + "/sub").c_str(), 0755);
  // A copy someone kept of an earlier bad file is never touched.
  WriteFile(path_ + ".malformed", "an earlier copy");
  for (const auto &bad : bad_lines) {
    // Cut to 40 characters because one case is a line of more than four times REG_MAX_VALUE_BYTES.
    SCOPED_TRACE(bad.line.substr(0, 40));
    const std::string original = good + bad.line + after;
    WriteFile(path_, original);
    // In the duplicate case this also shows that the first of the two values wins.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\A", "One", 0), 1u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\A", "Three", 0), bad.keyLine ? 0u : 3u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\B", "Five", 0), 5u);
    EXPECT_EQ(platform::RegistryMalformedLine(), 5);
    // Every change is refused and the file stays as it is.
    HKEY k;
    // Opening an existing key through the create call changes nothing, so it succeeds even while
    // changes are refused.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &k), ERROR_SUCCESS);  // there already
    DWORD four = 4;
    EXPECT_EQ(RegSetValueExA(k, "Four", 0, REG_DWORD, reinterpret_cast<BYTE *>(&four), 4), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegDeleteValueA(k, "One"), ERROR_REGISTRY_CORRUPT);
    RegCloseKey(k);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\C", &k), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\B"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\A", "Four", 0), 0u);  // memory follows the file
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\A", "One", 0), 1u);
    EXPECT_EQ(ReadFile(path_), original);
  }
  EXPECT_EQ(ReadFile(path_ + ".malformed"), "an earlier copy");
  // Mended, the file takes changes again.
  WriteFile(path_, good + after);
  // The count follows the file as it is now, with no registry call in between to load it.
  EXPECT_EQ(platform::RegistryMalformedLine(), 0);
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &k), ERROR_SUCCESS);
  DWORD four = 4;
  EXPECT_EQ(RegSetValueExA(k, "Four", 0, REG_DWORD, reinterpret_cast<BYTE *>(&four), 4), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\A", "Three", 0), 3u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\B", "Five", 0), 5u);
}

// A full disk: writes stop past a few bytes (as RLIMIT_FSIZE makes them).
TEST_F(Registry, AWriteThatCannotFinishLeavesTheOldFile) {
  mkdir((dir_ + "/sub").c_str(), 0755);
  const std::string good = "[HKEY_LOCAL_MACHINE\\Software\\A]\nOne=dword:0x1\n";
  // The intact file gets as far as the write and fails there (exit 1); the one with "dword:12" is
  // refused as corrupt (exit 2).
  for (const std::string &original : {good, good + "Two=dword:12\nThree=dword:0x3\n"}) {
    SCOPED_TRACE(original);
    WriteFile(path_, original);
    // The limit binds the whole process and its hard value is lowered too, so it is set in a child
    // and the parent can go on writing.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error the
      // registry code can report.
      signal(SIGXFSZ, SIG_IGN);
      // Sixteen bytes are fewer than the key line alone, so no complete file can be written.
      struct rlimit limit = {16, 16};
      setrlimit(RLIMIT_FSIZE, &limit);
      HKEY k;
      if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &k) != ERROR_SUCCESS) _exit(10);
      const BYTE blob[64] = {};
      LONG rc = RegSetValueExA(k, "Big", 0, REG_BINARY, blob, sizeof blob);
      _exit(rc == ERROR_CANTWRITE ? 1 : rc == ERROR_REGISTRY_CORRUPT ? 2 : rc == ERROR_SUCCESS ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), original == good ? 1 : 2);
    EXPECT_EQ(ReadFile(path_), original);
    // The temporary would carry the child's process id, not the parent's.
    EXPECT_EQ(access((path_ + ".tmp" + std::to_string(pid)).c_str(), F_OK), -1);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\A", "One", 0), 1u);
  }
}

// Changes of several calls in one transaction land at once, and whole.
TEST_F(Registry, ATransactionWritesItsChangesOnceAtTheEnd) {
  {
    platform::RegistryTransaction t;
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\T", &k), ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(k, "One", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\T", "One", 0), 1u);  // seen inside
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);                             // not written yet
    {
      // A nested transaction's commit succeeds without writing; the file appears only when the
      // outer one commits.
      platform::RegistryTransaction inner;
      EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);
    EXPECT_EQ(t.Commit(), ERROR_SUCCESS);
    EXPECT_NE(ReadFile(path_).find("One=dword:0x00000001"), std::string::npos);
    EXPECT_EQ(t.Commit(), ERROR_SUCCESS);  // once only
  }
  // A commit that cannot write reports it, and memory follows the file.
  std::string blocker = dir_ + "/blocker";
  // A regular file where a folder is needed makes the path impossible to create, even for root,
  // whom permissions would not stop.
  WriteFile(blocker, "not a directory");
  setenv("OV_REGISTRY", (blocker + "/registry").c_str(), 1);
  platform::RegistryTransaction t;
  HKEY k;
  // Inside the transaction the key is created in memory only, so the unusable path shows up first
  // at Commit.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\U", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(t.Commit(), ERROR_CANTWRITE);
  EXPECT_NE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\U", &k), ERROR_SUCCESS);
}

TEST_F(Registry, UnwritableFileReportsAnErrorAndKeepsMemoryTrue) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &k), ERROR_SUCCESS);
  std::string blocker = dir_ + "/blocker";
  WriteFile(blocker, "not a directory");
  setenv("OV_REGISTRY", (blocker + "/registry").c_str(), 1);
  HKEY k2;
  // Without a transaction the same failure comes from the call itself, and the key must not stay
  // in memory.
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\B", &k2), ERROR_CANTWRITE);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\B", "x", 9), 9u);
  RegCloseKey(k);
}

TEST_F(Registry, DefaultPathIsUnderTheUsersConfigurationFolder) {
  // OV_REGISTRY would take precedence over the default. The path is worked out afresh on each
  // call, so the changes to the environment below take effect at once.
  unsetenv("OV_REGISTRY");
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  EXPECT_EQ(std::string(platform::RegistryPath()), dir_ + "/tarnveil/registry");
  unsetenv("XDG_CONFIG_HOME");
  const char *home = getenv("HOME");
  if (home) {
    EXPECT_EQ(std::string(platform::RegistryPath()), std::string(home) + "/.config/tarnveil/registry");
  }
}

}  // namespace

namespace {

// Four processes set 25 values each, under separate keys but in one file. A writer that saved a
// stale picture of the file would wipe out values the others had just added.
TEST_F(Registry, ProcessesWritingAtOnceLoseNothing) {
  const int kProcesses = 4, kValues = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k;
      int failures = 0;
      for (int v = 0; v < kValues; ++v) {
        std::string key = "Software\\P" + std::to_string(p);
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &k) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        DWORD value = DWORD(v);
        std::string name = "V" + std::to_string(v);
        if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE *>(&value), 4) != ERROR_SUCCESS)
          ++failures;
        RegCloseKey(k);
      }
      _exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 999 lies outside the written range 0 to 24, so a lost value cannot pass for a stored one.
  for (int p = 0; p < kProcesses; ++p)
    for (int v = 0; v < kValues; ++v)
      EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, ("Software\\P" + std::to_string(p)).c_str(),
                          ("V" + std::to_string(v)).c_str(), 999),
                DWORD(v))
          << p << " " << v;
}

}  // namespace

namespace {

// A user whom file permissions bind: nobody when the tests run as root
// (whom no permission stops), else the tests' own user (-1).
int BoundUser() { return geteuid() == 0 ? 65534 : -1; }

// Runs body in a child process as user (when >= 0), with its standard error
// in *err. The child's exit status; -1 when it did not end by itself within
// five seconds (it is killed).
int InChild(int user, const std::function<int()> &body, std::string *err = nullptr) {
  char errName[] = "/tmp/ovregerrXXXXXX";
  const int errFd = mkstemp(errName);
  if (errFd < 0) return -2;
  // Unlinked at once, the file lives on through its descriptor and needs no cleanup on any path.
  // Unlike a pipe, it cannot fill up and block the child while the parent waits.
  unlink(errName);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errFd, 2);
    // Groups go first and the user id last, since after setuid the process may no longer change
    // its groups. 126 is outside the values Status gives.
    if (user >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(user)) != 0 || setuid(uid_t(user)) != 0)) _exit(126);
    _exit(body());
  }
  int status = 0;
  bool ended = false;
  // 500 polls of 10 ms make up the five seconds.
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (err) {
    err->clear();
    char buf[4096];
    ssize_t n;
    // Parent and child share one file offset, which the child's output has moved to the end, so it
    // is rewound before reading.
    lseek(errFd, 0, SEEK_SET);
    while ((n = read(errFd, buf, sizeof buf)) > 0) err->append(buf, size_t(n));
  }
  close(errFd);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets one DWORD value; the result of the call that failed first.
LONG SetDword(const char *key, const char *name, DWORD value) {
  HKEY k;
  LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE *>(&value), 4);
  RegCloseKey(k);
  return rc;
}

// A registry result as a child's exit status.
int Status(LONG rc) {
  // An exit status keeps only eight bits, so the codes are mapped to small numbers. Tests pass the
  // expected code through here too; 9 stands for any other.
  switch (rc) {
    case ERROR_SUCCESS: return 0;
    case ERROR_ACCESS_DENIED: return 1;
    case ERROR_CANTOPEN: return 2;
    case ERROR_CANTWRITE: return 3;
    default: return 9;
  }
}

// Follows links and drops the file type bits. A file that cannot be examined gives 0.
mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Two users change the registry at once while the lock file is another
// user's and read-only to them: the lock still holds and nothing is lost.
// A lock file they cannot open at all is refused, naming the file.
TEST_F(Registry, ALockFileThatIsReadOnlyStillLocksOrIsRefused) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so it is set again. mkdtemp's folder is open to its
  // owner alone and must be widened too, or the unprivileged children could not reach the
  // registry.
  ASSERT_EQ(chmod(sub.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  WriteFile(path_, "");
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  WriteFile(path_ + ".lock", "");
  ASSERT_EQ(chmod((path_ + ".lock").c_str(), 0444), 0);
  const int kProcesses = 4, kValues = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int user = BoundUser();
      if (user >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(user)) != 0 || setuid(uid_t(user)) != 0)) _exit(126);
      int failures = 0;
      for (int v = 0; v < kValues; ++v)
        if (SetDword(("Software\\P" + std::to_string(p)).c_str(), ("V" + std::to_string(v)).c_str(), DWORD(v)) !=
            ERROR_SUCCESS)
          ++failures;
      _exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int lost = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int v = 0; v < kValues; ++v)
      lost += ReadDword(HKEY_LOCAL_MACHINE, ("Software\\P" + std::to_string(p)).c_str(),
                        ("V" + std::to_string(v)).c_str(), 999) != DWORD(v);
  EXPECT_EQ(lost, 0);

  // With no permission bits the lock file cannot be opened even for reading, by the unprivileged
  // user or by a non-root owner.
  ASSERT_EQ(chmod((path_ + ".lock").c_str(), 0), 0);
  const std::string before = ReadFile(path_);
  std::string err;
  EXPECT_EQ(InChild(
                BoundUser(), [] { return Status(SetDword("Software\\Q", "V", 1)); }, &err),
            Status(ERROR_ACCESS_DENIED));
  EXPECT_NE(err.find(path_ + ".lock"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(path_), before);
}

// The new file takes the old one's place only where the user could write
// the old one, keeps its permissions, and is written where a link leads.
TEST_F(Registry, WritesKeepTheFilesPermissionsAndFollowLinks) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sub.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string original = "[HKEY_LOCAL_MACHINE\\Software\\A]\nOne=dword:0x00000001\n";
  WriteFile(path_, original);
  // The folder is writable, so renaming a new file over this one would succeed. The refusal has to
  // come from looking at the file's own permissions.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  std::string err;
  EXPECT_EQ(InChild(
                BoundUser(), [] { return Status(SetDword("Software\\A", "Two", 2)); }, &err),
            Status(ERROR_ACCESS_DENIED));
  EXPECT_NE(err.find(path_), std::string::npos) << err;
  EXPECT_EQ(ReadFile(path_), original);
  EXPECT_EQ(ModeOf(path_), 0444u);

  // A newly created file would not normally get 0660, so finding it afterwards shows that the mode
  // was carried over to the replacement.
  ASSERT_EQ(chmod(path_.c_str(), 0660), 0);
  EXPECT_EQ(SetDword("Software\\A", "Two", 2), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(path_), 0660u);

  // Through a link, to a file there and to one not there yet.
  const std::string link = sub + "/link", target = sub + "/target";
  // The relative target is resolved from the link's own folder, so it leads to path_.
  ASSERT_EQ(symlink("registry", link.c_str()), 0);
  setenv("OV_REGISTRY", link.c_str(), 1);
  EXPECT_EQ(SetDword("Software\\A", "Three", 3), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  // Renaming onto the link itself would have left a regular file here; lstat looks at the link,
  // not its target.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(ReadFile(path_).find("Three=dword:0x00000003"), std::string::npos);
  EXPECT_EQ(ModeOf(path_), 0660u);
  ASSERT_EQ(unlink(link.c_str()), 0);
  // Now the link dangles, and the write has to create its target.
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  EXPECT_EQ(SetDword("Software\\B", "One", 1), ERROR_SUCCESS);
  EXPECT_NE(ReadFile(target).find("[HKEY_LOCAL_MACHINE\\Software\\B]"), std::string::npos);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A registry that is a device, a pipe or a folder is neither read nor
// written: a message at once, the defaults, refused changes, no lock file.
TEST_F(Registry, ARegistryThatIsNoRegularFileIsRefused) {
  const std::string fifo = dir_ + "/fifo", folder = dir_ + "/folder";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // /dev/zero can be read without end, /dev/full fails every write, and opening a pipe can block
  // until another process opens it. InChild's time limit turns a hang into -1, which fails the
  // check.
  for (const std::string &path : {std::string("/dev/zero"), std::string("/dev/full"), fifo, folder}) {
    SCOPED_TRACE(path);
    // A lock file that was there before the test says nothing about this run, so its absence is
    // checked only if there was none.
    const bool hadLock = access((path + ".lock").c_str(), F_OK) == 0;
    setenv("OV_REGISTRY", path.c_str(), 1);
    std::string err;
    const int status = InChild(
        -1,
        [this] {
          // 100 is outside the range of Status, so a wrong read is told apart from a wrong result
          // of the change.
          if (ReadDword(HKEY_LOCAL_MACHINE, "Software\\A", "One", 7) != 7) return 100;
          return Status(SetDword("Software\\A", "One", 1));
        },
        &err);
    EXPECT_EQ(status, Status(ERROR_CANTOPEN));
    EXPECT_NE(err.find("registry: " + path + ": "), std::string::npos) << err;
    if (!hadLock) {
      EXPECT_NE(access((path + ".lock").c_str(), F_OK), 0);
    }
  }
}

// Temporaries left by writers that were killed are removed by the next
// write; one of a writer still running stays.
TEST_F(Registry, TheNextWriteRemovesTemporariesOfWritersThatAreGone) {
  // This first write also creates the folder that the hand-made temporaries go into.
  ASSERT_EQ(SetDword("Software\\A", "One", 1), ERROR_SUCCESS);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Until it is reaped, an ended child still holds its process id and would look alive.
  waitpid(gone, nullptr, 0);
  pid_t running = fork();
  if (running == 0) {
    pause();
    _exit(0);
  }
  const std::string stale = path_ + ".tmp" + std::to_string(gone), live = path_ + ".tmp" + std::to_string(running);
  WriteFile(stale, "half");
  WriteFile(live, "half");
  EXPECT_EQ(SetDword("Software\\A", "Two", 2), ERROR_SUCCESS);
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(access(live.c_str(), F_OK), 0);
  // The paused child does not end by itself, so it is killed, then reaped.
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
}

}  // namespace
