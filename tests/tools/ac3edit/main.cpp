// ac3edit IN OUT [--nodither] [--short MASK]
// Rewrites every frame of an AC-3 stream and fixes its CRCs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ac3_edit.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ac3edit IN OUT [--nodither] [--short MASK]\n");
    return 2;
  }
  Ac3Edit edit;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--nodither")) edit.clearDither = true;
    else if (!std::strcmp(argv[i], "--short") && i + 1 < argc) edit.shortBlocks = std::strtoul(argv[++i], nullptr, 0);
  }
  FILE *f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  std::vector<uint8_t> data;
  int c;
  while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  if (!EditAc3(data, edit)) {
    std::fprintf(stderr, "ac3edit: a frame does not parse\n");
    return 1;
  }
  f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fwrite(data.data(), 1, data.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}
