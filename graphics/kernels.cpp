#include "kernels.h"

namespace blit {

trace::Counter MmxSectionsRun;
trace::Counter MmxGroupsDrawn;

namespace {

Kernels Plain() {
  Kernels k{};
  FillPlainBlit(&k);
  FillPlainSurface(&k);
  FillPlainDisplay(&k);
  FillPlainText(&k);
  return k;
}

Kernels Mmx() {
  Kernels k = Plain();
  FillMmxCopies(&k);
  FillMmx(&k);
  return k;
}

}  // namespace

const Kernels &KernelsFor(bool mmx) {
  // Built on first use rather than at load, so that a draw made while other
  // files' statics are being set up still finds them filled.
  static const Kernels tables[2] = {Plain(), Mmx()};
  return tables[mmx];
}

}  // namespace blit
