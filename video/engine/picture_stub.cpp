// Stand-in for picture decoding until the frame stores, the slice loop and
// the macroblock decoder are in: frame sizing and the store roles as the
// engine defines them, and a picture step that walks over the slices without
// decoding them. The picture decoding's own files replace this one.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mpeg2_decoder.h"
#include "start_codes.h"
#include "stream_state.h"

namespace {
int g_newest = 0, g_older = 1;  // store indices of the two references; store 2 takes B pictures

// The published pointers are copies, so this must run after each swap or allocation. Store 1 as
// newest means planes 3, 4 and 5.
void PublishRoles(BYTE *const planes[9]) {
  for (int c = 0; c < 3; c++) {
    FrameNewest[c] = planes[g_newest * 3 + c];
    FrameOlder[c] = planes[g_older * 3 + c];
    FrameB[c] = planes[6 + c];
  }
}
}  // namespace

int CMpeg2Decoder::AllocateFrames(size_t luma_bytes, size_t chroma_bytes) {
  for (int i = 0; i < 9; i++) {
    m_planeAlloc[i] = static_cast<BYTE *>(std::malloc((i % 3 ? chroma_bytes : luma_bytes) + 16));
    if (!m_planeAlloc[i]) return 0;
    // Luma 0 with chroma 0x80 makes an unwritten store black.
    std::memset(m_planeAlloc[i], i % 3 ? 0x80 : 0, (i % 3 ? chroma_bytes : luma_bytes) + 16);
  }
  g_newest = 0;
  g_older = 1;
  PublishRoles(m_planeAlloc);
  return 1;
}

void CMpeg2Decoder::FreeFrames() {
  for (BYTE *&p : m_planeAlloc) {
    std::free(p);
    p = nullptr;
  }
}

int CMpeg2Decoder::SizeFrames() {
  m_framesSinceSequence = 0;
  if (!Sequence.mpeg2) {
    Picture.picture_structure = PICTURE_FRAME;
    Sequence.progressive_sequence = 1;
    Picture.progressive_frame = 1;
    Picture.frame_pred_frame_dct = 1;
    Sequence.chroma_format = CHROMA_420;
  }
  Sequence.mb_width = (Sequence.horizontal_size + 15) / 16;
  // Interlaced heights round up to 32 lines so that each field has whole macroblocks: 720 lines
  // give 46 macroblock rows, against 45 when progressive.
  Sequence.mb_height = Sequence.mpeg2 && !Sequence.progressive_sequence
                           ? 2 * ((Sequence.vertical_size + 31) / 32)
                           : (Sequence.vertical_size + 15) / 16;
  Sequence.coded_width = 16 * Sequence.mb_width;
  Sequence.coded_height = 16 * Sequence.mb_height;
  Sequence.chroma_width =
      Sequence.chroma_format == CHROMA_444 ? Sequence.coded_width : Sequence.coded_width / 2;
  Sequence.chroma_height =
      Sequence.chroma_format == CHROMA_420 ? Sequence.coded_height / 2 : Sequence.coded_height;
  // Four luma blocks plus 8, 4 or 2 chroma blocks.
  Sequence.blocks_per_macroblock = Sequence.chroma_format == CHROMA_444   ? 12
                                   : Sequence.chroma_format == CHROMA_422 ? 8
                                                                          : 6;
  return 1;
}

int CMpeg2Decoder::DecodePicture(DWORD *, DWORD *) {
  DecodeRequest *request = m_request;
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
  // Only a B picture can be dropped here, since no role depends on it. An unwanted reference goes
  // on, so the stores still change places.
  if (!decode && Picture.picture_coding_type == PICTURE_TYPE_B) return Resync();
  if (Picture.picture_structure == PICTURE_FRAME) SecondField = 0;
  // A second field belongs to the same store as the first, so it must not swap again.
  if (Picture.picture_coding_type != PICTURE_TYPE_B && !SecondField) {
    std::swap(g_newest, g_older);
    PublishRoles(m_planeAlloc);
  }
  // Walk over the slices.
  while (IsSliceStartCode(NextStartCode())) StepOverStartCode();
  if (decode) request->no_output = 0;
  return DECODE_PICTURE;
}

void CMpeg2Decoder::DisplayPicture(DWORD, DWORD) {
  // A first field is only half a frame, so output waits for the second.
  if (Picture.picture_structure != PICTURE_FRAME && !SecondField) {
    m_request->no_output = 1;
  } else if (Picture.picture_coding_type == PICTURE_TYPE_B) {
    ConvertOutput(FrameB);
  } else {
    ConvertOutput(FrameOlder);
  }
}

void CMpeg2Decoder::ConvertNewestReference() { ConvertOutput(FrameNewest); }
