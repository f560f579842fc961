// Prints what the engine detects on the processor it runs on:
//   features=0x... mmx=N 3dnow=N show32=0x... get=0x...,0x...
// show32 is a 32-bit read at bit offset 7 (the path the MMX flag selects,
// which on a 3DNow! processor ends with femms); get is two wide reads.
#include <cstdio>
#include "cli.h"

#include "bit_reader.h"
#include "cpu_features.h"

int main(int argc, char **argv) {
  static const char kUsage[] = "usage: cpu_probe\n";
  if (cli::Answered(argc, argv, "cpu_probe", kUsage, "Prints the processor features the video engine detects.\n"))
    return 0;
  if (argc > 1) return cli::UsageError("cpu_probe", kUsage, std::string("unexpected argument ") + argv[1]);
  const DWORD word = InitCpuFlags();
  static const BYTE data[] = {0x81, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x5A};
  BitReader reader;
  reader.Start(data, data + sizeof data);
  reader.FlushBits(7);
  const DWORD show = reader.ShowBits(32);
  const DWORD first = reader.GetBits(30);
  const DWORD second = reader.GetBits(32);
  std::printf("features=0x%x mmx=%u 3dnow=%u show32=0x%08x get=0x%08x,0x%08x\n", word, CpuHasMmx, CpuHas3DNow, show,
              first, second);
  return 0;
}
