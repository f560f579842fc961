// Process-wide stream records.
#include "stream_state.h"

#include <cstring>

#include "scan_tables.h"

SequenceState Sequence;
QuantRecord QuantPrimary;
QuantRecord QuantEnhancement;
QuantRecord *Quant = &QuantPrimary;
PictureState Picture;
DWORD SecondField = 0;
BYTE CaptionBuffer[CAPTION_BUFFER_SIZE];
DWORD CaptionBytes = 0;
BYTE *FrameNewest[3];
BYTE *FrameOlder[3];
BYTE *FrameB[3];
BYTE *FrameTarget[3];

// Frame-store pointers are left alone, and CaptionBuffer keeps its bytes, which count as empty
// once CaptionBytes is 0.
void ResetStreamRecords() {
  std::memset(&Sequence, 0, sizeof Sequence);
  Sequence.progressive_sequence = 1;
  Sequence.chroma_format = CHROMA_420;
  std::memset(&QuantPrimary, 0, sizeof QuantPrimary);
  LoadDefaultMatrices(&QuantPrimary);
  // Copied after the defaults are loaded, so both records start with the same matrices without a
  // second load.
  std::memcpy(&QuantEnhancement, &QuantPrimary, sizeof QuantEnhancement);
  // Quant may still point to the enhancement record.
  Quant = &QuantPrimary;
  std::memset(&Picture, 0, sizeof Picture);
  Picture.picture_structure = PICTURE_FRAME;
  Picture.frame_pred_frame_dct = 1;
  Picture.progressive_frame = 1;
  SecondField = 0;
  CaptionBytes = 0;
}
