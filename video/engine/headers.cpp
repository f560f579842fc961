// Header and extension readers of the MPEG video elementary stream.
#include <cstring>

#include "mpeg2_decoder.h"
#include "scan_tables.h"
#include "start_codes.h"
#include "stream_state.h"

namespace {

// Reads 64 eight-bit matrix values in zig-zag order into matrix.
void ReadMatrix(int32_t matrix[64]) {
  BYTE values[64];
  // All 64 values are taken in stream order before any is placed, so matrix changes only once the
  // whole set has been read.
  for (BYTE &v : values) v = static_cast<BYTE>(GetBits(8));
  StoreZigZagMatrix(matrix, values);
}

// The enhancement layer's record follows the primary one, but for its own
// blocks and quantiser scale.
void SyncEnhancementRecord() {
  // Copying field by field, not the whole record, is what spares the enhancement layer's own
  // blocks and scale. Readers that change QuantPrimary end with this call, so a field added to the
  // shared set must be copied here too.
  QuantRecord &e = QuantEnhancement;
  const QuantRecord &p = QuantPrimary;
  std::memcpy(e.intra_matrix, p.intra_matrix, sizeof e.intra_matrix);
  std::memcpy(e.non_intra_matrix, p.non_intra_matrix, sizeof e.non_intra_matrix);
  std::memcpy(e.chroma_intra_matrix, p.chroma_intra_matrix, sizeof e.chroma_intra_matrix);
  std::memcpy(e.chroma_non_intra_matrix, p.chroma_non_intra_matrix, sizeof e.chroma_non_intra_matrix);
  e.load_intra = p.load_intra;
  e.load_non_intra = p.load_non_intra;
  e.load_chroma_intra = p.load_chroma_intra;
  e.load_chroma_non_intra = p.load_chroma_non_intra;
  e.mpeg2 = p.mpeg2;
  e.scalable_mode = p.scalable_mode;
  e.q_scale_type = p.q_scale_type;
  e.alternate_scan = p.alternate_scan;
}

}  // namespace

// A sequence header starts the stream over as MPEG-1 until a sequence
// extension says otherwise: nothing of an earlier MPEG-2 sequence survives.
void CMpeg2Decoder::BeginSequence() {
  Sequence.mpeg2 = 0;
  Sequence.progressive_sequence = 1;
  Sequence.chroma_format = CHROMA_420;
  Sequence.layer_id = 0;
  QuantPrimary.mpeg2 = 0;
  QuantPrimary.scalable_mode = SCALABLE_NONE;
  QuantPrimary.q_scale_type = 0;
  QuantPrimary.alternate_scan = 0;
  // In MPEG-2, 15 marks a vector direction that is not used. MPEG-1 pictures take their f_codes
  // from the picture header instead.
  Picture.f_code[0][0] = Picture.f_code[0][1] = Picture.f_code[1][0] = Picture.f_code[1][1] = 15;
  Picture.intra_dc_precision = 0;
  Picture.picture_structure = PICTURE_FRAME;
  Picture.top_field_first = 0;
  Picture.frame_pred_frame_dct = 1;
  Picture.concealment_motion_vectors = 0;
  Picture.intra_vlc_format = 0;
  Picture.repeat_first_field = 0;
  Picture.chroma_420_type = 0;
  Picture.progressive_frame = 1;
  Picture.spatial_temporal_weight_code_table_index = 0;
  // A first field left over from the earlier sequence must not pair with a field of the new one.
  SecondField = 0;
  firstFieldParity_ = pendingParity_ = 0;
}

