// The registry over a text file.
//
// File format, one item a line:
//   # comment
//   [HKEY_LOCAL_MACHINE\Software\Orvane\DiscDeck]      a key (every key has a line)
//   DeinterlaceMode=dword:0x00000001                   a value of the key above
//   @=sz:text                                           the key's unnamed value
//   Blob=hex(3):01,02,ff                                any other type, as bytes
// Names and strings escape '%', control bytes and bytes above 0x7E as %XX;
// names also escape the characters that structure a line. A line that makes
// no sense is skipped (with the values of a key line that makes none) and
// everything else is read; while the file holds such a line the registry
// refuses to write it, so that no entry is ever lost, until it is mended.
//
// A change is read, made and written under a lock file beside the registry
// (so processes changing it at once lose nothing); the new file is written
// whole and flushed to the disk before it is renamed over the old one. A
// registry that is a symbolic link is written at the file it leads to, which
// keeps its permissions and owner; a file the user may not write, a lock
// that cannot be taken, and a registry that is no regular file (a folder, a
// device, a pipe) are refused with a message, never written around.
#include <windows.h>

#include "platform/file_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Value {
  std::string name;
  DWORD type;
  std::vector<BYTE> data;
};

struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;
};

const char *const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
constexpr int kRoots = 4;

struct OpenKey {
  std::vector<std::string> path;  // path[0] is the root's name
};

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileStamp &o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
  }
};

struct Registry {
  // Recursive: a transaction holds it across the calls it makes.
  std::recursive_mutex mu;
  std::string path;  // the file the tree below was loaded from
  FileStamp stamp;
  bool loaded = false;
  int malformed_line = 0;           // the first line skipped, 0 when none
  int malformed_count = 0;          // lines skipped
  int lock_fd = -1;                 // the lock file while it is held
  int lock_depth = 0;               // nested holders of the lock file (under mu)
  LONG lock_error = ERROR_SUCCESS;  // while held: why the lock could not be taken (nothing is written)
  int transactions = 0;             // open transactions (under mu)
  bool dirty = false;               // changes of a transaction not yet written
  Key roots[kRoots];
  std::set<OpenKey *> handles;
  std::string path_buffer;  // returned by RegistryPath
};

Registry &R() {
  static Registry *r = new Registry;
  return *r;
}

bool SameName(const std::string &a, const char *b, size_t n) {
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
bool SameName(const std::string &a, const std::string &b) { return SameName(a, b.data(), b.size()); }

std::string CurrentPath() {
  const char *env = std::getenv("OV_REGISTRY");
  if (env && *env) return env;
  std::string base;
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/tarnveil/registry";
}

// Why the registry cannot be kept at a path that exists but is no regular
// file; null when it can (or nothing is there yet).
const char *NotAFile(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return nullptr;
  return S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
}
const char *NotAFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? NotAFile(st) : nullptr;
}

FileStamp StampOf(const std::string &path) {
  FileStamp s;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
  }
  return s;
}

// ---- encoding

bool PlainNameByte(unsigned char c) { return c > 0x20 && c < 0x7F && !std::strchr("%=[]\\#@", c); }
bool PlainTextByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '%'; }

