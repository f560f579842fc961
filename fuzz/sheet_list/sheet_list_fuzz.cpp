// Any bytes as the sheet list of the bench's table export: the export reads
// it to the end, writes Out.txt and unloads what it loaded. Names are kept
// inside a folder of the harness's own ('/' becomes '_'), where two small
// sheets wait to be named.
#include <platform/input.h>
#include <platform/window.h>
#include <sprite_set.h>
#include <tool_window.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_app.h"

namespace {

std::string g_here, g_sandbox;

// The harness's folder (it holds only files) goes with the run.
void RemoveSandbox() {
  if (DIR *d = opendir(g_sandbox.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlink((g_sandbox + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(g_sandbox.c_str());
}

void Put32(std::vector<uint8_t> *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// An 8-bit PKX sheet of one raw image: header, record, palette, pixels.
std::vector<uint8_t> Sheet(int width, int height) {
  std::vector<uint8_t> b = {1, 8, 0, 0};
  Put32(&b, 1);
  Put32(&b, uint32_t(width));
  Put32(&b, uint32_t(height));
  Put32(&b, 20 + 24 + 1024);
  for (uint32_t v : {0u, uint32_t(width * height), uint32_t(width), uint32_t(height), 1u, 2u}) Put32(&b, v);
  b.resize(b.size() + 1024, 0x80);
  b.resize(b.size() + size_t(width) * height, 3);
  return b;
}

void Write(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("OV_SCREEN_BACKEND", "headless", 1);
  char here[4096], dir[] = "/tmp/fuzz_sheet_list_XXXXXX";
  if (!getcwd(here, sizeof here) || !mkdtemp(dir)) std::abort();
  g_here = here;
  g_sandbox = dir;
  std::atexit(RemoveSandbox);
  for (const char *name : {"a.pkx", "b.pkx"}) {
    std::vector<uint8_t> s = Sheet(name[0] == 'a' ? 4 : 9, 3);
    Write(g_sandbox + "/" + name, s.data(), s.size());
  }
  BenchApp = CreateTestApp(platform::ProgramInstance(), "Tarnveil", 640, 480, 16, 30);
  if (!BenchApp) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string list(reinterpret_cast<const char *>(data), size);
  for (char &c : list)
    if (c == '/') c = '_';
  // The export writes "Out.txt" where it runs: in the harness's folder.
  if (chdir(g_sandbox.c_str()) != 0) std::abort();
  Write("list.txt", list.data(), list.size());
  platform::QueueFileDialogAnswer("list.txt");
  ExportSheetTable();
  if (CSpriteSet::LiveCount() != 0) std::abort();  // every loaded sheet was unloaded
  FILE *out = std::fopen("Out.txt", "rb");
  if (!out) std::abort();
  std::fclose(out);
  if (chdir(g_here.c_str()) != 0) std::abort();
  return 0;
}
