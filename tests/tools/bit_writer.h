// Test-side writers: a most-significant-first bit writer, and an MPEG video
// elementary-stream writer for streams an encoder will not make (field
// pictures, D pictures, captions, corrupt or unusual headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class BitWriter {
 public:
  // Appends the low n bits of value (n = 0..32), most significant first.
  void Put(uint32_t value, int n);
  void PutBit(bool bit) { Put(bit ? 1 : 0, 1); }
  // Pads with zero bits to the next byte boundary.
  void Align();
  // Aligns, then appends 00 00 01 code.
  void StartCode(uint8_t code);
  void Bytes(const std::vector<uint8_t> &bytes);
  size_t BitCount() const { return bytes_.size() * 8 - (free_bits_ == 8 ? 0 : free_bits_); }
  const std::vector<uint8_t> &Data();  // aligned first

 private:
  std::vector<uint8_t> bytes_;
  int free_bits_ = 8;  // unused low bits of the last byte; 8 = none started
};

// Values of the headers, with the defaults of a small 4:2:0 MPEG-2 stream.
struct SequenceFields {
  uint32_t width = 64, height = 48;  // the low 12 bits go in the header, the rest in the extension
  uint32_t aspect = 2;               // aspect_ratio_information
  uint32_t frame_rate_code = 3;
  const uint8_t *intra_matrix = nullptr;  // 64 values in zig-zag order, or none
  const uint8_t *non_intra_matrix = nullptr;
  bool mpeg2 = true;  // write a sequence extension
  uint32_t progressive_sequence = 1;
  uint32_t chroma_format = 1;
};

struct PictureFields {
  uint32_t temporal_reference = 0;
  uint32_t type = 1;       // 1 I, 2 P, 3 B, 4 D
  uint32_t f_code = 1;     // MPEG-1 forward/backward f_code, MPEG-2 all four f_codes
  uint32_t structure = 3;  // 1 top field, 2 bottom field, 3 frame
  uint32_t top_field_first = 0;
  uint32_t intra_dc_precision = 0;
  uint32_t q_scale_type = 0, intra_vlc_format = 0, alternate_scan = 0;
  uint32_t progressive_frame = 1;
  uint32_t luma = 128;  // the picture's flat luma level (intra DC only)
};

class VideoStreamWriter {
 public:
  void SequenceHeader(const SequenceFields &s);  // and its extension when mpeg2
  void SequenceDisplayExtension(bool colour_description);
  void QuantMatrixExtension(const uint8_t *intra, const uint8_t *non_intra, const uint8_t *chroma_intra,
                            const uint8_t *chroma_non_intra);
  void Gop();
  // Picture header, picture coding extension (MPEG-2) and one slice per
  // macroblock row of intra macroblocks with DC coefficients only.
  void Picture(const PictureFields &p);
  void PictureHeader(const PictureFields &p);
  void PictureCodingExtension(const PictureFields &p);
  void Slices(const PictureFields &p);
  // User data holding one caption block of count entries (bytes 0x80 + i).
  void CaptionUserData(int count);
  void UserData(const std::vector<uint8_t> &bytes);
  void SequenceEnd() { bits.StartCode(0xB7); }
  void ProgramEnd() { bits.StartCode(0xB9); }
  std::vector<uint8_t> Data() { return bits.Data(); }

  BitWriter bits;

 private:
  void PutDc(uint32_t size_code_bits, int size_code_len, int diff, int size);
  SequenceFields seq_;
};
