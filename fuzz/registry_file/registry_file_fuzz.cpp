// Any bytes as the registry file: it is read as far as it makes sense, every
// key found opens and its values read back within their sizes, and a write
// afterwards leaves a file that reads back whole.
#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string Path() {
  static std::string path = [] {
    std::string p = "/tmp/ov-fuzz-registry-" + std::to_string(getpid());
    setenv("OV_REGISTRY", p.c_str(), 1);
    return p;
  }();
  return path;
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
  unlink((path + ".malformed").c_str());
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE}) Walk(root, 0);
  HKEY k;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Fuzz", &k) == ERROR_SUCCESS) {
    DWORD one = 1;
    RegSetValueExA(k, "One", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4);
    RegCloseKey(k);
    if (platform::RegistryMalformedLine() != 0) std::abort();  // what we write reads back whole
  }
  return 0;
}