std::string Escape(const std::string &s, bool name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (name ? PlainNameByte(c) : PlainTextByte(c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string &s, std::string *out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      if ((unsigned char)s[i] < 0x20) return false;
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
    if (h < 0 || l < 0) return false;
    *out += char(h * 16 + l);
    i += 2;
  }
  return true;
}

// ---- tree

Key *Child(Key *k, const std::string &name) {
  for (auto &c : k->subkeys)
    if (SameName(c->name, name)) return c.get();
  return nullptr;
}

Key *Find(Registry &r, const std::vector<std::string> &path) {
  int root = -1;
  for (int i = 0; i < kRoots; ++i)
    if (SameName(path[0], std::string(kRootNames[i]))) root = i;
  if (root < 0) return nullptr;
  Key *k = &r.roots[root];
  for (size_t i = 1; i < path.size() && k; ++i) k = Child(k, path[i]);
  return k;
}

Value *FindValue(Key *k, const std::string &name) {
  for (auto &v : k->values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

void SetValue(Key *k, const std::string &name, DWORD type, std::vector<BYTE> data) {
  if (Value *v = FindValue(k, name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  k->values.push_back(Value{name, type, std::move(data)});
}

Key *Create(Key *k, const std::string &name) {
  if (Key *c = Child(k, name)) return c;
  k->subkeys.push_back(std::make_unique<Key>());
  k->subkeys.back()->name = name;
  return k->subkeys.back().get();
}

// ---- file

bool ParseValueLine(const std::string &line, Key *key) {
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string name;
  std::string raw_name = line.substr(0, eq);
  if (raw_name == "@") {
    name.clear();
  } else if (!Unescape(raw_name, &name) || name.empty()) {
    return false;
  }
  std::string rest = line.substr(eq + 1);
  size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  std::string type_text = rest.substr(0, colon), data_text = rest.substr(colon + 1);
  std::vector<BYTE> data;
  DWORD type;
  if (type_text == "dword") {
    if (data_text.size() < 3 || data_text.size() > 10 || data_text[0] != '0' || data_text[1] != 'x') return false;
    DWORD v = 0;
    for (size_t i = 2; i < data_text.size(); ++i) {
      int d = HexDigit(data_text[i]);
      if (d < 0) return false;
      v = v * 16 + DWORD(d);
    }
    type = REG_DWORD;
    data.resize(4);
    std::memcpy(data.data(), &v, 4);
  } else if (type_text == "sz") {
    std::string text;
    if (!Unescape(data_text, &text)) return false;
    type = REG_SZ;
    data.assign(text.begin(), text.end());
    data.push_back(0);
  } else if (type_text.size() > 5 && type_text.compare(0, 4, "hex(") == 0 && type_text.back() == ')') {
    std::string number = type_text.substr(4, type_text.size() - 5);
    if (number.empty() || number.size() > 10) return false;
    unsigned long long t = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return false;
      t = t * 10 + unsigned(c - '0');
    }
    if (t > 0xFFFFFFFFull) return false;
    type = DWORD(t);
    size_t i = 0;
    while (i < data_text.size()) {
      if (i + 1 >= data_text.size()) return false;
      int h = HexDigit(data_text[i]), l = HexDigit(data_text[i + 1]);
      if (h < 0 || l < 0) return false;
      data.push_back(BYTE(h * 16 + l));
      i += 2;
      if (i < data_text.size()) {
        if (data_text[i] != ',' || i + 1 == data_text.size()) return false;
        ++i;
      }
    }
  } else {
    return false;
  }
  if (data.size() > REG_MAX_VALUE_BYTES) return false;
  if (FindValue(key, name)) return false;  // a value twice: the file was not written by us
  key->values.push_back(Value{name, type, std::move(data)});
  return true;
}

Key *ParseKeyLine(Registry &r, const std::string &line) {
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return nullptr;
  std::string inner = line.substr(1, line.size() - 2);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bs = inner.find('\\', start);
    std::string segment, decoded;
    segment = inner.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
    if (segment.empty() || !Unescape(segment, &decoded) || decoded.size() > 255) return nullptr;
    parts.push_back(decoded);
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
  int root = -1;
  for (int i = 0; i < kRoots; ++i)
    if (parts[0] == kRootNames[i]) root = i;
  if (root < 0) return nullptr;
  Key *k = &r.roots[root];
  for (size_t i = 1; i < parts.size(); ++i) k = Create(k, parts[i]);
  return k;
}

void Load(Registry &r, const std::string &path) {
  for (auto &root : r.roots) {
    root.values.clear();
    root.subkeys.clear();
  }
  r.malformed_line = 0;
  r.malformed_count = 0;
  r.path = path;
  r.stamp = StampOf(path);
  r.loaded = true;
  // Opened without waiting (a pipe with no writer would block) and read only
  // when it is a file: a device or pipe could hold a line that never ends.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  const char *why = fstat(fd, &st) == 0 ? NotAFile(st) : "cannot be examined";
  if (why) {
    std::fprintf(stderr, "registry: %s: %s; it is neither read nor written\n", path.c_str(), why);
    close(fd);
    return;
  }
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return;
  }
  std::string line;
  int number = 0;
  Key *current = nullptr;
  bool in_bad_key = false;  // the values of a key line that makes no sense
  int c = 0;
  while (c != EOF) {
    line.clear();
    bool too_long = false;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
      if (line.size() <= 4 * REG_MAX_VALUE_BYTES)
        line += char(c);
      else
        too_long = true;  // no sane line is this long: read past it
    }
    if (c == EOF && line.empty()) break;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    bool ok;
    if (line[0] == '[') {
      current = too_long ? nullptr : ParseKeyLine(r, line);
      ok = current != nullptr;
      in_bad_key = !ok;
    } else {
      ok = in_bad_key || (!too_long && current && ParseValueLine(line, current));
      if (in_bad_key) continue;  // counted with its key line
    }
    if (!ok) {
      if (!r.malformed_line) r.malformed_line = number;
      ++r.malformed_count;
    }
  }
  std::fclose(f);
  if (r.malformed_line)
    std::fprintf(stderr,
                 "registry: %s:%d: malformed line skipped (%d in all); the registry is not written until the "
                 "file is mended\n",
                 path.c_str(), r.malformed_line, r.malformed_count);
}

void MakeParents(const std::string &path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Reads the file again when it changed under us (or the path changed).
void Refresh(Registry &r) {
  if (r.loaded && r.transactions > 0) return;  // the lock holder's tree is the file's
  std::string path = CurrentPath();
  if (r.loaded && path == r.path && StampOf(path) == r.stamp) return;
  Load(r, path);
}

LONG ErrorOf(int error) { return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE; }

// Opens and takes the lock file beside the registry's file. Read access is
// enough for the lock (a lock file another user made is shared with them);
// when even that is refused, nothing may be written.
LONG OpenFileLock(const std::string &target, int *fd) {
  if (NotAFile(target)) return ERROR_CANTOPEN;  // the load that follows says why; no lock file beside it
  MakeParents(target);
  const std::string lock = target + ".lock";
  // Without waiting: a pipe put in the lock file's place would block.
  *fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (*fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    *fd = open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  struct stat st;
  if (*fd >= 0 && (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode))) error = EINVAL;
  if (error == EINVAL || *fd < 0) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  } else {
    int rc;
    while ((rc = flock(*fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return ERROR_SUCCESS;
    error = errno;
    close(*fd);
    *fd = -1;
  }
  std::fprintf(stderr, "registry: %s: cannot take the lock (%s); nothing is written\n", lock.c_str(),
               error == EINVAL ? "not a regular file" : std::strerror(error));
  return ErrorOf(error);
}

// Takes the lock file beside the registry (or one more hold of it) and reads
// the file as the last writer left it.
void TakeFileLock(Registry &r) {
  if (r.lock_depth++ > 0) {
    Refresh(r);
    return;
  }
  r.lock_error = OpenFileLock(platform::FollowLinks(CurrentPath()), &r.lock_fd);
  // Read it again whatever its stamp says: a file written within the same
  // clock tick, of the same size and on a reused inode, looks unchanged.
  r.loaded = false;
  Refresh(r);
}

void DropFileLock(Registry &r) {
  if (--r.lock_depth > 0) return;
  if (r.lock_fd >= 0) close(r.lock_fd);  // releases the lock
  r.lock_fd = -1;
  r.lock_error = ERROR_SUCCESS;
}

// Holds the lock file while one change is read, made and written, so that
// processes changing the registry at once lose nothing.
class WriteLock {
 public:
  explicit WriteLock(Registry &r) : r_(r) { TakeFileLock(r); }
  ~WriteLock() { DropFileLock(r_); }

 private:
  Registry &r_;
};

void WriteKey(std::string &out, const Key &k, const std::string &path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const Value &v : k.values) {
    out += v.name.empty() ? std::string("@") : Escape(v.name, true);
    out += '=';
    if (v.type == REG_DWORD && v.data.size() == 4) {
      DWORD x;
      std::memcpy(&x, v.data.data(), 4);
      char buf[24];
      std::snprintf(buf, sizeof buf, "dword:0x%08X", x);
      out += buf;
    } else if (v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
               std::memchr(v.data.data(), 0, v.data.size() - 1) == nullptr) {
      out += "sz:";
      out += Escape(std::string(v.data.begin(), v.data.end() - 1), false);
    } else {
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%u):", v.type);
      out += buf;
      static const char hex[] = "0123456789abcdef";
      for (size_t i = 0; i < v.data.size(); ++i) {
        if (i) out += ',';
        out += hex[v.data[i] >> 4];
        out += hex[v.data[i] & 15];
      }
    }
    out += '\n';
  }
  for (const auto &c : k.subkeys) WriteKey(out, *c, path + "\\" + Escape(c->name, true));
}

// Makes the rename itself last across a crash.
void SyncDirectory(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Removes the temporaries "<base>.tmp<PID>" that writers which no longer
// run left beside the registry (killed while writing). Called under the lock.
void RemoveStaleTemporaries(const std::string &target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string prefix = target.substr(dir.size()) + ".tmp";
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  while (const dirent *e = readdir(d)) {
    const char *digits = e->d_name + prefix.size();
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || !*digits || std::strlen(digits) > 9 ||
        std::strspn(digits, "0123456789") != std::strlen(digits))
      continue;
    const pid_t pid = pid_t(std::atol(digits));
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    const std::string path = dir + e->d_name;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  closedir(d);
}

// Writes the tree into a new file beside the registry and renames it over
// the old one once it is whole on the disk: a failure leaves the old file.
LONG WriteRegistryFile(Registry &r) {
  r.dirty = false;
  if (r.lock_error != ERROR_SUCCESS) {  // said when the lock was taken
    r.loaded = false;                   // forget the change made in memory
    return r.lock_error;
  }
  std::string out = "# Registry of the platform stand-in.\n";
  for (int i = 0; i < kRoots; ++i)
    if (!r.roots[i].values.empty() || !r.roots[i].subkeys.empty()) WriteKey(out, r.roots[i], kRootNames[i]);
  const std::string target = platform::FollowLinks(r.path);
  MakeParents(target);
  // The new file takes the old one's place only where the old one could be
  // written, and with its permissions and owner.
  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    std::fprintf(stderr, "registry: %s: %s; nothing is written\n", target.c_str(), std::strerror(error));
    r.loaded = false;
    return ErrorOf(error);
  }
  RemoveStaleTemporaries(target);
  std::string tmp = target + ".tmp" + std::to_string(getpid());
  unlink(tmp.c_str());  // a temporary of a process of the same id, gone long ago
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0644);
  if (fd >= 0 && exists) {
    // Owner first: a change of owner clears the set-id bits.
    if (old.st_uid != geteuid() || old.st_gid != getegid()) (void)fchown(fd, old.st_uid, old.st_gid);
    fchmod(fd, old.st_mode & 07777);
  }
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < out.size()) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  if (fd >= 0) {
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
  }
  if (ok) ok = std::rename(tmp.c_str(), target.c_str()) == 0;
  if (ok) SyncDirectory(target);
  if (!ok) {
    const int why = errno ? errno : EIO;  // what the caller can tell the user
    unlink(tmp.c_str());
    r.loaded = false;  // memory no longer matches the file: read it again next time
    errno = why;
    return ERROR_CANTWRITE;
  }
  r.stamp = StampOf(r.path);
  return ERROR_SUCCESS;
}

// After a change in memory: refused while the file holds a line the tree
// cannot keep, left for the end of an open transaction, else written.
LONG Save(Registry &r) {
  if (r.malformed_line) {
    std::fprintf(stderr, "registry: %s:%d: malformed line; nothing is written until it is mended or removed\n",
                 r.path.c_str(), r.malformed_line);
    r.loaded = false;  // forget the change made in memory
    r.dirty = false;
    return ERROR_REGISTRY_CORRUPT;
  }
  if (r.transactions > 0) {
    r.dirty = true;
    return ERROR_SUCCESS;
  }
  return WriteRegistryFile(r);
}

// Resolves a key handle and an optional relative path (segments split on '\').
LONG Resolve(Registry &r, HKEY key, LPCSTR sub_key, std::vector<std::string> *path) {
  ULONG_PTR v = reinterpret_cast<ULONG_PTR>(key);
  path->clear();
  if (v >= 0x80000000u && v < 0x80000000u + kRoots) {
    path->push_back(kRootNames[v - 0x80000000u]);
  } else {
    auto it = r.handles.find(reinterpret_cast<OpenKey *>(key));
    if (it == r.handles.end()) return ERROR_INVALID_HANDLE;
    *path = (*it)->path;
  }
  if (!sub_key || !*sub_key) return ERROR_SUCCESS;
  const char *p = sub_key;
  for (;;) {
    const char *bs = std::strchr(p, '\\');
    size_t n = bs ? size_t(bs - p) : std::strlen(p);
    if (n == 0) {
      if (!bs) break;  // a trailing backslash
      return ERROR_BADKEY;
    }
    if (n > 255) return ERROR_INVALID_PARAMETER;
    path->push_back(std::string(p, n));
    if (!bs) break;
    p = bs + 1;
  }
  return ERROR_SUCCESS;
}

HKEY NewHandle(Registry &r, std::vector<std::string> path) {
  OpenKey *k = new OpenKey{std::move(path)};
  r.handles.insert(k);
  return reinterpret_cast<HKEY>(k);
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  Refresh(r);
  std::vector<std::string> path;
  LONG rc = Resolve(r, key, sub_key, &path);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Find(r, path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(r, std::move(path));
  return ERROR_SUCCESS;
}

LONG RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  return RegOpenKeyExA(key, sub_key, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  WriteLock writing(r);
  std::vector<std::string> path;
  LONG rc = Resolve(r, key, sub_key, &path);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parent(path.begin(), path.begin() + 1);
  Key *k = Find(r, parent);
  bool created = false;
  for (size_t i = 1; i < path.size(); ++i) {
    Key *c = Child(k, path[i]);
    if (!c) {
      c = Create(k, path[i]);
      created = true;
    }
    k = c;
  }
  if (!k) return ERROR_KEY_DELETED;
  if (created && (rc = Save(r)) != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(r, std::move(path));
  return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  return RegCreateKeyExA(key, sub_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  ULONG_PTR v = reinterpret_cast<ULONG_PTR>(key);
  if (v >= 0x80000000u && v < 0x80000000u + kRoots) return ERROR_SUCCESS;
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  auto it = r.handles.find(reinterpret_cast<OpenKey *>(key));
  if (it == r.handles.end()) return ERROR_INVALID_HANDLE;
  delete *it;
  r.handles.erase(it);
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  if (!sub_key || !*sub_key) return ERROR_BADKEY;
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  WriteLock writing(r);
  std::vector<std::string> path;
  LONG rc = Resolve(r, key, sub_key, &path);
  if (rc != ERROR_SUCCESS) return rc;
  if (path.size() < 2) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
  Key *k = Find(r, path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  if (!k->subkeys.empty()) return ERROR_ACCESS_DENIED;
  Key *parent = Find(r, std::vector<std::string>(path.begin(), path.end() - 1));
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
    if (it->get() == k) {
      parent->subkeys.erase(it);
      break;
    }
  }
  return Save(r);
}

LONG RegDeleteValueA(HKEY key, LPCSTR value_name) {
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  WriteLock writing(r);
  std::vector<std::string> path;
  LONG rc = Resolve(r, key, nullptr, &path);
  if (rc != ERROR_SUCCESS) return rc;
  Key *k = Find(r, path);
  if (!k) return ERROR_KEY_DELETED;
  std::string name = value_name ? value_name : "";
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (SameName(it->name, name)) {
      k->values.erase(it);
      return Save(r);
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD data_bytes) {
  if (data && !data_bytes) return ERROR_INVALID_PARAMETER;
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  Refresh(r);
  std::vector<std::string> path;
  LONG rc = Resolve(r, key, nullptr, &path);
  if (rc != ERROR_SUCCESS) return rc;
  Key *k = Find(r, path);
  if (!k) return ERROR_KEY_DELETED;
  Value *v = FindValue(k, value_name ? value_name : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  DWORD size = DWORD(v->data.size());
  if (data) {
    if (*data_bytes < size) {
      *data_bytes = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, v->data.data(), size);
  }
  if (data_bytes) *data_bytes = size;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE *data, DWORD data_bytes) {
  if (data_bytes > REG_MAX_VALUE_BYTES || (!data && data_bytes)) return ERROR_INVALID_PARAMETER;
  if (value_name && std::strlen(value_name) > 16383) return ERROR_INVALID_PARAMETER;
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  WriteLock writing(r);
  std::vector<std::string> path;
  LONG rc = Resolve(r, key, nullptr, &path);
  if (rc != ERROR_SUCCESS) return rc;
  Key *k = Find(r, path);
  if (!k) return ERROR_KEY_DELETED;
  SetValue(k, value_name ? value_name : "", type, std::vector<BYTE>(data, data + data_bytes));
  return Save(r);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_chars, LPDWORD, LPSTR, LPDWORD, void *) {
  if (!name || !name_chars) return ERROR_INVALID_PARAMETER;
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  Refresh(r);
  std::vector<std::string> path;
  LONG rc = Resolve(r, key, nullptr, &path);
  if (rc != ERROR_SUCCESS) return rc;
  Key *k = Find(r, path);
  if (!k) return ERROR_KEY_DELETED;
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::string &n = k->subkeys[index]->name;
  if (*name_chars < n.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(name, n.c_str(), n.size() + 1);
  *name_chars = DWORD(n.size());
  return ERROR_SUCCESS;
}

namespace platform {
const char *RegistryPath() {
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  r.path_buffer = CurrentPath();
  return r.path_buffer.c_str();
}

int RegistryMalformedLine() {
  Registry &r = R();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  Refresh(r);
  return r.malformed_line;
}

RegistryTransaction::RegistryTransaction() {
  Registry &r = R();
  r.mu.lock();
  TakeFileLock(r);
  ++r.transactions;
}

LONG RegistryTransaction::Commit() {
  Registry &r = R();
  if (done_) return ERROR_SUCCESS;
  done_ = true;
  LONG rc = ERROR_SUCCESS;
  if (--r.transactions == 0 && r.dirty) rc = WriteRegistryFile(r);
  DropFileLock(r);
  r.mu.unlock();
  return rc;
}

RegistryTransaction::~RegistryTransaction() { Commit(); }
}  // namespace platform
