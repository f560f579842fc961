// The kernel table: the plain table has every entry, the MMX table replaces
// every one of them, and UseMmx picks which one a draw takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "blit_support.h"
#include "kernels.h"

namespace {

// The table holds nothing but function pointers: read it as a row of them.
std::vector<uintptr_t> Entries(const blit::Kernels &k) {
  static_assert(sizeof(blit::Kernels) % sizeof(uintptr_t) == 0, "the table holds pointers only");
  std::vector<uintptr_t> out(sizeof k / sizeof(uintptr_t));
  std::memcpy(out.data(), &k, sizeof k);
  return out;
}

TEST(Kernels, MmxTableReplacesEveryPlainEntry) {
  const std::vector<uintptr_t> plain = Entries(blit::KernelsFor(false)), mmx = Entries(blit::KernelsFor(true));
  const std::set<uintptr_t> plainSet(plain.begin(), plain.end());
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(plain[i], 0u);
    EXPECT_NE(mmx[i], 0u);
    EXPECT_EQ(plainSet.count(mmx[i]), 0u) << "an MMX entry is a plain kernel";
  }
}

TEST(Kernels, UseMmxChoosesTheTable) {
  for (int mmx : {0, 1, 2}) {
    blittest::ScopedMmx scoped(mmx);
    EXPECT_EQ(&blit::Chosen(), &blit::KernelsFor(mmx != 0)) << mmx;
  }
}

}  // namespace
