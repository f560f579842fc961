// Any bytes as the registry file: every line that makes sense is read, every
// key found opens and its values read back within their sizes; a write
// afterwards leaves a file that reads back whole, or, when the file held a
// line that made no sense, is refused and leaves the file as it was.
#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// The run's own registry file, removed (with its lock file) at the end.
std::string Path() {
  static const std::string *path = [] {
    auto *p = new std::string("/tmp/ov-fuzz-registry-" + std::to_string(getpid()));
    setenv("OV_REGISTRY", p->c_str(), 1);
    return p;
  }();
  static const int cleanup = std::atexit([] {
    unlink(path->c_str());
    unlink((*path + ".lock").c_str());
  });
  (void)cleanup;
  return *path;
}

void Walk(HKEY key, int depth) {
  if (depth > 8) return;
  static const char *names[] = {"", "Merit", "Name", "DeinterlaceMode", "a"};
  for (const char *name : names) {
    BYTE buf[64];
    DWORD size = sizeof buf, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, buf, &size);
    if (rc == ERROR_SUCCESS && size > sizeof buf) std::abort();
  }
  for (DWORD i = 0; i < 16; ++i) {
    char child[256];
    DWORD n = sizeof child;
    if (RegEnumKeyExA(key, i, child, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY k;
    if (RegOpenKeyA(key, child, &k) != ERROR_SUCCESS) continue;  // names with '\' are paths
    Walk(k, depth + 1);
    RegCloseKey(k);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = Path();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE}) Walk(root, 0);
  const bool malformed = platform::RegistryMalformedLine() != 0;
  HKEY k;
  LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Fuzz", &k);
  if (rc == ERROR_SUCCESS) {
    DWORD one = 1;
    rc = RegSetValueExA(k, "One", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4);
    RegCloseKey(k);
  }
  if (malformed) {
    if (rc != ERROR_REGISTRY_CORRUPT) std::abort();  // a write would have lost the bad lines
    f = std::fopen(path.c_str(), "rb");
    std::string now;
    for (int c; f && (c = std::fgetc(f)) != EOF;) now += char(c);
    if (f) std::fclose(f);
    if (now != std::string(reinterpret_cast<const char *>(data), size)) std::abort();  // the file stays
  } else if (rc == ERROR_SUCCESS) {
    if (platform::RegistryMalformedLine() != 0) std::abort();  // what we write reads back whole
  }
  return 0;
}
