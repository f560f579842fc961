// Random MPEG-1/2 video elementary streams for decoder tests.
//
// Every syntax element is drawn at random within what the syntax allows:
// frame and field pictures of I, P and B types (field pairs in either
// order, I/P pairs whose second field predicts from the first), every
// macroblock type including skipped and no-MC macroblocks, every motion type
// of the picture structure (frame, field, 16x8, dual prime), vectors
// anywhere in their f_code range, concealment vectors, field DCT, coded
// block patterns, coefficients in both VLC tables with escapes, both scans,
// both quantiser-scale types, every intra DC precision, quantiser changes in
// slices and macroblocks, loaded matrices, repeated sequence headers, user
// data, and any picture size.
//
// The picture content is noise, so a decoder that predicts from the wrong
// place or the wrong field is far off. Two limits keep the streams inside
// what every conforming decoder reconstructs alike: predictions stay inside
// the reference picture (unless vectors_outside is set), and each block's
// dequantised coefficients are kept small enough for its samples to stay
// near the 9-bit range (unless extreme_coefficients is set).
#pragma once

#include <cstdint>
#include <vector>

namespace testtools {

struct GeneratorOptions {
  uint32_t seed = 1;
  bool mpeg2 = true;
  int width = 64, height = 48;
  bool interlaced = false;            // MPEG-2: progressive_sequence 0, with the field tools
  int field_percent = 50;             // interlaced: frames coded as two field pictures
  int frames = 9;                     // frames in display order
  int gop = 6;                        // frames from one I frame to the next
  int b_frames = 2;                   // B frames between two reference frames
  bool vectors_outside = false;       // predictions may reach outside the reference
  bool extreme_coefficients = false;  // any level, whatever the samples become
};

// What a generated stream holds, for checks that the generator covers the syntax.
struct GeneratorStats {
  int pictures[4] = {};  // [picture_coding_type]; each field counts
  int field_pictures = 0;
  int bottom_first_pairs = 0;
  int ip_field_pairs = 0;  // I frames whose second field is a P field
  int coded_macroblocks = 0;
  int skipped_macroblocks[4] = {};  // [picture_coding_type]
  int no_mc_macroblocks = 0;        // P macroblocks with a pattern and no vector
  int motion[2][4] = {};            // [field picture][motion type] of predicted macroblocks
  int bidirectional = 0;
  int first_field_references = 0;  // P second-field vectors that select the first field
  int concealment_vectors = 0;
  int field_dct = 0;
  int coefficient_escapes = 0;
  int increment_escapes = 0;
  int stuffing = 0;
  int intra_vlc_pictures = 0, alternate_scan_pictures = 0, non_linear_pictures = 0;
  int dc_precision[4] = {};   // pictures by intra_dc_precision
  int quantiser_changes = 0;  // macroblocks with quantiser_scale_code
  int loaded_matrices = 0;    // in sequence headers and quant matrix extensions
  int full_pel_pictures = 0;  // MPEG-1
};

std::vector<uint8_t> GenerateStream(const GeneratorOptions &options, GeneratorStats *stats = nullptr);

}  // namespace testtools
