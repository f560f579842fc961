// Header parsing and the decode driver's statuses, on streams from the
// test-side writer.
#include <gtest/gtest.h>

#include <cstring>

#include "bit_writer.h"
#include "decode_harness.h"
#include "scan_tables.h"
#include "start_codes.h"

namespace {

// Writes short MPEG streams in memory, feeds them to the decoder and checks the status of each
// step, the parsed header fields and the letters recorded for converted pictures. A typical test
// builds data with VideoStreamWriter or Stream, appends it to a DecodeHarness, calls Terminate and
// then Step. Results are read from the harness and from globals such as Sequence, Picture and
// QuantPrimary, which a later step can overwrite, so they are checked straight after the step
// concerned. A test that adds data after Terminate calls Unterminate first. The BothPaths tests
// run twice, once for each setting of PathScope.
std::vector<BYTE> Bytes(VideoStreamWriter &w) { return w.Data(); }

// Sequence header, GOP and the given pictures; PictureFields in coding order.
std::vector<BYTE> Stream(const SequenceFields &s, const std::vector<PictureFields> &pictures, bool end = false) {
  // One writer takes all the calls, since it needs the sequence's sizes when it writes the slices
  // of a picture.
  VideoStreamWriter w;
  w.SequenceHeader(s);
  w.Gop();
  for (const PictureFields &p : pictures) w.Picture(p);
  if (end) w.SequenceEnd();
  return w.Data();
}

// Types are the MPEG codes 1 I, 2 P, 3 B and 4 D; structures are 1 top field, 2 bottom field and 3
// frame. The temporal reference gives the display position, not the coding position.
PictureFields Pic(uint32_t type, uint32_t tref, uint32_t structure = 3) {
  PictureFields p;
  p.type = type;
  p.temporal_reference = tref;
  p.structure = structure;
  return p;
}

// A start code that ends the buffered data, so every picture before it is
// whole; Unterminate takes it away again before more data is appended.
void Terminate(DecodeHarness &h) { h.Append({0, 0, 1, 0xB3}); }
// Cuts exactly the four bytes of Terminate, so nothing may be appended between the two calls. The
// read position is pulled back if the decoder had already moved into those bytes.
void Unterminate(DecodeHarness &h) {
  h.buffer.resize(h.buffer.size() - 4);
  if (h.read > h.buffer.size()) h.read = h.buffer.size();
}

class BothPaths : public ::testing::TestWithParam<bool> {
 protected:
  // A member, so that the path is set before the test body creates its harness or asks for the
  // coefficient layout, and stays set until the body ends.
  PathScope path_{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Path, BothPaths, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Word" : "Byte"; });

TEST_P(BothPaths, SequenceAndPictureFields) {
  DecodeHarness h;
  SequenceFields s;
  // The sequence header has 12 bits for the width and holds 0x234; the remaining 1 comes from the
  // sequence extension.
  s.width = 0x1234;  // needs the size extension
  s.height = 200;
  s.aspect = 3;
  s.frame_rate_code = 5;
  s.progressive_sequence = 0;
  // A single top field, which is enough for one step to report a picture.
  PictureFields p = Pic(1, 5, 1);
  p.top_field_first = 1;
  p.intra_dc_precision = 2;
  p.q_scale_type = 1;
  p.intra_vlc_format = 1;
  p.alternate_scan = 1;
  p.progressive_frame = 0;
  h.Append(Stream(s, {p}));
  Terminate(h);
  EXPECT_EQ(h.Step(), DECODE_PICTURE);
  EXPECT_EQ(Sequence.horizontal_size, 0x1234u);
  EXPECT_EQ(Sequence.vertical_size, 200u);
  EXPECT_EQ(Sequence.aspect_ratio_information, 3u);
  EXPECT_EQ(Sequence.frame_rate_code, 5u);
  EXPECT_EQ(Sequence.mpeg2, 1u);
  EXPECT_EQ(Sequence.progressive_sequence, 0u);
  EXPECT_EQ(Sequence.chroma_format, 1u);
  EXPECT_EQ(h.request.temporal_reference, 5u);
  EXPECT_EQ(h.request.picture_coding_type, 1u);
  EXPECT_EQ(h.request.kept_picture_type, 1u);
  EXPECT_EQ(Picture.picture_structure, 1u);
  EXPECT_EQ(Picture.top_field_first, 1u);
  EXPECT_EQ(Picture.intra_dc_precision, 2u);
  EXPECT_EQ(Picture.intra_vlc_format, 1u);
  EXPECT_EQ(Picture.progressive_frame, 0u);
  EXPECT_EQ(Picture.f_code[0][0], 15u);
  EXPECT_EQ(QuantPrimary.q_scale_type, 1u);
  EXPECT_EQ(QuantPrimary.alternate_scan, 1u);
  // The picture's scan setting has to reach both quantiser states, not just the primary one.
  EXPECT_EQ(QuantEnhancement.alternate_scan, 1u);
  EXPECT_EQ(QuantPrimary.mpeg2, 1u);
  // What the owner is told.
  EXPECT_EQ(h.mpeg2_mode, 1u);
  EXPECT_EQ(h.coded_width, 0x1234u);
  EXPECT_EQ(h.coded_height, 200u);
  // Aspect code 3 is 16:9.
  EXPECT_EQ(h.stream_aspect_x, 16u);
  EXPECT_EQ(h.stream_aspect_y, 9u);
  EXPECT_EQ(h.size_changed, 1u);
}

TEST_P(BothPaths, AspectAndSizeChanges) {
  DecodeHarness h;
  // The rows share one harness and depend on their order. Codes 1 and 4 leave the 16:9 of the row
  // before in place, and the last row changes the aspect without reporting a size change, because
  // the width stays 704.
  struct {
    uint32_t aspect, width, x, y, changed;
  } cases[] = {
      {2, 720, 4, 3, 1}, {3, 720, 16, 9, 0}, {1, 720, 16, 9, 0}, {4, 704, 16, 9, 1}, {2, 704, 4, 3, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.aspect);
    // Cleared here so that each row sees only the change it causes itself.
    h.size_changed = 0;
    SequenceFields s;
    s.aspect = c.aspect;
    s.width = c.width;
    s.height = 480;
    VideoStreamWriter w;
    w.SequenceHeader(s);
    w.Gop();
    h.Append(w.Data());
    Terminate(h);
    // A sequence header and a GOP header are parsed, but with no picture behind them the step ends
    // by asking for data.
    EXPECT_EQ(h.Step(), DECODE_NEED_DATA);
    EXPECT_EQ(h.stream_aspect_x, c.x);
    EXPECT_EQ(h.stream_aspect_y, c.y);
    EXPECT_EQ(h.size_changed, c.changed);
    // Without this the next sequence header would follow a stray sequence start code that has no
    // body.
    Unterminate(h);
  }
  // MPEG-1 sequence headers tell the owner nothing.
  h.size_changed = 0;
  SequenceFields m1;
  m1.mpeg2 = false;
  m1.aspect = 2;
  m1.width = 352;
  VideoStreamWriter w;
  w.SequenceHeader(m1);
  h.Append(w.Data());
  Terminate(h);
  h.Step();
  EXPECT_EQ(h.stream_aspect_x, 4u);
  // The 704 is left from the last MPEG-2 header; the MPEG-1 width of 352 must not replace it.
  EXPECT_EQ(h.coded_width, 704u);
  EXPECT_EQ(h.size_changed, 0u);
}

TEST_P(BothPaths, QuantiserMatrices) {
  // Read inside the test, after the fixture has chosen the path, because positions in the matrices
  // depend on the layout.
  const int layout = CoefficientLayout();
  uint8_t intra[64], non_intra[64], chroma_intra[64], chroma_non_intra[64];
  for (int i = 0; i < 64; i++) {
    // Four different ramps, so that a matrix loaded into the wrong place shows up. All values fit
    // in a byte and none is 0.
    intra[i] = static_cast<uint8_t>(i + 1);
    non_intra[i] = static_cast<uint8_t>(100 + i);
    chroma_intra[i] = static_cast<uint8_t>(200 - i);
    chroma_non_intra[i] = static_cast<uint8_t>(30 + 2 * i);
  }
  // matrix holds values (zig-zag order) at the current layout's positions.
  auto holds = [&](const int32_t *matrix, const uint8_t *values) {
    // The index i counts in transmission order; ZigZagOrder turns it into a matrix position and
    // LayoutPosition into the place where the current layout keeps that coefficient.
    for (int i = 0; i < 64; i++)
      if (matrix[LayoutPosition(layout, ZigZagOrder[i])] != values[i]) return false;
    return true;
  };
  uint8_t defaults[64], flat[64];
  for (int i = 0; i < 64; i++) {
    // Reordered into zig-zag order, because holds expects its values that way.
    defaults[i] = DefaultIntraMatrix[ZigZagOrder[i]];
    flat[i] = 16;
  }
  DecodeHarness h;
  SequenceFields s;
  s.intra_matrix = intra;
  s.non_intra_matrix = non_intra;
  VideoStreamWriter w;
  w.SequenceHeader(s);
  h.Append(w.Data());
  Terminate(h);
  h.Step();
  EXPECT_TRUE(holds(QuantPrimary.intra_matrix, intra));
  // Matrices in a sequence header serve chroma as well, until a quant matrix extension sends
  // separate ones.
  EXPECT_TRUE(holds(QuantPrimary.chroma_intra_matrix, intra));
  EXPECT_TRUE(holds(QuantPrimary.non_intra_matrix, non_intra));
  EXPECT_TRUE(holds(QuantPrimary.chroma_non_intra_matrix, non_intra));
  EXPECT_TRUE(holds(QuantEnhancement.intra_matrix, intra));
  EXPECT_EQ(QuantPrimary.load_intra, 1u);

  // A quant matrix extension: intra replaces both intra matrices, then the
  // chroma matrices come on their own.
  VideoStreamWriter q;
  q.bits.StartCode(0xB8);  // after a GOP header
  // The 27 zero bits are the body of the GOP header: time code, closed GOP and broken link.
  q.bits.Put(0, 27);
  // The non-intra matrix is not sent, so the one from the sequence header must survive. The intra
  // matrix gets the non-intra ramp to make the replacement visible.
  q.QuantMatrixExtension(non_intra, nullptr, chroma_intra, chroma_non_intra);
  Unterminate(h);
  h.Append(q.Data());
  Terminate(h);
  h.Step();
  EXPECT_TRUE(holds(QuantPrimary.intra_matrix, non_intra));
  EXPECT_TRUE(holds(QuantPrimary.chroma_intra_matrix, chroma_intra));
  EXPECT_TRUE(holds(QuantPrimary.non_intra_matrix, non_intra));
  EXPECT_TRUE(holds(QuantPrimary.chroma_non_intra_matrix, chroma_non_intra));
  EXPECT_EQ(QuantPrimary.load_chroma_non_intra, 1u);

  // A new sequence header without matrices brings the defaults back.
  VideoStreamWriter d;
  d.SequenceHeader(SequenceFields());
  Unterminate(h);
  h.Append(d.Data());
  Terminate(h);
  h.Step();
  EXPECT_TRUE(holds(QuantPrimary.intra_matrix, defaults));
  EXPECT_TRUE(holds(QuantPrimary.chroma_intra_matrix, defaults));
  EXPECT_TRUE(holds(QuantPrimary.non_intra_matrix, flat));
  EXPECT_TRUE(holds(QuantPrimary.chroma_non_intra_matrix, flat));
  // A sum of 0 shows that both load flags were cleared along with the matrices.
  EXPECT_EQ(QuantPrimary.load_intra + QuantPrimary.load_chroma_intra, 0u);
}

TEST_P(BothPaths, Captions) {
  struct {
    const char *name;
    std::vector<int> counts;  // caption blocks in one picture's user data; -1: other user data
    // A caption block takes 9 bytes plus 3 for each count: {0, 2, -1, 1} gives 9 + 15 + 12 = 36,
    // and the other user data adds nothing.
    DWORD bytes;
  } cases[] = {
      {"empty block", {0}, 9},
      {"two entries", {2}, 15},
      {"blocks follow each other", {0, 2, -1, 1}, 9 + 15 + 12},
      {"a block that would pass one sample is dropped", {63, 10, 1}, 198 + 39 + 12},
      {"other user data", {-1}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeHarness h;
    VideoStreamWriter w;
    w.SequenceHeader(SequenceFields());
    // The picture is written in parts, so that user data can go between the coding extension and
    // the slices.
    w.PictureHeader(Pic(1, 0));
    w.PictureCodingExtension(Pic(1, 0));
    std::vector<size_t> starts;
    for (int count : c.counts) {
      // Rounds up to the next whole byte, where the start code of the following user data begins.
      starts.push_back((w.bits.BitCount() + 7) / 8);
      if (count < 0)
        w.UserData({0x47, 0x41, 0x39, 0x34});
      else
        w.CaptionUserData(count);
    }
    w.Slices(Pic(1, 0));
    h.Append(w.Data());
    Terminate(h);
    ASSERT_EQ(h.Step(), DECODE_PICTURE);
    EXPECT_EQ(CaptionBytes, c.bytes);
    // The first block is kept from its start code on.
    if (c.bytes) {
      // Nine bytes is the size of the smallest block, so the comparison stays inside the first
      // block for every count.
      EXPECT_EQ(std::memcmp(CaptionBuffer, h.buffer.data() + starts[0], 9), 0);
      EXPECT_EQ(CaptionBuffer[4], 0x43);
    }
    // The next call starts with an empty caption buffer.
    h.Step();
    EXPECT_EQ(CaptionBytes, 0u);
  }
}

TEST_P(BothPaths, Statuses) {
  const std::vector<BYTE> two = Stream(SequenceFields(), {Pic(1, 0), Pic(2, 1)});
  struct Case {
    const char *name;
    std::vector<BYTE> data;
    // Raw status values, one for each call: 0 is DECODE_PICTURE and 2 is DECODE_NEED_DATA. A call
    // that merely skips to a sequence header also returns 0, so zeros do not count pictures.
    std::vector<int> statuses;
    std::string conversions;
  };
  VideoStreamWriter slices_first;
  // Slices come before any header, so the first call has nothing to decode them with and skips
  // ahead; the two pictures then take the next two calls.
  slices_first.Slices(Pic(1, 0));
  slices_first.SequenceHeader(SequenceFields());
  slices_first.Picture(Pic(1, 0));
  slices_first.Picture(Pic(2, 1));
  VideoStreamWriter extension_first;
  extension_first.PictureCodingExtension(Pic(1, 0));
  extension_first.SequenceHeader(SequenceFields());
  VideoStreamWriter end_only;
  end_only.SequenceEnd();
  VideoStreamWriter program_end;
  program_end.ProgramEnd();
  program_end.ProgramEnd();
  VideoStreamWriter no_sequence;
  no_sequence.SequenceHeader(SequenceFields());  // the writer needs sizes for its slices
  const std::vector<BYTE> header = no_sequence.Data();
  no_sequence.Picture(Pic(1, 0));
  const std::vector<BYTE> with_header = no_sequence.Data();
  // The writer's data only grows, so cutting off the length of the header leaves a well-formed
  // picture without its sequence header.
  const std::vector<BYTE> picture_first(with_header.begin() + header.size(), with_header.end());
  std::vector<BYTE> scrambled(5000);
  // The final | 1 makes every byte odd. No zero byte means no start code can appear by chance.
  for (size_t i = 0; i < scrambled.size(); i++) scrambled[i] = static_cast<BYTE>(0x5A + i * 7) | 1;
  const Case cases[] = {
      {"nothing buffered", {}, {2}, ""},
      {"two pictures: the first frame after a reset is not shown", two, {0, 0, 2}, "O"},
      {"slice data first: skipped to the sequence header", Bytes(slices_first), {0, 0, 0, 2}, "O"},
      {"an extension first", Bytes(extension_first), {0, 2}, ""},
      {"a sequence end with nothing before it", Bytes(end_only), {16, 2}, ""},
      {"the end-of-program code is stepped over", Bytes(program_end), {64, 64, 2}, ""},
      {"a picture before any sequence header is refused", picture_first, {0, 2}, ""},
      {"an I picture and a sequence end: shown by the same call",
       Stream(SequenceFields(), {Pic(1, 0)}, true),
       {0, 2},
       "N"},
      {"scrambled data", scrambled, {2, 2}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeHarness h;
    h.Append(c.data);
    // Even the case with nothing buffered gets the four terminating bytes.
    Terminate(h);
    std::vector<int> statuses;
    // Exactly as many calls as statuses are expected, so the loop ends even if a step never asks
    // for data.
    for (size_t i = 0; i < c.statuses.size(); i++) statuses.push_back(h.Step());
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(h.conversions, c.conversions);
  }
}

TEST_P(BothPaths, ScrambledDataIsDropped) {
  DecodeHarness h;
  std::vector<BYTE> data(3000, 0xA7);
  // The two zeros at the end could be the first bytes of a start code whose 1 has not arrived yet.
  // Terminate is not called here, as it would complete the code.
  data[2998] = 0;
  data[2999] = 0;
  h.Append(data);
  EXPECT_EQ(h.Step(), DECODE_NEED_DATA);
  // 3000 bytes less the two zeros.
  EXPECT_EQ(h.read, 2998u);  // all but a possible start of a start code
}

TEST_P(BothPaths, StartCodeSplitAcrossBuffers) {
  const std::vector<BYTE> stream = Stream(SequenceFields(), {Pic(1, 0), Pic(2, 3)});
  // Where the second picture's start code begins.
  size_t second = 0;
  // Searching backwards finds the last picture start code, which is the second picture's. Starting
  // at size - 4 keeps i + 3 inside the data.
  for (size_t i = stream.size() - 4; i > 0; i--)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0) {
      second = i;
      break;
    }
  ASSERT_GT(second, 0u);
  // The cuts leave 0, 1, 2, 3 and then all 4 bytes of the second start code in the first buffer.
  for (size_t cut = second; cut <= second + 4; cut++) {
    SCOPED_TRACE(cut);
    DecodeHarness h;
    h.request.decode_mode = 7;
    h.decoder->SetWholePictureCheck(true);
    h.Append(std::vector<BYTE>(stream.begin(), stream.begin() + cut));
    // The first picture needs the second's start code whole.
    EXPECT_EQ(h.Step(), cut == second + 4 ? DECODE_PICTURE : DECODE_INCOMPLETE);
    if (cut == second + 4) {
      // The start code is there but the picture behind it is not, so the step can only ask for
      // more.
      EXPECT_EQ(h.Step(), DECODE_NEED_DATA);
    }
    h.Append(std::vector<BYTE>(stream.begin() + cut, stream.end()));
    Terminate(h);
    // With the whole start code in the first buffer, the first picture was already returned above
    // and must not be expected again.
    if (cut != second + 4) {
      EXPECT_EQ(h.Step(), DECODE_PICTURE);
    }
    EXPECT_EQ(h.Step(), DECODE_PICTURE);
    EXPECT_EQ(h.request.temporal_reference, 3u);
    EXPECT_EQ(h.request.picture_coding_type, 2u);
  }
  // Without the whole-picture check a start code cut by the end is found
  // again once the rest arrives.
  for (size_t cut = second + 1; cut < second + 4; cut++) {
    SCOPED_TRACE(cut);
    DecodeHarness h;
    h.Append(std::vector<BYTE>(stream.begin(), stream.begin() + cut));
    EXPECT_EQ(h.Step(), DECODE_PICTURE);
    EXPECT_EQ(h.Step(), DECODE_NEED_DATA);
    // The read position stays at the partial start code instead of passing it, so its bytes join
    // with those appended next.
    EXPECT_EQ(h.read, second);
    h.Append(std::vector<BYTE>(stream.begin() + cut, stream.end()));
    Terminate(h);
    EXPECT_EQ(h.Step(), DECODE_PICTURE);
    EXPECT_EQ(h.request.temporal_reference, 3u);
  }
}

TEST_P(BothPaths, WholePictureCheck) {
  const std::vector<BYTE> stream = Stream(SequenceFields(), {Pic(1, 0), Pic(2, 1)});
  DecodeHarness h;
  h.decoder->SetWholePictureCheck(true);
  h.Append(std::vector<BYTE>(stream.begin(), stream.begin() + stream.size() / 2));
  EXPECT_EQ(h.Step(), DECODE_INCOMPLETE);
  // Kept as an offset, since appending may move the buffer and make a pointer useless.
  const size_t start = static_cast<size_t>(h.request.picture_start - h.buffer.data());
  // An incomplete picture consumes nothing, which is why a repeated call finds the same start and
  // the full picture can still be decoded later.
  EXPECT_EQ(h.read, 0u);
  EXPECT_EQ(h.Step(), DECODE_INCOMPLETE);
  EXPECT_EQ(static_cast<size_t>(h.request.picture_start - h.buffer.data()), start);
  h.Append(std::vector<BYTE>(stream.begin() + stream.size() / 2, stream.end()));
  Terminate(h);
  EXPECT_EQ(h.Step(), DECODE_PICTURE);
  EXPECT_EQ(h.request.temporal_reference, 0u);
  EXPECT_EQ(h.Step(), DECODE_PICTURE);
  EXPECT_EQ(h.request.temporal_reference, 1u);
}

TEST_P(BothPaths, SequenceEndKeepsTheLastPictures) {
  // Coding order I0 P3 B1 B2, then a sequence end and a new sequence with a still picture.
  struct {
    const char *name;
    std::vector<PictureFields> pictures;
    std::vector<int> statuses;
    std::string conversions;
  } cases[] = {
      {"I P B B", {Pic(1, 0), Pic(2, 3), Pic(3, 1), Pic(3, 2)}, {0, 0, 0, 0, 0, 0, 2}, "OBBNN"},
      {"I P", {Pic(1, 0), Pic(2, 1)}, {0, 0, 0, 0, 2}, "ONN"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeHarness h;
    // Both streams finish with a sequence end code, so no Terminate is needed.
    h.Append(Stream(SequenceFields(), c.pictures, true));
    h.Append(Stream(SequenceFields(), {Pic(1, 0)}, true));
    std::vector<int> statuses;
    for (size_t i = 0; i < c.statuses.size(); i++) statuses.push_back(h.Step());
    EXPECT_EQ(statuses, c.statuses);
    // Every picture is shown once; the still picture of the second sequence
    // does not show the first sequence's last picture again.
    EXPECT_EQ(h.conversions, c.conversions);
  }
}

TEST_P(BothPaths, DisplayOrderAcrossASequenceEnd) {
  // Flat pictures of distinct luma: coding order I0 P3 B1 B2, a sequence
  // end, then a still picture. Shown: I, B1, B2, P, then the still.
  auto pic = [](uint32_t type, uint32_t tref, uint32_t luma) {
    PictureFields p = Pic(type, tref);
    // A different brightness for each picture lets the converted output show which one it came
    // from.
    p.luma = luma;
    return p;
  };
  DecodeHarness h;
  h.Append(Stream(SequenceFields(), {pic(1, 0, 20), pic(2, 3, 80), pic(3, 1, 40), pic(3, 2, 60)}, true));
  h.Append(Stream(SequenceFields(), {pic(1, 0, 200)}, true));
  // Seven calls, as in the I P B B case of the test above: six return 0 and the last asks for
  // data.
  for (int i = 0; i < 7; i++) h.Step();
  const std::vector<int> shown = {20, 40, 60, 80, 200};
  ASSERT_EQ(h.lumas.size(), shown.size());
  // Coding and conversion may round, so a difference of one level is accepted.
  for (size_t i = 0; i < shown.size(); i++) EXPECT_NEAR(h.lumas[i], shown[i], 1) << i;
}

TEST_P(BothPaths, NoOutputBufferAndFaults) {
  const std::vector<BYTE> stream = Stream(SequenceFields(), {Pic(1, 0), Pic(2, 1), Pic(2, 2)});
  {
    DecodeHarness h;
    h.give_buffers = false;
    h.Append(stream);
    Terminate(h);
    EXPECT_EQ(h.Step(), DECODE_PICTURE);  // the first frame asks for no buffer
    // The second picture causes the first conversion, and that is where the missing buffer is
    // noticed.
    EXPECT_EQ(h.Step(), DECODE_FAULT);
    h.give_buffers = true;
    EXPECT_EQ(h.Step(), DECODE_PICTURE);
    // The picture that failed is not tried again; decoding goes on with the one after it.
    EXPECT_EQ(h.request.temporal_reference, 2u);
  }
  {
    DecodeHarness h;
    // Here a buffer is given, but the conversion itself faults, again on the second step because
    // the first converts nothing.
    h.fault_in_conversion = true;
    h.Append(stream);
    Terminate(h);
    EXPECT_EQ(h.Step(), DECODE_PICTURE);
    EXPECT_EQ(h.Step(), DECODE_FAULT);
    // The fault moved the cursor on to the next picture.
    EXPECT_EQ(StartCodeAt(VideoBits), PICTURE_START_CODE);
    h.fault_in_conversion = false;
    EXPECT_EQ(h.Step(), DECODE_PICTURE);
    EXPECT_EQ(h.request.temporal_reference, 2u);
  }
}

TEST_P(BothPaths, Mpeg1AfterMpeg2) {
  DecodeHarness h;
  uint8_t matrix[64];
  for (int i = 0; i < 64; i++) matrix[i] = static_cast<uint8_t>(9 + i);
  VideoStreamWriter w;
  SequenceFields s2;
  s2.progressive_sequence = 0;
  s2.chroma_format = 1;
  w.SequenceHeader(s2);
  w.QuantMatrixExtension(nullptr, nullptr, matrix, matrix);
  PictureFields p = Pic(1, 0, 3);
  // Every value differs from what MPEG-1 uses, so anything left over from the MPEG-2 picture is
  // caught by the checks below.
  p.alternate_scan = p.q_scale_type = p.intra_vlc_format = 1;
  p.intra_dc_precision = 3;
  p.progressive_frame = 0;
  w.Picture(p);
  SequenceFields s1;
  s1.mpeg2 = false;
  w.SequenceHeader(s1);
  w.Picture(Pic(2, 1));
  h.Append(w.Data());
  Terminate(h);
  ASSERT_EQ(h.Step(), DECODE_PICTURE);
  EXPECT_EQ(Sequence.mpeg2, 1u);
  ASSERT_EQ(h.Step(), DECODE_PICTURE);
  EXPECT_EQ(h.request.picture_coding_type, 2u);
  EXPECT_EQ(Sequence.mpeg2, 0u);
  EXPECT_EQ(QuantPrimary.mpeg2, 0u);
  // MPEG-1 headers do not carry these fields, so the parser must fill them in: progressive,
  // zig-zag scan, linear quantiser scale, frame structure.
  EXPECT_EQ(Sequence.progressive_sequence, 1u);
  EXPECT_EQ(QuantPrimary.alternate_scan, 0u);
  EXPECT_EQ(QuantPrimary.q_scale_type, 0u);
  EXPECT_EQ(QuantPrimary.load_chroma_intra, 0u);
  // The default non-intra matrix is 16 at every position, so index 5 needs no mapping through the
  // layout.
  EXPECT_EQ(QuantPrimary.chroma_non_intra_matrix[5], 16);
  EXPECT_EQ(Picture.intra_dc_precision, 0u);
  EXPECT_EQ(Picture.intra_vlc_format, 0u);
  EXPECT_EQ(Picture.progressive_frame, 1u);
  EXPECT_EQ(Picture.picture_structure, 3u);
  EXPECT_EQ(Picture.forward_f_code, 1u);
  EXPECT_EQ(h.request.kept_picture_type, 2u);
}

TEST_P(BothPaths, FieldPictures) {
  struct {
    const char *name;
    std::vector<PictureFields> pictures;
    // A field counts as second only when it follows a first field of the opposite parity. Two top
    // fields give 0, 0, and the bottom field after them gives 1; a frame in between also ends the
    // pairing.
    std::vector<DWORD> second;  // SecondField after each picture
    std::vector<DWORD> kept;
    // Each case contains at least two frames, but only one earlier frame is due for output before
    // the data ends.
    std::string conversions;
  } cases[] = {
      {"top then bottom", {Pic(1, 0, 1), Pic(2, 0, 2), Pic(2, 1, 1), Pic(2, 1, 2)}, {0, 1, 0, 1}, {1, 1, 2, 2}, "O"},
      {"bottom then top", {Pic(1, 0, 2), Pic(1, 0, 1), Pic(2, 1, 2), Pic(2, 1, 1)}, {0, 1, 0, 1}, {1, 1, 2, 2}, "O"},
      {"two top fields are two first fields", {Pic(1, 0, 1), Pic(1, 1, 1), Pic(2, 1, 2)}, {0, 0, 1}, {1, 1, 1}, "O"},
      {"a frame between", {Pic(1, 0, 1), Pic(1, 1, 3), Pic(2, 2, 2)}, {0, 0, 0}, {1, 1, 2}, "O"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeHarness h;
    SequenceFields s;
    // Field pictures are allowed only in sequences that are not progressive.
    s.progressive_sequence = 0;
    h.Append(Stream(s, c.pictures));
    Terminate(h);
    for (size_t i = 0; i < c.pictures.size(); i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(h.Step(), DECODE_PICTURE);
      EXPECT_EQ(SecondField, c.second[i]);
      EXPECT_EQ(h.request.kept_picture_type, c.kept[i]);
    }
    EXPECT_EQ(h.conversions, c.conversions);
  }
}

TEST_P(BothPaths, RefusedPictures) {
  // Each stream's first picture cannot be decoded; the second can.
  struct {
    const char *name;
    SequenceFields seq;
    PictureFields bad;
  } cases[] = {
      {"width 0",
       [] {
         SequenceFields s;
         s.width = 0;
         return s;
       }(),
       Pic(1, 0)},
      {"chroma format 0",
       [] {
         SequenceFields s;
         s.chroma_format = 0;
         return s;
       }(),
       Pic(1, 0)},
      {"coding type 0", SequenceFields(), Pic(0, 0)},
      {"coding type 5", SequenceFields(), Pic(5, 0)},
      {"D picture in MPEG-2", SequenceFields(), Pic(4, 0)},
      {"f_code 0", SequenceFields(),
       [] {
         PictureFields p = Pic(2, 0);
         p.f_code = 0;
         return p;
       }()},
      {"structure 0", SequenceFields(), Pic(1, 0, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeHarness h;
    VideoStreamWriter w;
    // The writer works with a usable width, and the bad value is patched into the bytes
    // afterwards.
    SequenceFields sized = c.seq;
    if (sized.width == 0) sized.width = 64;  // slices for a 64-pixel row
    w.SequenceHeader(sized);
    w.Picture(c.bad);
    SequenceFields good;
    w.SequenceHeader(good);
    w.Picture(Pic(1, 7));
    std::vector<BYTE> data = w.Data();
    if (c.seq.width == 0) {  // the first header's width becomes 0
      // The 12-bit width follows the four-byte start code: all of byte 4 and the high half of byte
      // 5. The low half belongs to the height and is kept.
      data[4] = 0;
      data[5] &= 0x0F;
    }
    h.Append(data);
    Terminate(h);
    EXPECT_EQ(h.Step(), DECODE_PICTURE);  // skipped to the next sequence header
    // The status alone looks like success; no_output is what tells the caller that nothing was
    // decoded.
    EXPECT_EQ(h.request.no_output, 1u);
    EXPECT_EQ(h.Step(), DECODE_PICTURE);
    EXPECT_EQ(h.request.temporal_reference, 7u);
    // The good picture is the first frame decoded, so it waits for a successor, and the refused
    // one must not be converted either.
    EXPECT_EQ(h.conversions, "");
  }
}

TEST_P(BothPaths, DPictures) {
  DecodeHarness h;
  SequenceFields s;
  // D pictures exist only in MPEG-1; RefusedPictures checks that MPEG-2 rejects them.
  s.mpeg2 = false;
  h.Append(Stream(s, {Pic(4, 0), Pic(4, 1), Pic(4, 2)}));
  Terminate(h);
  EXPECT_EQ(h.Run(), (std::vector<int>{0, 0, 0, 2}));
  EXPECT_EQ(h.request.picture_coding_type, 4u);
  // Three pictures give two conversions, since each is shown when the next arrives and the last
  // has none after it.
  EXPECT_EQ(h.conversions, "OO");
}

TEST(StartCodes, ResyncSkipsExtensionBodies) {
  VideoStreamWriter w;
  w.SequenceHeader(SequenceFields());
  w.SequenceDisplayExtension(true);  // 8 bytes of body, then the GOP at once
  w.Gop();
  std::vector<BYTE> data = w.Data();
  BitReader r;
  // Starts behind the sequence start code, which the scan would otherwise find at once.
  r.Start(data.data() + 4, data.data() + data.size());
  ASSERT_EQ(ResyncScan(r), 0);
  EXPECT_EQ(StartCodeAt(r), GROUP_START_CODE);
  // A jump that would pass the end of the data: not found, the cursor stays.
  VideoStreamWriter q;
  q.bits.StartCode(0xB5);
  q.bits.Put(0x3F, 8);  // quant matrix extension loading matrices: 65 bytes
  // A GOP start code placed inside the matrix data, which the scan must not report.
  q.bits.Bytes({0, 0, 1, 0xB8});
  data = q.Data();
  r.Start(data.data(), data.data() + data.size());
  // 2 means no start code was found, 0 that the cursor rests on one.
  EXPECT_EQ(ResyncScan(r), 2);
  EXPECT_EQ(r.ptr, data.data());
  // Every other start code is stepped over.
  data = {0, 0, 1, 0x01, 0, 0, 1, 0xB2, 0, 0, 1, 0xB7};
  r.Start(data.data(), data.data() + data.size());
  EXPECT_EQ(ResyncScan(r), 0);
  // The slice and user data codes are passed over, and the scan stops at the sequence end code at
  // offset 8.
  EXPECT_EQ(r.ptr, data.data() + 8);
}

}  // namespace
