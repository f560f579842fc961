// Bit writer and MPEG video stream writer for tests.
#include "bit_writer.h"

#include <cstdlib>

void BitWriter::Put(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; i--) {
    // free_bits_ counts the unused low bits of the last byte; 8 means no byte is open and the next
    // bit starts one.
    if (free_bits_ == 8) bytes_.push_back(0);
    free_bits_--;
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << free_bits_);
    if (free_bits_ == 0) free_bits_ = 8;
  }
}

// New bytes start as 0, so the bits skipped in an open byte read as zero padding.
void BitWriter::Align() { free_bits_ = 8; }

void BitWriter::StartCode(uint8_t code) {
  Align();
  Bytes({0, 0, 1, code});
}

void BitWriter::Bytes(const std::vector<uint8_t> &bytes) {
  Align();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

// Aligns the stream as a side effect: calling it between two fields of one header would insert
// padding there.
const std::vector<uint8_t> &BitWriter::Data() {
  Align();
  return bytes_;
}

void VideoStreamWriter::SequenceHeader(const SequenceFields &s) {
  // Later calls take size, MPEG version and scan type from this copy, so the sequence header has
  // to be written before any picture.
  seq_ = s;
  bits.StartCode(0xB3);
  // The header holds only the low 12 bits of each size; the sequence extension adds the next two.
  // A width of 4100 is sent as 4 here and 1 there.
  bits.Put(s.width & 0xFFF, 12);
  bits.Put(s.height & 0xFFF, 12);
  bits.Put(s.aspect, 4);
  bits.Put(s.frame_rate_code, 4);
  bits.Put(0x3FFFF, 18);  // bit_rate_value
  bits.PutBit(1);
  bits.Put(112, 10);  // vbv_buffer_size_value
  bits.PutBit(0);
  bits.PutBit(s.intra_matrix != nullptr);
  if (s.intra_matrix)
    for (int i = 0; i < 64; i++) bits.Put(s.intra_matrix[i], 8);
  bits.PutBit(s.non_intra_matrix != nullptr);
  if (s.non_intra_matrix)
    for (int i = 0; i < 64; i++) bits.Put(s.non_intra_matrix[i], 8);
  if (!s.mpeg2) return;
  bits.StartCode(0xB5);
  bits.Put(1, 4);
  bits.Put(0x48, 8);  // main profile, main level
  bits.PutBit(s.progressive_sequence);
  bits.Put(s.chroma_format, 2);
  bits.Put(s.width >> 12, 2);
  bits.Put(s.height >> 12, 2);
  bits.Put(0, 12);
  bits.PutBit(1);
  bits.Put(0, 8);
  bits.PutBit(0);
  bits.Put(0, 2);
  bits.Put(0, 5);
}

void VideoStreamWriter::SequenceDisplayExtension(bool colour_description) {
  bits.StartCode(0xB5);
  bits.Put(2, 4);
  bits.Put(1, 3);  // video_format
  bits.PutBit(colour_description);
  if (colour_description) bits.Put(0x010101, 24);
  bits.Put(seq_.width, 14);
  bits.PutBit(1);
  bits.Put(seq_.height, 14);
}

void VideoStreamWriter::QuantMatrixExtension(const uint8_t *intra, const uint8_t *non_intra,
                                             const uint8_t *chroma_intra, const uint8_t *chroma_non_intra) {
  bits.StartCode(0xB5);
  bits.Put(3, 4);
  for (const uint8_t *m : {intra, non_intra, chroma_intra, chroma_non_intra}) {
    bits.PutBit(m != nullptr);
    if (m)
      for (int i = 0; i < 64; i++) bits.Put(m[i], 8);
  }
}

void VideoStreamWriter::Gop() {
  bits.StartCode(0xB8);
  bits.Put(1 << 12, 25);  // time_code with its marker bit
  bits.PutBit(1);         // closed_gop
  bits.PutBit(0);
}

void VideoStreamWriter::PictureHeader(const PictureFields &p) {
  bits.StartCode(0x00);
  bits.Put(p.temporal_reference, 10);
  bits.Put(p.type, 3);
  bits.Put(0xFFFF, 16);
  // MPEG-2 carries the real motion ranges in the picture coding extension and requires 7 here;
  // MPEG-1 uses this field itself.
  const uint32_t f = seq_.mpeg2 ? 7 : p.f_code;
  if (p.type == 2 || p.type == 3) {
    bits.PutBit(0);
    bits.Put(f, 3);
  }
  if (p.type == 3) {
    bits.PutBit(0);
    bits.Put(f, 3);
  }
  bits.PutBit(0);  // extra_bit_picture
}

void VideoStreamWriter::PictureCodingExtension(const PictureFields &p) {
  bits.StartCode(0xB5);
  bits.Put(8, 4);
  const uint32_t f = p.type == 1 ? 15 : p.f_code;
  bits.Put(f, 4);
  bits.Put(f, 4);
  bits.Put(p.type == 3 ? p.f_code : 15, 4);
  bits.Put(p.type == 3 ? p.f_code : 15, 4);
  bits.Put(p.intra_dc_precision, 2);
  bits.Put(p.structure, 2);
  bits.PutBit(p.top_field_first);
  bits.PutBit(1);  // frame_pred_frame_dct
  bits.PutBit(0);  // concealment_motion_vectors
  bits.PutBit(p.q_scale_type);
  bits.PutBit(p.intra_vlc_format);
  bits.PutBit(p.alternate_scan);
  bits.PutBit(0);  // repeat_first_field
  bits.PutBit(1);  // chroma_420_type
  bits.PutBit(p.progressive_frame);
  bits.PutBit(0);  // composite_display_flag
}

void VideoStreamWriter::PutDc(uint32_t code, int code_len, int diff, int size) {
  bits.Put(code, code_len);
  // Negative differences are stored offset by 2^size - 1, so the top bit gives the sign: with size
  // 2, 3 becomes 11 and -3 becomes 00. Size 0 has no bits at all.
  if (size) bits.Put(diff > 0 ? diff : diff + (1 << size) - 1, size);
}

void VideoStreamWriter::Slices(const PictureFields &p) {
  const uint32_t mb_width = (seq_.width + 15) / 16;
  // Interlaced MPEG-2 rounds the height to whole pairs of macroblock rows, because each field
  // needs its own full rows: 240 lines give 16 rows, against 15 when progressive. A field picture
  // then codes half of them.
  uint32_t mb_rows = seq_.mpeg2 && !seq_.progressive_sequence ? 2 * ((seq_.height + 31) / 32) : (seq_.height + 15) / 16;
  if (p.structure != 3) mb_rows /= 2;
  // Luma DC sizes (Table of dct_dc_size_luminance codes), by size.
  static const uint32_t kLumaCode[12] = {4, 0, 1, 5, 6, 14, 30, 62, 126, 254, 510, 511};
  static const int kLumaLen[12] = {3, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 9};
  // The picture's luma level: the first luma block of each slice carries the
  // difference from mid-grey, at the picture's DC precision.
  const int diff = (static_cast<int>(p.luma) - 128) * (1 << p.intra_dc_precision);
  int size = 0;
  while ((std::abs(diff) >> size) != 0) size++;
  const bool d_picture = p.type == 4;
  const bool intra_table_b15 = p.intra_vlc_format != 0;
  for (uint32_t row = 0; row < mb_rows; row++) {
    // Slice start codes run from 1 to 0xAF, so this numbering serves pictures of up to 175 rows.
    bits.StartCode(static_cast<uint8_t>(row + 1));
    bits.Put(8, 5);  // quantiser_scale_code
    bits.PutBit(0);  // extra_bit_slice
    for (uint32_t mb = 0; mb < mb_width; mb++) {
      bits.PutBit(1);  // macroblock_address_increment 1
      if (p.type == 1 || d_picture)
        bits.PutBit(1);  // intra
      else
        bits.Put(3, 5);  // intra in P and B pictures
      for (int block = 0; block < 6; block++) {
        if (block < 4) {
          // DC prediction restarts at mid-grey with each slice. One difference in the first block
          // sets the level, and the blocks after it send 0 to keep it.
          const int d = (mb == 0 && block == 0) ? diff : 0;
          const int s = d ? size : 0;
          PutDc(kLumaCode[s], kLumaLen[s], d, s);
        } else {
          // With no difference sent, chroma stays at the mid-grey it is reset to, so the picture
          // is a flat grey.
          bits.Put(0, 2);  // chroma dct_dc_size 0
        }
        // D pictures hold DC values only, so their blocks have no end-of-block code; each
        // macroblock closes with a single bit instead.
        if (!d_picture) {
          if (intra_table_b15)
            bits.Put(6, 4);  // end of block '0110'
          else
            bits.Put(2, 2);  // end of block '10'
        }
      }
      if (d_picture) bits.PutBit(1);  // end_of_macroblock
    }
  }
}

void VideoStreamWriter::Picture(const PictureFields &p) {
  PictureHeader(p);
  // The extension has to follow its picture header directly, before the first slice.
  if (seq_.mpeg2) PictureCodingExtension(p);
  Slices(p);
}

void VideoStreamWriter::CaptionUserData(int count) {
  // count shares its byte with the set top bit, so it must stay below 128. Two entries give FF 80
  // 80 FF 81 81, which lets a test tell them apart.
  std::vector<uint8_t> body = {0x43, 0x43, 0x01, 0xF8, static_cast<uint8_t>(0x80 | count)};
  for (int i = 0; i < count; i++) {
    body.push_back(0xFF);
    body.push_back(static_cast<uint8_t>(0x80 + i));
    body.push_back(static_cast<uint8_t>(0x80 + i));
  }
  UserData(body);
}

void VideoStreamWriter::UserData(const std::vector<uint8_t> &bytes) {
  bits.StartCode(0xB2);
  // The bytes go out unescaped, so a payload containing 00 00 01 would read as the next start
  // code.
  bits.Bytes(bytes);
}
