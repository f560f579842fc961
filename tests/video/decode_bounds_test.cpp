// Decoding stays inside its planes whatever the stream does: sizes that
// grow in area without growing in both dimensions, vectors that point
// outside the picture, extreme coefficients and corrupt data; every path
// decodes them to the same pictures. Random valid streams decode whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bit_reader.h"
#include "cpu_features.h"
#include "ffmpeg_oracle.h"
#include "generated_cases.h"
#include "mpeg2_decoder.h"
#include "mpeg_slice.h"
#include "stream_state.h"

namespace {

const std::string kDir = OV_BINARY_DIR "/tests/video_bounds";

std::vector<BYTE> ReadFile(const std::string &path) {
  std::vector<BYTE> d;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    BYTE buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
  }
  return d;
}

std::vector<BYTE> Encode(const std::string &name, const std::string &size, int frames, const std::string &opts) {
  mkdir(kDir.c_str(), 0755);
  const std::string out = kDir + "/" + name + ".m2v";
  const std::string cmd = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=" + size +
                          ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " + opts +
                          " " FFMPEG_SAME_BYTES " -f mpeg2video " + out + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFile(out);
}

// Collects every displayed picture, reading each plane whole.
class Collector : public CVideoEngineOwner, public IFrameConverter {
 public:
  BYTE *GetOutputBuffer() override { return &token_; }
  void ConvertOutput(CMpeg2Decoder *, BYTE *const planes[3], BYTE *) override {
    std::vector<BYTE> f;
    const size_t luma = size_t{Sequence.coded_width} * Sequence.coded_height;
    const size_t chroma = size_t{Sequence.chroma_width} * Sequence.chroma_height;
    f.insert(f.end(), planes[0], planes[0] + luma);
    f.insert(f.end(), planes[1], planes[1] + chroma);
    f.insert(f.end(), planes[2], planes[2] + chroma);
    frames.push_back(std::move(f));
    widths.push_back(Sequence.horizontal_size);
  }
  std::vector<std::vector<BYTE>> frames;
  std::vector<DWORD> widths;
  std::vector<int> statuses;  // of every Decode call

 private:
  BYTE token_ = 0;
};

// Decodes a whole stream on a path: 0 integer, 1 MMX, 2 integer SSE.
Collector DecodeAll(std::vector<BYTE> data, int path) {
  InitCpuFlags();
  const DWORD real = CpuFeatureFlags;
  CpuFeatureFlags = path == 0 ? 0 : path == 1 ? CPU_FEATURE_MMX : CPU_FEATURE_MMX | CPU_FEATURE_INTEGER_SSE;
  CpuHasMmx = path != 0;
  CpuHas3DNow = 0;
  static const BYTE kEnd[4] = {0, 0, 1, 0xB7};
  data.insert(data.end(), kEnd, kEnd + 4);
  Collector c;
  {
    HRESULT hr;
    CMpeg2Decoder decoder(&c, &hr);
    decoder.SetConverter(&c);
    decoder.Reset();
    VideoBits.Start(data.data(), data.data() + data.size());
    DecodeRequest request;
    int status = 0;
    for (int calls = 0; calls < 10000 && VideoBits.BytesLeft() > 0 && status != DECODE_PROGRAM_END; ++calls) {
      const BYTE *at = VideoBits.ptr;
      status = decoder.Decode(&request);
      c.statuses.push_back(status);
      if (status == DECODE_NEED_DATA && at == VideoBits.ptr) break;
    }
  }
  CpuFeatureFlags = real;
  CpuHasMmx = (real & CPU_FEATURE_MMX) != 0;
  return c;
}

