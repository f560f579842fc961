// Process-wide state of the MPEG video stream being decoded.
//
// The header parsers write these records; picture, slice and macroblock
// decoding read them. Like the bit reader's cursor (VideoBits) they exist once
// per process, so one decoder works at a time.
#pragma once

#include <windows.h>

// picture_coding_type
enum : DWORD { PICTURE_TYPE_I = 1, PICTURE_TYPE_P = 2, PICTURE_TYPE_B = 3, PICTURE_TYPE_D = 4 };

// picture_structure
enum : DWORD { PICTURE_TOP_FIELD = 1, PICTURE_BOTTOM_FIELD = 2, PICTURE_FRAME = 3 };

// chroma_format
enum : DWORD { CHROMA_420 = 1, CHROMA_422 = 2, CHROMA_444 = 3 };

// QuantRecord::scalable_mode: scalable_mode of the sequence scalable
// extension plus 1, or 0 for a stream without one.
enum : DWORD {
  SCALABLE_NONE = 0,
  SCALABLE_DATA_PARTITIONING = 1,
  SCALABLE_SPATIAL = 2,
  SCALABLE_SNR = 3,
  SCALABLE_TEMPORAL = 4,
};

// The current sequence: the sequence header and its extension, and the sizes
// that frame sizing derives from them.
struct SequenceState {
  DWORD horizontal_size;  // 12 bits of the header, 2 more of the extension
  DWORD vertical_size;
  DWORD aspect_ratio_information;
  DWORD frame_rate_code;
  DWORD mpeg2;                 // 1 when a sequence extension followed the header
  DWORD progressive_sequence;  // 1 for MPEG-1
  DWORD chroma_format;         // CHROMA_420 for MPEG-1
  DWORD layer_id;              // of the sequence scalable extension

  // Set by frame sizing.
  DWORD mb_width;      // macroblocks per row
  DWORD mb_height;     // macroblock rows of a frame
  DWORD coded_width;   // 16 * mb_width: the luma stride
  DWORD coded_height;  // 16 * mb_height
  DWORD chroma_width;  // the chroma stride
  DWORD chroma_height;
  DWORD blocks_per_macroblock;  // 6, 8 or 12
};
extern SequenceState Sequence;

// Quantiser state. Matrices are stored in the coefficient layout of the
// inverse-DCT path in use when they were loaded (see scan_tables.h):
// natural order on the integer path, the MMX block layout on the MMX path.
struct QuantRecord {
  int32_t intra_matrix[64];
  int32_t non_intra_matrix[64];
  int32_t chroma_intra_matrix[64];
  int32_t chroma_non_intra_matrix[64];
  DWORD load_intra;  // the matrix came from the stream
  DWORD load_non_intra;
  DWORD load_chroma_intra;
  DWORD load_chroma_non_intra;
  DWORD mpeg2;
  DWORD scalable_mode;  // SCALABLE_*
  DWORD q_scale_type;
  DWORD alternate_scan;
  DWORD quantiser_scale;  // the current quantiser scale (not the code)
  DWORD intra_slice;
  DWORD priority_breakpoint;
};
// The primary record and the enhancement layer's record of data
// partitioning; the headers write both alike. Quant points to the active one,
// and every picture and slice starts on the primary.
extern QuantRecord QuantPrimary;
extern QuantRecord QuantEnhancement;
extern QuantRecord *Quant;

// The current picture: picture header and picture extensions.
struct PictureState {
  DWORD picture_coding_type;  // PICTURE_TYPE_*
  DWORD temporal_reference;
  // MPEG-1 vector fields of the picture header (P and B pictures).
  DWORD full_pel_forward_vector;
  DWORD forward_f_code;
  DWORD full_pel_backward_vector;
  DWORD backward_f_code;
  // Picture coding extension; the MPEG-1 values when there is none.
  DWORD f_code[2][2];        // [0 forward, 1 backward][0 horizontal, 1 vertical]
  DWORD intra_dc_precision;  // 0..3: 8 to 11 bits
  DWORD picture_structure;   // PICTURE_TOP_FIELD, PICTURE_BOTTOM_FIELD, PICTURE_FRAME
  DWORD top_field_first;
  DWORD frame_pred_frame_dct;
  DWORD concealment_motion_vectors;
  DWORD intra_vlc_format;
  DWORD repeat_first_field;
  DWORD chroma_420_type;
  DWORD progressive_frame;
  // Picture spatial scalable extension.
  DWORD spatial_temporal_weight_code_table_index;
};
extern PictureState Picture;

// 1 while the current picture is the second field of a field pair: a field
// that follows a first field of the other parity. 0 for frame pictures,
// first fields, and after a sequence header.
extern DWORD SecondField;

// Line-21 caption blocks found in the user data of the current decode call.
enum : DWORD {
  CAPTION_BUFFER_SIZE = 368,
  CAPTION_SAMPLE_SIZE = 256,  // the most one decode call collects
};
extern BYTE CaptionBuffer[CAPTION_BUFFER_SIZE];
extern DWORD CaptionBytes;

// Frame-store roles: the three plane pointers (Y, Cb, Cr) of each.
extern BYTE *FrameNewest[3];  // the I or P picture decoded last
extern BYTE *FrameOlder[3];   // the I or P picture before it
extern BYTE *FrameB[3];       // the target of B pictures
extern BYTE *FrameTarget[3];  // where the macroblock decoder writes

// Puts the sequence, quantiser and picture records into their state before
// any header: MPEG-1 values, default matrices in the layout of the current
// path, nothing loaded.
void ResetStreamRecords();
