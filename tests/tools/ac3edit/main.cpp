// ac3edit IN OUT [--nodither] [--short MASK]
// Rewrites every frame of an AC-3 stream and fixes its CRCs.
#include <cstdio>
#include "cli.h"
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ac3_edit.h"

int main(int argc, char **argv) {
  static const char kUsage[] = "usage: ac3edit IN OUT [--nodither] [--short MASK]\n";
  if (cli::Answered(argc, argv, "ac3edit", kUsage, "Rewrites every frame of an AC-3 stream and fixes its CRCs.\n"))
    return 0;
  // Refuses options in the first two places, so a forgotten file name does not make `--short` the
  // output file.
  if (argc < 3 || cli::IsOption(argv[1]) || cli::IsOption(argv[2]))
    return cli::UsageError("ac3edit", kUsage, "an input and an output file are needed");
  Ac3Edit edit;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--nodither"))
      edit.clearDither = true;
    else if (!std::strcmp(argv[i], "--short") && i + 1 < argc)
      edit.shortBlocks = std::strtoul(argv[++i], nullptr, 0);
    else
      return cli::UsageError("ac3edit", kUsage, std::string("unknown option ") + argv[i]);
  }
  FILE *f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  std::vector<uint8_t> data;
  int c;
  while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  // The input is read completely and closed first, so IN and OUT may name the same file, and a
  // failed edit leaves OUT untouched.
  if (!EditAc3(data, edit)) {
    std::fprintf(stderr, "ac3edit: a frame does not parse\n");
    return 1;
  }
  f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fwrite(data.data(), 1, data.size(), f);
  // fclose flushes what is still buffered, so a failure at that point also gives exit status 1.
  return std::fclose(f) == 0 ? 0 : 1;
}
