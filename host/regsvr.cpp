// regsvr: registers (or with -u removes) in-process servers in the registry
// by calling their DllRegisterServer (DllUnregisterServer).
#include <objbase.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  bool unregister = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "-u") == 0) {
    unregister = true;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: regsvr [-u] LIBRARY...\n");
    return 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    char path[PATH_MAX];
    if (!realpath(argv[i], path)) {
      std::fprintf(stderr, "regsvr: %s: %s\n", argv[i], std::strerror(errno));
      status = 1;
      continue;
    }
    // Only a file can be a library: loading a pipe or a device would wait forever.
    struct stat st;
    const char *why = nullptr;
    if (stat(path, &st) != 0)
      why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
      why = "is a directory";
    else if (!S_ISREG(st.st_mode))
      why = "not a regular file";
    if (why) {
      std::fprintf(stderr, "regsvr: %s: %s\n", argv[i], why);
      status = 1;
      continue;
    }
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "regsvr: %s\n", dlerror());
      status = 1;
      continue;
    }
    const char *entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(lib, entry));
    HRESULT hr = fn ? fn() : E_NOTIMPL;
    if (!fn)
      std::fprintf(stderr, "regsvr: %s has no %s\n", path, entry);
    else if (FAILED(hr))
      std::fprintf(stderr, "regsvr: %s: %s failed (0x%08X)\n", path, entry, unsigned(hr));
    else
      std::printf("regsvr: %s %s in %s\n", path, unregister ? "removed" : "registered", platform::RegistryPath());
    if (FAILED(hr)) status = 1;
    dlclose(lib);
  }
  return status;
}