void CMpeg2Decoder::ReadSequenceHeader() {
  // This has to come first: the extensions that may follow the header then build on MPEG-1
  // defaults, not on values of the sequence before.
  BeginSequence();
  // These are the low 12 bits of each size; a sequence extension may add two more above them.
  // OnSequenceHeader compares the old sizes with the new header before calling, because they are
  // lost here.
  Sequence.horizontal_size = GetBits(12);
  Sequence.vertical_size = GetBits(12);
  Sequence.aspect_ratio_information = GetBits(4);
  Sequence.frame_rate_code = GetBits(4);
  // Values that are not kept must still be read bit for bit, or the matrix flags below would be
  // taken from the wrong place.
  GetBits(18);  // bit_rate_value
  GetBit();     // marker
  GetBits(10);  // vbv_buffer_size_value
  GetBit();     // constrained_parameters_flag
  // The defaults go in before the flags are tested, so a matrix the header does not carry falls
  // back to its default.
  LoadDefaultMatrices(&QuantPrimary);
  if (GetBit()) {
    ReadMatrix(QuantPrimary.intra_matrix);
    QuantPrimary.load_intra = 1;
  }
  if (GetBit()) {
    ReadMatrix(QuantPrimary.non_intra_matrix);
    QuantPrimary.load_non_intra = 1;
  }
  // Copied after both optional loads, so chroma uses the luma matrices actually in force until a
  // quant matrix extension sends its own.
  std::memcpy(QuantPrimary.chroma_intra_matrix, QuantPrimary.intra_matrix, sizeof QuantPrimary.intra_matrix);
  std::memcpy(QuantPrimary.chroma_non_intra_matrix, QuantPrimary.non_intra_matrix,
              sizeof QuantPrimary.non_intra_matrix);
  SyncEnhancementRecord();
}

void CMpeg2Decoder::ReadSequenceExtension() {
  GetBits(8);  // profile_and_level_indication
  Sequence.progressive_sequence = GetBit();
  Sequence.chroma_format = GetBits(2);
  const DWORD h_ext = GetBits(2);
  const DWORD v_ext = GetBits(2);
  GetBits(12);  // bit_rate_extension
  GetBit();     // marker
  GetBits(8);   // vbv_buffer_size_extension
  GetBit();     // low_delay
  GetBits(2);   // frame_rate_extension_n
  GetBits(5);   // frame_rate_extension_d
  // The extension bits go above the header's 12: h_ext 1 with 904 gives 4096 + 904 = 5000. The
  // mask drops high bits set earlier, so a repeated extension replaces them and does not add to
  // them.
  Sequence.horizontal_size = (h_ext << 12) | (Sequence.horizontal_size & 0xFFF);
  Sequence.vertical_size = (v_ext << 12) | (Sequence.vertical_size & 0xFFF);
  Sequence.mpeg2 = 1;
  QuantPrimary.mpeg2 = 1;
  // A sequence scalable extension read after this one sets the mode again.
  QuantPrimary.scalable_mode = SCALABLE_NONE;
  SyncEnhancementRecord();
  // The owner is optional. It is told from here alone, so a sequence without this extension leaves
  // its mode, sizes and aspect as they were.
  if (owner_) {
    owner_->mpeg2_mode = 1;
    owner_->coded_width = Sequence.horizontal_size;
    owner_->coded_height = Sequence.vertical_size;
    // Other aspect codes keep the ratio the owner already has.
    if (Sequence.aspect_ratio_information == 2) {
      owner_->stream_aspect_x = 4;
      owner_->stream_aspect_y = 3;
    } else if (Sequence.aspect_ratio_information == 3) {
      owner_->stream_aspect_x = 16;
      owner_->stream_aspect_y = 9;
    }
    // The flag is only raised here, never cleared. The last sizes start at 0, so the first
    // extension with a real size raises it as well.
    if (Sequence.horizontal_size != lastWidth_ || Sequence.vertical_size != lastHeight_) owner_->size_changed = 1;
  }
  lastWidth_ = Sequence.horizontal_size;
  lastHeight_ = Sequence.vertical_size;
}

void CMpeg2Decoder::ReadQuantMatrixExtension() {
  QuantRecord &q = QuantPrimary;
  // The order matters: a new luma matrix also replaces its chroma counterpart, and a chroma matrix
  // sent later in the same extension then overrides that copy.
  if (GetBit()) {
    ReadMatrix(q.intra_matrix);
    std::memcpy(q.chroma_intra_matrix, q.intra_matrix, sizeof q.intra_matrix);
    q.load_intra = 1;
  }
  if (GetBit()) {
    ReadMatrix(q.non_intra_matrix);
    std::memcpy(q.chroma_non_intra_matrix, q.non_intra_matrix, sizeof q.non_intra_matrix);
    q.load_non_intra = 1;
  }
  if (GetBit()) {
    ReadMatrix(q.chroma_intra_matrix);
    q.load_chroma_intra = 1;
  }
  if (GetBit()) {
    ReadMatrix(q.chroma_non_intra_matrix);
    q.load_chroma_non_intra = 1;
  }
  SyncEnhancementRecord();
}