// A sequence of another size that follows without a sequence end code: the
// last reference picture of the first is shown in its own size before the
// second begins, and the second decodes as it does alone, whether the planes
// grow (800 x 400 holds more samples than 720 x 480 although it is not
// taller) or not.
TEST(DecodeBounds, SequencesOfAnotherSizeShowEveryPictureInItsOwnSize) {
  const struct { const char *first, *second; } kCases[] = {{"720x480", "800x400"}, {"352x288", "176x144"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    const std::vector<BYTE> a =
        Encode(std::string("first_") + c.first, c.first, 3, "-c:v mpeg2video -g 3 -bf 1 -b:v 4M");
    const std::vector<BYTE> b =
        Encode(std::string("second_") + c.second, c.second, 3, "-c:v mpeg2video -g 3 -bf 1 -b:v 4M");
    if (a.empty() || b.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    std::vector<BYTE> both = a;
    both.insert(both.end(), b.begin(), b.end());
    const Collector all = DecodeAll(both, 2);
    const Collector first = DecodeAll(a, 2), second = DecodeAll(b, 2);
    ASSERT_EQ(first.frames.size(), 3u);
    ASSERT_EQ(second.frames.size(), 3u);
    ASSERT_EQ(all.frames.size(), 6u);
    const DWORD width_a = static_cast<DWORD>(std::atoi(c.first)), width_b = static_cast<DWORD>(std::atoi(c.second));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(all.widths[i], width_a) << "picture " << i;
      EXPECT_EQ(all.widths[3 + i], width_b) << "picture " << 3 + i;
      // Planes compared as far as the first part's planes reach.
      EXPECT_TRUE(std::equal(first.frames[i].begin(), first.frames[i].end(), all.frames[i].begin())) << "picture " << i;
      EXPECT_TRUE(all.frames[3 + i] == second.frames[i]) << "picture " << 3 + i;
    }
  }
}

// A picture cut short anywhere in its slices, with what followed them right
// behind it (the next picture, or the sequence and group headers before
// it), still shows, and so does the next: damaged data that reads on into
// the start code ending its slice does not hide that start code.
TEST(DecodeBounds, APictureCutShortHidesNoPictureAfterIt) {
  const std::vector<BYTE> data = Encode("cut_base", "176x144", 12, "-c:v mpeg2video -g 6 -bf 0 -b:v 800k");
  if (data.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<size_t> pictures;
  for (size_t i = 0; i + 4 <= data.size(); ++i)
    if (!data[i] && !data[i + 1] && data[i + 2] == 1 && data[i + 3] == 0) pictures.push_back(i);
  ASSERT_EQ(pictures.size(), 12u);
  // Where a picture's slices end: the first start code after them that is
  // not a slice's.
  auto slicesEnd = [&](size_t picture) {
    bool inSlices = false;
    for (size_t i = picture + 4; i + 4 <= data.size(); ++i) {
      if (data[i] || data[i + 1] || data[i + 2] != 1) continue;
      const bool slice = data[i + 3] >= 0x01 && data[i + 3] <= 0xAF;
      if (!slice && inSlices) return i;
      inSlices = inSlices || slice;
    }
    return data.size();
  };
  int cuts = 0;
  for (int k : {2, 5, 9, 11}) {
    const size_t begin = pictures[k] + 40, end = slicesEnd(pictures[k]);
    for (size_t cut = begin; cut < end; cut += 1 + (end - begin) / 120, ++cuts) {
      // (A cut just behind a start code's 00 00 01 makes it another code.)
      if (!data[cut - 3] && !data[cut - 2] && data[cut - 1] == 1) continue;
      std::vector<BYTE> cut_data(data.begin(), data.begin() + static_cast<long>(cut));
      cut_data.insert(cut_data.end(), data.begin() + static_cast<long>(end), data.end());
      EXPECT_EQ(DecodeAll(cut_data, 1).frames.size(), 12u) << "picture " << k << " cut at " << cut;
    }
  }
  EXPECT_GT(cuts, 400);
}

TEST(DecodeBounds, CorruptStreamsStayInBoundsAndPathsAgree) {
  const std::vector<BYTE> clean =
      Encode("corrupt_base", "176x144", 8, "-c:v mpeg2video -g 4 -bf 2 -b:v 600k -flags +ilme+ildct");
  const std::vector<BYTE> mpeg1 = Encode("corrupt_base1", "176x144", 8, "-c:v mpeg1video -g 4 -bf 2 -b:v 400k");
  if (clean.empty() || mpeg1.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  std::mt19937 gen(1234);
  const trace::Since errors(mpegslice::SliceErrors);
  for (int n = 0; n < 24; ++n) {
    std::vector<BYTE> data = (n & 1) ? mpeg1 : clean;
    // Damage picture data, past the sequence header.
    const int flips = 1 + n % 8;
    for (int k = 0; k < flips; ++k) {
      const size_t at = 40 + gen() % (data.size() - 40);
      data[at] = static_cast<BYTE>(data[at] ^ (1u << (gen() % 8)));
    }
    const Collector plain = DecodeAll(data, 0);
    const Collector mmx = DecodeAll(data, 1);
    const Collector sse = DecodeAll(data, 2);
    EXPECT_TRUE(plain.frames == mmx.frames) << "variant " << n;
    EXPECT_TRUE(plain.frames == sse.frames) << "variant " << n;
  }
  EXPECT_GT(errors(), 0u);  // the damage was seen and skipped
}

// Every 4:2:2 or 4:4:4 picture is refused with its own status; nothing is
// decoded as if it were 4:2:0, and nothing is shown.
TEST(DecodeBounds, FourTwoTwoAndFourFourFourAreRefused) {
  const std::vector<BYTE> c422 =
      Encode("chroma422", "176x144", 4, "-c:v mpeg2video -pix_fmt yuv422p -g 4 -bf 0 -b:v 1M");
  if (c422.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<BYTE> c444 = c422;  // the sequence extensions say 4:4:4
  for (size_t i = 0; i + 6 <= c444.size(); ++i)
    if (!c444[i] && !c444[i + 1] && c444[i + 2] == 1 && c444[i + 3] == 0xB5 && (c444[i + 4] >> 4) == 1)
      c444[i + 5] |= 3 << 1;
  const std::vector<BYTE> *streams[] = {&c422, &c444};
  for (const std::vector<BYTE> *data : streams) {
    const trace::Since macroblocks(mpegslice::MacroblocksDecoded);
    const Collector c = DecodeAll(*data, 2);
    EXPECT_EQ(macroblocks(), 0u);
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(std::count(c.statuses.begin(), c.statuses.end(), int(DECODE_UNSUPPORTED)), 4);
    EXPECT_EQ(std::count(c.statuses.begin(), c.statuses.end(), int(DECODE_PICTURE)), 0);
  }
}

}  // namespace

namespace {

struct PathRun {
  Collector pictures;
  uint64_t macroblocks, errors;
};

PathRun DecodeCounted(const std::vector<BYTE> &data, int path) {
  const trace::Since macroblocks(mpegslice::MacroblocksDecoded), errors(mpegslice::SliceErrors);
  PathRun r{DecodeAll(data, path), 0, 0};
  r.macroblocks = macroblocks();
  r.errors = errors();
  return r;
}

// Decodes a stream on the three native paths: every picture, every coded
// macroblock, no slice error, identical pictures.
void ExpectWholeOnEveryPath(const std::vector<BYTE> &data, const testtools::GeneratorOptions &o,
                            const testtools::GeneratorStats &stats) {
  const PathRun plain = DecodeCounted(data, 0);
  EXPECT_EQ(plain.pictures.frames.size(), static_cast<size_t>(o.frames));
  EXPECT_EQ(plain.errors, 0u);
  EXPECT_EQ(plain.macroblocks, static_cast<uint64_t>(stats.coded_macroblocks));
  for (int path : {1, 2}) {
    const PathRun other = DecodeCounted(data, path);
    EXPECT_EQ(other.errors, 0u) << "path " << path;
    EXPECT_TRUE(other.pictures.frames == plain.pictures.frames) << "path " << path;
  }
}

}  // namespace

TEST(GeneratedStreams, DecodeWholeOnEveryPathAndCoverTheSyntax) {
  testtools::GeneratorStats all;
  const trace::Since runs(mpegslice::SkippedInRuns);
  for (const GeneratedCase &c : GeneratedCases()) {
    for (int seed = 1; seed <= kGeneratedSeeds; ++seed) {
      SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
      testtools::GeneratorStats st;
      const testtools::GeneratorOptions o = GeneratedOptions(c, seed);
      ExpectWholeOnEveryPath(testtools::GenerateStream(o, &st), o, st);
      int *sum = reinterpret_cast<int *>(&all);
      const int *add = reinterpret_cast<const int *>(&st);
      for (size_t i = 0; i < sizeof all / sizeof(int); ++i) sum[i] += add[i];
    }
  }
  // The oracle cases hold every element the generator makes.
  const std::pair<const char *, int> features[] = {
      {"B pictures", all.pictures[3]},
      {"field pictures", all.field_pictures},
      {"bottom-first pairs", all.bottom_first_pairs},
      {"I/P field pairs", all.ip_field_pairs},
      {"skipped P", all.skipped_macroblocks[2]},
      {"skipped B", all.skipped_macroblocks[3]},
      {"no-MC macroblocks", all.no_mc_macroblocks},
      {"field prediction in frames", all.motion[0][1]},
      {"frame prediction", all.motion[0][2]},
      {"dual prime in frames", all.motion[0][3]},
      {"field prediction in fields", all.motion[1][1]},
      {"16x8 prediction", all.motion[1][2]},
      {"dual prime in fields", all.motion[1][3]},
      {"bidirectional", all.bidirectional},
      {"second fields from the first", all.first_field_references},
      {"concealment vectors", all.concealment_vectors},
      {"field DCT", all.field_dct},
      {"coefficient escapes", all.coefficient_escapes},
      {"increment escapes", all.increment_escapes},
      {"stuffing", all.stuffing},
      {"intra VLC", all.intra_vlc_pictures},
      {"alternate scan", all.alternate_scan_pictures},
      {"non-linear quantiser", all.non_linear_pictures},
      {"DC precision 11 bits", all.dc_precision[3]},
      {"quantiser changes", all.quantiser_changes},
      {"loaded matrices", all.loaded_matrices},
      {"full-pel vectors", all.full_pel_pictures},
  };
  for (const auto &f : features) EXPECT_GT(f.second, 0) << f.first;
  // Skipped macroblocks went through the rectangle of their run as well.
  EXPECT_GT(runs(), 0u);
}

TEST(DecodeBounds, VectorsOutsideThePictureAndExtremeCoefficients) {
  for (const GeneratedCase &c : GeneratedCases()) {
    if (c.options.width > 128) continue;
    for (int seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
      testtools::GeneratorOptions o = GeneratedOptions(c, seed);
      o.vectors_outside = true;
      o.extreme_coefficients = true;
      testtools::GeneratorStats st;
      ExpectWholeOnEveryPath(testtools::GenerateStream(o, &st), o, st);
    }
  }
}
