// regsvr: registers (or with -u removes) in-process servers in the registry
// by calling their DllRegisterServer (DllUnregisterServer).
#include <objbase.h>

#include <dlfcn.h>
#include <getopt.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Loads each library named on the command line and calls its exported function that writes, or
// with -u removes, its registry entries. The libraries are handled one after the other, and one
// that fails gets a message and sets the exit status to 1 without keeping the rest from their
// turn. Errors in the command line itself end the run with 2 before any library is loaded.
const char kUsage[] = "usage: regsvr [-u] LIBRARY...\n";

// Why a registration failed, in words.
std::string Reason(HRESULT hr, int error) {
  // The HRESULT tells only that the write failed; the errno saved after the call gives the cause.
  // When it is 0, the general I/O error text stands in, as strerror(0) would speak of success.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANTWRITE))
    return std::string("cannot write the registry ") + platform::RegistryPath() + ": " +
           std::strerror(error ? error : EIO);
  if (hr == HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT))
    return std::string("the registry ") + platform::RegistryPath() +
           " holds a line that makes no sense; it is not changed until that line is mended";
  if (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))
    return std::string("the registry ") + platform::RegistryPath() + ": " + std::strerror(EACCES);
  char text[32];
  std::snprintf(text, sizeof text, "failed (0x%08X)", unsigned(hr));
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  bool unregister = false;
  static const option kOptions[] = {{"unregister", no_argument, nullptr, 'u'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "uh", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'u': unregister = true; break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::printf(
            "Records each filter library in the registry (%s, or $OV_REGISTRY);\n"
            "-u, --unregister removes it. Exit status: 0 when every library was done, 1 otherwise.\n",
            platform::RegistryPath());
        return 0;
      case 'V': std::printf("regsvr (Tarnveil) %s\n", OV_VERSION); return 0;
      default: std::fprintf(stderr, "regsvr: unknown option %s\n%s", argv[optind - 1], kUsage); return 2;
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "regsvr: no library given\n%s", kUsage);
    return 2;
  }
  int status = 0;
  for (int i = optind; i < argc; ++i) {
    char path[PATH_MAX];
    // Makes the name absolute and resolves links. dlopen searches the library directories for a
    // name without a slash, so a plain "x.so" would otherwise not mean the one in the current
    // directory.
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
    // RTLD_NOW makes unresolved functions fail here with a message rather than in the middle of a
    // registration.
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "regsvr: %s\n", dlerror());
      status = 1;
      continue;
    }
    const char *entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(lib, entry));
    // Cleared first, so that a value left by an earlier call is not reported as the reason, and
    // read straight after the call, before the printing below can change it.
    errno = 0;
    // A library without the entry point counts as failed: E_NOTIMPL sets the exit status below,
    // while the message names the missing function.
    HRESULT hr = fn ? fn() : E_NOTIMPL;
    const int error = errno;
    if (!fn)
      std::fprintf(stderr, "regsvr: %s has no %s\n", path, entry);
    else if (FAILED(hr))
      std::fprintf(stderr, "regsvr: %s: %s\n", path, Reason(hr, error).c_str());
    else
      std::printf("regsvr: %s %s in %s\n", path, unregister ? "removed" : "registered", platform::RegistryPath());
    if (FAILED(hr)) status = 1;
    dlclose(lib);
  }
  return status;
}
