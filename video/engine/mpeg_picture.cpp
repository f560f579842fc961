// Picture decoding and the frame stores: sizes, which store each picture is
// decoded into and predicted from, and which one is due for display.
//
// The three stores keep their place; the roles (newest reference, older
// reference, B store) move between them by index. Planes are reallocated
// whenever a sequence needs more bytes than they hold, so the decoder never
// writes or reads past a plane whatever sizes follow each other.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "mpeg_motion.h"
#include "mpeg_slice.h"
#include "start_codes.h"
#include "stream_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define FRAME_GUARDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FRAME_GUARDS 1
#endif
#endif
#ifdef FRAME_GUARDS
#include <sanitizer/asan_interface.h>
#endif

namespace {

int g_newest = 0, g_older = 1;       // store indices of the references; store 2 takes B pictures
size_t g_capacity[9];                // bytes each plane holds
DWORD g_progressive[3] = {1, 1, 1};  // progressive_frame of the picture in each store
DWORD g_number[3];                   // DecodeRequest::decoded_picture of the picture in each store
// Whether each store holds a whole picture: an I (or D) picture, or one
// predicted from whole pictures. Not so after a reset, nor for B pictures whose forward
// reference precedes the start (an open GOP) or a broken link.
bool g_whole[3];

// Largest picture the stores are sized for.
constexpr DWORD kMaxDimension = 4096;

// The three stores live in one block aligned to the processor's large
// pages and marked for them: the stores of a big picture span thousands of
// small pages, more than the address cache holds, and predictions of a
// macroblock read rows far apart in two or three of them.
constexpr size_t kLargePage = size_t{2} << 20;

size_t LargePages(size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }

BYTE *AllocateFrameMemory(size_t bytes) {
  const size_t size = LargePages(bytes);
  void *map = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  // Keep the aligned part of the mapping (zero-filled, as every new mapping is).
  const uintptr_t at = reinterpret_cast<uintptr_t>(map);
  const uintptr_t start = (at + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  if (start > at) munmap(map, start - at);
  munmap(reinterpret_cast<void *>(start + size), at + kLargePage - start);
  madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
  return reinterpret_cast<BYTE *>(start);
}

// Under the address sanitizer the planes stand apart, with poisoned bytes
// between them, so that a read past a plane is still reported.
#ifdef FRAME_GUARDS
constexpr size_t kGuardBytes = 4096;
void PoisonGuard(BYTE *at) { __asan_poison_memory_region(at, kGuardBytes); }
void UnpoisonBlock(BYTE *at, size_t bytes) { __asan_unpoison_memory_region(at, bytes); }
#else
constexpr size_t kGuardBytes = 0;
void PoisonGuard(BYTE *) {}
void UnpoisonBlock(BYTE *, size_t) {}
#endif

BYTE *g_planes[9];  // the planes in the block of the stores

void PublishRoles() {
  for (int c = 0; c < 3; c++) {
    FrameNewest[c] = g_planes[g_newest * 3 + c];
    FrameOlder[c] = g_planes[g_older * 3 + c];
    FrameB[c] = g_planes[6 + c];
  }
}

}  // namespace

int CMpeg2Decoder::AllocateFrames(size_t luma_bytes, size_t chroma_bytes) {
  // Each plane on a cache line of its own, with 16 bytes to spare behind it
  // (and the sanitizer's guard after that).
  auto span = [&](int i) { return ((i % 3 ? chroma_bytes : luma_bytes) + 16 + 63) & ~size_t{63}; };
  size_t offsets[9], total = kGuardBytes;
  for (int i = 0; i < 9; i++) {
    offsets[i] = total;
    total += span(i) + kGuardBytes;
  }
  BYTE *block = AllocateFrameMemory(total);
  if (!block) return 0;  // the stores stay as they were
  if (kGuardBytes) {
    PoisonGuard(block);
    for (int i = 0; i < 9; i++) PoisonGuard(block + offsets[i] + span(i));
  }
  // Black luma (the block comes zeroed) and neutral chroma, so a stream that
  // starts with a P or B picture predicts from defined samples.
  for (int i = 0; i < 9; i++)
    if (i % 3) std::memset(block + offsets[i], 0x80, chroma_bytes + 16);
  FreeFrames();
  frameMemory_ = block;
  frameMemoryBytes_ = total;
  for (int i = 0; i < 9; i++) {
    g_planes[i] = block + offsets[i];
    g_capacity[i] = i % 3 ? chroma_bytes : luma_bytes;
  }
  g_newest = 0;
  g_older = 1;
  PublishRoles();
  ForgetPictures();
  return 1;
}

void CMpeg2Decoder::ForgetPictures() {
  for (int i = 0; i < 3; i++) {
    g_whole[i] = false;
    g_number[i] = 0;
  }
}

size_t CMpeg2Decoder::PlaneBytes(int component) const { return g_capacity[component % 3]; }

void CMpeg2Decoder::FreeFrames() {
  if (frameMemory_) {
    UnpoisonBlock(frameMemory_, frameMemoryBytes_);
    munmap(frameMemory_, LargePages(frameMemoryBytes_));
  }
  frameMemory_ = nullptr;
  frameMemoryBytes_ = 0;
  for (int i = 0; i < 9; i++) {
    g_planes[i] = nullptr;
    g_capacity[i] = 0;
  }
  PublishRoles();
}

int CMpeg2Decoder::SizeFrames() {
  framesSinceSequence_ = 0;
  if (!Sequence.mpeg2) {
    Picture.picture_structure = PICTURE_FRAME;
    Sequence.progressive_sequence = 1;
    Picture.progressive_frame = 1;
    Picture.frame_pred_frame_dct = 1;
    Sequence.chroma_format = CHROMA_420;
  }
  if (Sequence.horizontal_size > kMaxDimension || Sequence.vertical_size > kMaxDimension) return 0;
  Sequence.mb_width = (Sequence.horizontal_size + 15) / 16;
  Sequence.mb_height = Sequence.mpeg2 && !Sequence.progressive_sequence ? 2 * ((Sequence.vertical_size + 31) / 32)
                                                                        : (Sequence.vertical_size + 15) / 16;
  Sequence.coded_width = 16 * Sequence.mb_width;
  Sequence.coded_height = 16 * Sequence.mb_height;
  Sequence.chroma_width = Sequence.chroma_format == CHROMA_444 ? Sequence.coded_width : Sequence.coded_width / 2;
  Sequence.chroma_height = Sequence.chroma_format == CHROMA_420 ? Sequence.coded_height / 2 : Sequence.coded_height;
  Sequence.blocks_per_macroblock = Sequence.chroma_format == CHROMA_444   ? 12
                                   : Sequence.chroma_format == CHROMA_422 ? 8
                                                                          : 6;
  // Reallocate by what the planes hold, not by the picture's dimensions:
  // a wider but shorter picture needs more bytes as well.
  const size_t luma = static_cast<size_t>(Sequence.coded_width) * Sequence.coded_height;
  const size_t chroma = static_cast<size_t>(Sequence.chroma_width) * Sequence.chroma_height;
  if (luma > g_capacity[0] || chroma > g_capacity[1]) {
    const size_t base = 720 * 480;
    if (!AllocateFrames(luma > base ? luma : base, chroma > base ? chroma : base)) return 0;
  }
  return 1;
}

int CMpeg2Decoder::DecodePicture(DWORD *, DWORD *) {
  DecodeRequest *request = request_;
  if (!Sequence.mpeg2) request->kept_picture_type = Picture.picture_coding_type;
  const DWORD kept = request->kept_picture_type;
  bool decode = false;
  switch (request->decode_mode & 0xFFFF) {
    case 1: decode = kept == PICTURE_TYPE_I; break;
    case 2: decode = kept == PICTURE_TYPE_P; break;
    case 3: decode = kept != PICTURE_TYPE_B; break;
    case 7: decode = true; break;
    default: break;
  }
  if (!decode && Picture.picture_coding_type == PICTURE_TYPE_B) return Resync();
  if (Picture.picture_structure == PICTURE_FRAME) SecondField = 0;

  const bool b_picture = Picture.picture_coding_type == PICTURE_TYPE_B;
  if (!b_picture && !SecondField) {
    std::swap(g_newest, g_older);
    PublishRoles();
  }
  const int target = b_picture ? 2 : g_newest;
  g_progressive[target] = Picture.progressive_frame;
  if (!SecondField) {
    // A frame, or the first field of one: what the frame is predicted from.
    g_number[target] = request->decoded_picture;
    if (!b_picture) {
      const DWORD type = Picture.picture_coding_type;
      g_whole[target] = type == PICTURE_TYPE_I || type == PICTURE_TYPE_D || g_whole[g_older];
      ++gopReferences_;
    } else if (gopReferences_ == 1 && (closedGop_ || brokenLink_)) {
      // The B pictures between a GOP's first reference and its second:
      // backward prediction only in a closed GOP, undecodable after a
      // broken link.
      g_whole[target] = closedGop_ && !brokenLink_ && g_whole[g_newest];
    } else {
      g_whole[target] = g_whole[g_older] && g_whole[g_newest];
    }
  }
  const bool bottom = Picture.picture_structure == PICTURE_BOTTOM_FIELD;
  for (int c = 0; c < 3; c++) {
    const DWORD stride = c ? Sequence.chroma_width : Sequence.coded_width;
    FrameTarget[c] = g_planes[target * 3 + c] + (bottom ? stride : 0);
  }

  mpegslice::Frame frame;
  for (int c = 0; c < 3; c++) {
    frame.target[c] = FrameTarget[c];
    frame.older[c] = FrameOlder[c];
    frame.newest[c] = FrameNewest[c];
  }
  frame.luma_stride = static_cast<int>(Sequence.coded_width);
  frame.chroma_stride = static_cast<int>(Sequence.chroma_width);
  frame.luma_width = static_cast<int>(Sequence.coded_width);
  frame.luma_height = static_cast<int>(Sequence.coded_height);
  frame.chroma_width = static_cast<int>(Sequence.chroma_width);
  frame.chroma_height = static_cast<int>(Sequence.chroma_height);

  // The kernels of the picture, from the CPU flags as they stand now.
  const mpegmc::Variant motion = mpegmc::SelectVariant(CpuFeatureFlags, CpuHasMmx, CpuHas3DNow);
  mpegslice::Kernels kernels;
  kernels.blocks = &mpegidct::Table(mpegidct::SelectVariant(CpuFeatureFlags, CpuHasMmx, CpuHasAvx2));
  kernels.motion = &mpegmc::Table(motion, CpuHasAvx2 != 0);
  kernels.mmx_section = kernels.blocks->uses_mmx || motion == mpegmc::kMmx || motion == mpegmc::k3DNow;
  kernels.femms = CpuHas3DNow != 0;
  uint32_t damaged = 0;
  const int status = mpegslice::DecodeSlices(frame, kernels, &damaged);
  request->damaged_slices = static_cast<DWORD>(damaged);
  if (decode) request->no_output = 0;
  return status;
}

void CMpeg2Decoder::DisplayPicture(DWORD, DWORD) {
  if (Picture.picture_structure != PICTURE_FRAME && !SecondField) {
    request_->no_output = 1;
  } else if (Picture.picture_coding_type == PICTURE_TYPE_B) {
    request_->shown_picture = g_number[2];
    ConvertOutput(FrameB);
  } else {
    // The older reference shows with its own progressive_frame.
    const DWORD current = Picture.progressive_frame;
    Picture.progressive_frame = g_progressive[g_older];
    request_->shown_picture = g_number[g_older];
    ConvertOutput(FrameOlder);
    Picture.progressive_frame = current;
  }
}

bool CMpeg2Decoder::DisplayedPictureWhole() const {
  return Picture.picture_coding_type == PICTURE_TYPE_B ? g_whole[2] : g_whole[g_older];
}

void CMpeg2Decoder::ConvertNewestReference() {
  const DWORD current = Picture.progressive_frame;
  Picture.progressive_frame = g_progressive[g_newest];
  request_->shown_picture = g_number[g_newest];
  ConvertOutput(FrameNewest);
  Picture.progressive_frame = current;
}