void CMpeg2Decoder::ReadPictureCodingExtension(DecodeRequest *request) {
  // The first index is the direction, 0 forward and 1 backward; PictureDecodable later refuses a 0
  // in a direction the coding type uses.
  Picture.f_code[0][0] = GetBits(4);
  Picture.f_code[0][1] = GetBits(4);
  Picture.f_code[1][0] = GetBits(4);
  Picture.f_code[1][1] = GetBits(4);
  Picture.intra_dc_precision = GetBits(2);
  Picture.picture_structure = GetBits(2);
  Picture.top_field_first = GetBit();
  Picture.frame_pred_frame_dct = GetBit();
  Picture.concealment_motion_vectors = GetBit();
  QuantPrimary.q_scale_type = GetBit();
  Picture.intra_vlc_format = GetBit();
  QuantPrimary.alternate_scan = GetBit();
  Picture.repeat_first_field = GetBit();
  Picture.chroma_420_type = GetBit();
  Picture.progressive_frame = GetBit();
  if (GetBit()) {  // composite_display_flag
    GetBit();      // v_axis
    GetBits(3);    // field_sequence
    GetBit();      // sub_carrier
    GetBits(7);    // burst_amplitude
    GetBits(8);    // sub_carrier_phase
  }
  SyncEnhancementRecord();

  // A field is the second of a pair when it follows a first field of the
  // other parity; either parity may come first.
  const DWORD structure = Picture.picture_structure;
  // Only pendingParity_ is set here; OnPicture copies it to firstFieldParity_ once the picture is
  // accepted. With no first field waiting, structure 1 becomes pending; a following 2 differs from
  // it, so it is the second field and clears the pending value. A second 1 in a row would start a
  // new pair.
  if (structure == PICTURE_FRAME) {
    SecondField = 0;
    pendingParity_ = 0;
  } else if (firstFieldParity_ != 0 && firstFieldParity_ != structure) {
    SecondField = 1;
    pendingParity_ = 0;
  } else {
    SecondField = 0;
    pendingParity_ = structure;
  }
  if (!SecondField) request->kept_picture_type = Picture.picture_coding_type;
}

void CMpeg2Decoder::ReadSequenceScalableExtension() {
  const DWORD mode = GetBits(2);
  Sequence.layer_id = GetBits(4);
  if (mode == 1) {  // spatial scalability
    GetBits(14);    // lower_layer_prediction_horizontal_size
    GetBit();
    GetBits(14);  // lower_layer_prediction_vertical_size
    GetBits(5);   // horizontal_subsampling_factor_m, _n, vertical _m, _n
    GetBits(5);
    GetBits(5);
    GetBits(5);
  } else if (mode == 3) {    // temporal scalability
    // The second bit is in the stream only when the first is 1.
    if (GetBit()) GetBit();  // picture_mux_enable, mux_to_progressive_sequence
    GetBits(3);              // picture_mux_order
    GetBits(3);              // picture_mux_factor
  }
  // Stored one above the two-bit code, so 0 to 3 become 1 to 4.
  QuantPrimary.scalable_mode = mode + 1;
  SyncEnhancementRecord();
}

void CMpeg2Decoder::ReadPictureSpatialScalableExtension() {
  GetBits(10);  // lower_layer_temporal_reference
  GetBit();
  GetBits(15);  // lower_layer_horizontal_offset
  GetBit();
  GetBits(15);  // lower_layer_vertical_offset
  Picture.spatial_temporal_weight_code_table_index = GetBits(2);
  GetBit();  // lower_layer_progressive_frame
  GetBit();  // lower_layer_deinterlaced_field_select
}

void CMpeg2Decoder::ReadPictureDisplayExtension() {
  // The stream does not carry the number of offsets; it follows from flags read earlier, so the
  // picture coding extension must come first. An interlaced frame picture with repeat_first_field
  // has 3, or 102 bits to pass; a field picture has 1, or 34.
  int offsets;
  if (Sequence.progressive_sequence)
    offsets = Picture.repeat_first_field ? (Picture.top_field_first ? 3 : 2) : 1;
  else if (Picture.picture_structure != PICTURE_FRAME)
    offsets = 1;
  else
    offsets = Picture.repeat_first_field ? 3 : 2;
  for (int i = 0; i < offsets; i++) {
    GetBits(16);  // frame_centre_horizontal_offset
    GetBit();
    GetBits(16);  // frame_centre_vertical_offset
    GetBit();
  }
}

