// Local heap: a size header in front of each block so LocalSize can answer.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {
struct alignas(16) BlockHeader {
  SIZE_T size;
  SIZE_T magic;
};
constexpr SIZE_T kMagic = 0x4C4F43414C484541ull;  // "LOCALHEA"

BlockHeader *HeaderOf(HLOCAL mem) { return static_cast<BlockHeader *>(mem) - 1; }
}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > (SIZE_T(1) << 40)) {  // far beyond any real request: refuse, as the platform would
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void *raw =
      (flags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader *h = static_cast<BlockHeader *>(raw);
  h->size = bytes;
  h->magic = kMagic;
  return h + 1;
}

HLOCAL LocalFree(HLOCAL mem) {
  if (!mem) return nullptr;
  BlockHeader *h = HeaderOf(mem);
  if (h->magic != kMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;  // not ours: the platform returns the handle on failure
  }
  h->magic = 0;
  std::free(h);
  return nullptr;
}

SIZE_T LocalSize(HLOCAL mem) {
  if (!mem) return 0;
  BlockHeader *h = HeaderOf(mem);
  return h->magic == kMagic ? h->size : 0;
}