void CMpeg2Decoder::ReadPictureHeader(DecodeRequest *request) {
  const DWORD temporal_reference = GetBits(10);
  const DWORD type = GetBits(3);
  GetBits(16);  // vbv_delay
  // For other types these fields are absent from the stream, and the values of an earlier picture
  // stay in place.
  if (type == PICTURE_TYPE_P || type == PICTURE_TYPE_B) {
    Picture.full_pel_forward_vector = GetBit();
    Picture.forward_f_code = GetBits(3);
  }
  if (type == PICTURE_TYPE_B) {
    Picture.full_pel_backward_vector = GetBit();
    Picture.backward_f_code = GetBits(3);
  }
  while (GetBit()) GetBits(8);  // extra_information_picture
  request->temporal_reference = temporal_reference;
  request->picture_coding_type = type;
  Picture.temporal_reference = temporal_reference;
  Picture.picture_coding_type = type;
  // Clearing this does not break a field pair, since the coding extension compares with
  // firstFieldParity_. It makes a picture without that extension leave no first field waiting.
  pendingParity_ = 0;
  if (!Sequence.mpeg2) {
    // MPEG-1 pictures are frames; no picture coding extension follows.
    SecondField = 0;
    request->kept_picture_type = type;
  }
}

void CMpeg2Decoder::ReadGopHeader() {
  GetBits(25);  // time_code
  closedGop_ = GetBit();
  brokenLink_ = GetBit();
  gopReferences_ = 0;
}

// Line-21 captions: a block that begins 0x43 0x43 is kept from its start code
// on, 9 + 3 * count bytes. Blocks of one call follow each other in the
// caption buffer as long as they fit into one caption sample; a block that
// would not fit, or that is not buffered whole, is dropped.
void CMpeg2Decoder::ReadUserData(const BYTE *start_code) {
  // The bits are only looked at, so other user data stays unread and the next start code search
  // passes over it.
  if (ShowBits(16) != 0x4343) return;
  GetBits(16);
  GetBits(16);
  GetBit();
  GetBit();
  const DWORD count = GetBits(6);
  // The 9 bytes are the start code (4), the two 16-bit words (4) and the byte with the count (1).
  // A count of 15 gives 54 bytes, the largest count, 63, gives 198.
  const size_t length = 9 + 3 * count;
  const size_t buffered = start_code < VideoBits.end ? static_cast<size_t>(VideoBits.end - start_code) : 0;
  // A dropped block leaves CaptionBytes alone, so a shorter one later in the call can still be
  // kept. StartStep empties the buffer for each decode step.
  if (length > buffered || CaptionBytes + length > CAPTION_SAMPLE_SIZE) return;
  std::memcpy(CaptionBuffer + CaptionBytes, start_code, length);
  CaptionBytes += static_cast<DWORD>(length);
}

// Returns at the first start code of another kind, or when none is found, without stepping over
// it, so the caller's next search meets it again.
void CMpeg2Decoder::ReadExtensionsAndUserData(DecodeRequest *request) {
  for (;;) {
    const int code = NextStartCode();
    if (code == USER_DATA_START_CODE) {
      // Saved before the step, because the caption copy includes the start code.
      const BYTE *start = VideoBits.ptr;
      StepOverStartCode();
      ReadUserData(start);
      continue;
    }
    if (code != EXTENSION_START_CODE) return;
    StepOverStartCode();
    // The four bits identify the extension. Whatever a reader leaves unread is passed over by the
    // next search for a start code.
    switch (GetBits(4)) {
      case 1: ReadSequenceExtension(); break;
      case 3: ReadQuantMatrixExtension(); break;
      case 5: ReadSequenceScalableExtension(); break;
      case 7: ReadPictureDisplayExtension(); break;
      case 8: ReadPictureCodingExtension(request); break;
      case 9: ReadPictureSpatialScalableExtension(); break;
      default: break;  // sequence display, copyright and others: nothing kept
    }
  }
}
