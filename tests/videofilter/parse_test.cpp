// Header stripping, start-code scanning, sequence headers and the input
// types "Video In" takes.
#include <gtest/gtest.h>

#include "harness.h"
#include "streams.h"  // the host's test-side pack writer

namespace {

std::vector<BYTE> Mpeg1Pes(std::vector<BYTE> header, std::vector<BYTE> payload) {
  std::vector<BYTE> p = {0, 0, 1, 0xE0, 0, 0};
  p.insert(p.end(), header.begin(), header.end());
  p.insert(p.end(), payload.begin(), payload.end());
  const size_t length = p.size() - 6;
  p[4] = BYTE(length >> 8);
  p[5] = BYTE(length);
  return p;
}

TEST(ParsePesPacket, DvdPacksGiveTheVideoPayloadOnly) {
  std::vector<uint8_t> pack = host_test::DvdPack(0, 0xE0, -1, true, 9000, {0, 0, 1, 0xB3}, 0x55);
  size_t n = 0;
  const BYTE *p = ParsePesPacket(pack.data(), pack.size(), true, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p - pack.data(), 14 + 9 + 5);  // pack header, PES header with its PTS
  EXPECT_EQ(n, 2048u - 28u);
  EXPECT_EQ(p[3], 0xB3);

  // A system header before the packet is stepped over; one that fills the
  // pack leaves no packet.
  std::vector<uint8_t> withSystem = host_test::WithSystemHeader(pack, 12);
  p = ParsePesPacket(withSystem.data(), withSystem.size(), true, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p - withSystem.data(), 14 + 18 + 9 + 5);
  EXPECT_EQ(n, 2048u - 46u);
  EXPECT_EQ(p[3], 0xB3);
  std::vector<uint8_t> fullSystem = host_test::WithSystemHeader(pack, 2030);
  EXPECT_EQ(ParsePesPacket(fullSystem.data(), fullSystem.size(), true, &n), nullptr);

  // Another stream, stuffing in the pack header, an MPEG-1 PES header, a
  // length beyond the pack or a pack cut short: refused.
  std::vector<uint8_t> audio = host_test::DvdPack(0, 0xC0, -1, true, 9000);
  EXPECT_EQ(ParsePesPacket(audio.data(), audio.size(), true, &n), nullptr);
  std::vector<uint8_t> stuffed = pack;
  stuffed[13] = 0xF9;
  stuffed.insert(stuffed.begin() + 14, 0xFF);
  stuffed.resize(2048);
  EXPECT_EQ(ParsePesPacket(stuffed.data(), stuffed.size(), true, &n), nullptr);
  std::vector<uint8_t> mpeg1 = pack;
  mpeg1[20] = 0x0F;
  EXPECT_EQ(ParsePesPacket(mpeg1.data(), mpeg1.size(), true, &n), nullptr);
  std::vector<uint8_t> longer = pack;
  longer[18] = 0x08;
  EXPECT_EQ(ParsePesPacket(longer.data(), longer.size(), true, &n), nullptr);
  EXPECT_EQ(ParsePesPacket(pack.data(), 22, true, &n), nullptr);
  EXPECT_EQ(ParsePesPacket(pack.data(), 1024, true, &n), nullptr);
}

TEST(ParsePesPacket, Mpeg1PacketsSkipStuffingAndTheirTimeFields) {
  const std::vector<BYTE> payload = {0, 0, 1, 0xB3, 9, 9};
  const struct {
    std::vector<BYTE> header;
    size_t offset;  // of the payload
  } cases[] = {
      {{0xFF, 0xFF, 0x21, 1, 1, 1, 1}, 6 + 2 + 5},     // stuffing, PTS
      {{0x31, 1, 1, 1, 1, 0x11, 1, 1, 1, 1}, 6 + 10},  // PTS and DTS
      {{0x0F}, 6 + 1},                                 // neither
      {{0xFF, 0x40, 0x20, 0x0F}, 6 + 1 + 2 + 1},       // stuffing, STD buffer, neither
  };
  for (const auto &c : cases) {
    const std::vector<BYTE> pes = Mpeg1Pes(c.header, payload);
    size_t n = 0;
    const BYTE *p = ParsePesPacket(pes.data(), pes.size(), false, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size_t(p - pes.data()), c.offset);
    EXPECT_EQ(n, payload.size());
  }
  size_t n = 0;
  const std::vector<BYTE> bad = Mpeg1Pes({0x55}, payload);
  EXPECT_EQ(ParsePesPacket(bad.data(), bad.size(), false, &n), nullptr);
  const std::vector<BYTE> all = Mpeg1Pes({0xFF, 0xFF, 0xFF}, {});
  EXPECT_EQ(ParsePesPacket(all.data(), all.size(), false, &n), nullptr);  // stuffing to the end
  const std::vector<BYTE> cut = Mpeg1Pes({0x31, 1, 1, 1, 1, 0x11}, {});   // the DTS does not fit
  EXPECT_EQ(ParsePesPacket(cut.data(), cut.size(), false, &n), nullptr);
  std::vector<BYTE> longer = Mpeg1Pes({0x0F}, payload);
  EXPECT_EQ(ParsePesPacket(longer.data(), longer.size() - 1, false, &n), nullptr);
}

TEST(FindPictureStart, FindsPictureSequenceAndEndCodesPastHeaders) {
  auto find = [](std::vector<BYTE> d) { return FindPictureStart(d.data(), d.size()); };
  EXPECT_TRUE(find({9, 0, 0, 1, 0x00, 0}));
  EXPECT_TRUE(find({0, 0, 1, 0xB3}));
  EXPECT_TRUE(find({0, 0, 1, 0xB7}));
  EXPECT_FALSE(find({0, 0, 1, 0xB2, 0, 0, 1}));
  EXPECT_FALSE(find({0, 0, 1}));  // the fourth byte is not in the data
  // A GOP header is 8 bytes with its code: the picture right behind it counts.
  EXPECT_TRUE(find({0, 0, 1, 0xB8, 0, 8, 0, 0x40, 0, 0, 1, 0x00, 0}));
  // A sequence display extension with colour description: 8 bytes of body,
  // then the picture start.
  EXPECT_TRUE(find({0, 0, 1, 0xB5, 0x23, 5, 5, 5, 0x0B, 0x42, 0x0F, 0x00, 0, 0, 1, 0x00, 0}));
  // Extension bodies are stepped over: a start code pattern inside one is not seen.
  EXPECT_FALSE(find({0, 0, 1, 0xB5, 0x81, 0, 0, 1, 0x00}));
}

// The scan steps over bytes that cannot begin a start code; it sees what a
// scan of every byte sees, on data dense with zeros, ones and start codes.
TEST(FindPictureStart, SkippingScanMatchesAByteByByteScan) {
  auto byByte = [](const std::vector<BYTE> &d) {
    for (size_t i = 0; i + 4 <= d.size();) {
      if (d[i] || d[i + 1] || d[i + 2] != 1) {
        ++i;
        continue;
      }
      const BYTE code = d[i + 3];
      if (code == 0x00 || code == 0xB3 || code == 0xB7) return true;
      i += code == 0xB8 ? 8 : 4;
    }
    return false;
  };
  const BYTE alphabet[] = {0, 0, 0, 0, 1, 1, 0xB2, 0xB3, 0xB8, 0xB8, 0x47, 0xFF};
  uint32_t seed = 12345;
  int found = 0;
  for (int n = 0; n < 20000; ++n) {
    seed = seed * 1103515245u + 12345u;
    std::vector<BYTE> d(4 + (seed >> 16) % 61);  // several 16-byte steps of the scan
    for (BYTE &b : d) {
      seed = seed * 1103515245u + 12345u;
      b = alphabet[(seed >> 16) % sizeof alphabet];
    }
    const bool expected = byByte(d);
    found += expected;
    ASSERT_EQ(FindPictureStart(d.data(), d.size()), expected) << n;
  }
  EXPECT_GT(found, 1000);
  EXPECT_LT(found, 19000);
}

TEST(ParseSequenceHeader, FieldsRateCodesAndRefusals) {
  // 720x480, aspect 2, rate code 4, VBV 112 (x 2048).
  std::vector<BYTE> h = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE3, 0x80};
  StreamInfo info;
  DWORD ax = 0, ay = 0;
  ASSERT_TRUE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  EXPECT_EQ(info.width, 720u);
  EXPECT_EQ(info.height, 480u);
  EXPECT_EQ(info.frame_time, 333667);
  EXPECT_EQ(info.vbv_size, 112u * 2048u);
  EXPECT_EQ(ax, 4u);
  EXPECT_EQ(ay, 3u);
  h[11] |= 0x04;  // constrained parameters
  ASSERT_TRUE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  EXPECT_EQ(info.vbv_size, 40960u);
  h[7] = 0x39;  // 16:9, code 9 read as 1
  ASSERT_TRUE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  EXPECT_EQ(info.frame_time, 417083);
  EXPECT_EQ(ax, 16u);
  h[7] = 0x1D;  // code 13 read as 5
  ASSERT_TRUE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  EXPECT_EQ(info.frame_time, 333333);
  for (BYTE b7 : {BYTE(0x20), BYTE(0x04)}) {  // rate 0, aspect 0
    h[7] = b7;
    EXPECT_FALSE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  }
  // A sequence extension's frame_rate_extension: code 5 (30) with d = 1 is
  // 15 pictures a second, code 4 with n = 1 59.94; cut short, it is not read.
  h[7] = 0x25;
  const std::vector<BYTE> extension = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x01};
  h.insert(h.end(), extension.begin(), extension.end());
  ASSERT_TRUE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  EXPECT_EQ(info.frame_time, 666666);
  h[7] = 0x24;
  h.back() = 0x20;
  ASSERT_TRUE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  EXPECT_EQ(info.frame_time, 166833);
  ASSERT_TRUE(ParseSequenceHeader(h.data(), h.size() - 1, &info, &ax, &ay));
  EXPECT_EQ(info.frame_time, 333667);
  h.resize(12);
  h[10] &= ~0x20;  // marker bit
  EXPECT_FALSE(ParseSequenceHeader(h.data(), h.size(), &info, &ax, &ay));
  EXPECT_FALSE(ParseSequenceHeader(h.data(), 11, &info, &ax, &ay));
}

CMediaType Typed(const GUID &major, const GUID &sub, std::vector<BYTE> block = {}) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(block.empty() ? &FORMAT_None : &FORMAT_MPEGVideo);
  if (!block.empty()) mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

std::vector<BYTE> Mpeg1Info(std::vector<BYTE> header) {
  std::vector<BYTE> b(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + header.size());
  const DWORD n = DWORD(header.size());
  std::memcpy(b.data() + offsetof(MPEG1VIDEOINFO, cbSequenceHeader), &n, 4);
  std::memcpy(b.data() + offsetof(MPEG1VIDEOINFO, bSequenceHeader), header.data(), header.size());
  return b;
}

std::vector<BYTE> Mpeg2Info(LONG width, LONG height, DWORD flags, DWORD aspectX) {
  std::vector<BYTE> b(offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  MPEG2VIDEOINFO *v = reinterpret_cast<MPEG2VIDEOINFO *>(b.data());
  v->hdr.bmiHeader.biWidth = width;
  v->hdr.bmiHeader.biHeight = height;
  v->hdr.dwPictAspectRatioX = aspectX;
  v->dwFlags = flags;
  return b;
}

TEST(InputTypes, AcceptedTypesSetTheInputKindAndStreamProperties) {
  HRESULT hr = S_OK;
  auto *f = static_cast<CVideoDecoderFilter *>(CVideoDecoderFilter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  auto check = [f](const CMediaType &t) { return f->CheckInputType(&t); };
  const std::vector<BYTE> seq = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18};  // 352x240, 25 fps

  EXPECT_EQ(check(Typed(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Video)), S_OK);
  EXPECT_FALSE(f->Mpeg2());
  EXPECT_EQ(check(Typed(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO)), S_OK);
  EXPECT_TRUE(f->Mpeg2());
  EXPECT_EQ(f->Input().pack_input, 1u);

  ASSERT_EQ(check(Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet, Mpeg1Info(seq))), S_OK);
  EXPECT_FALSE(f->Mpeg2());
  EXPECT_EQ(f->Input().pack_input, 0u);
  EXPECT_EQ(f->StreamWidth(), 352u);
  EXPECT_EQ(f->StreamHeight(), 240u);
  EXPECT_EQ(f->Input().stream.frame_time, 400000);

  // Without a sequence header the MPEG-2 block's bitmap gives the size;
  // film mode or a 16-wide aspect means 24 frames a second.
  ASSERT_EQ(check(Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, Mpeg2Info(704, -576, 0, 4))), S_OK);
  EXPECT_TRUE(f->Mpeg2());
  EXPECT_EQ(f->StreamWidth(), 704u);
  EXPECT_EQ(f->StreamHeight(), 576u);
  EXPECT_EQ(f->Input().stream.vbv_size, 0x3A000u);
  EXPECT_EQ(f->Rate().frame_rate_index, 4u);
  EXPECT_EQ(f->Input().stream.frame_time, 333667);
  ASSERT_EQ(check(Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, Mpeg2Info(720, 480, 0x10, 4))), S_OK);
  EXPECT_EQ(f->Rate().frame_rate_index, 2u);
  ASSERT_EQ(check(Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, Mpeg2Info(720, 480, 0, 16))), S_OK);
  EXPECT_EQ(f->Input().stream.frame_time, 416666);

  // Refused: other types, missing or short blocks, bad headers, sizes out of range.
  std::vector<BYTE> shortBlock = Mpeg1Info(seq);
  shortBlock.resize(offsetof(MPEG1VIDEOINFO, cbSequenceHeader) + 2);
  std::vector<BYTE> overlong = Mpeg1Info(seq);
  overlong.pop_back();
  std::vector<BYTE> badHeader = seq;
  badHeader[7] = 0x10;
  std::vector<BYTE> tooShort2 = Mpeg2Info(720, 480, 0, 4);
  tooShort2.resize(offsetof(MPEG2VIDEOINFO, cbSequenceHeader) + 2);
  const CMediaType refused[] = {
      Typed(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_VIDEO),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_YUY2),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet, shortBlock),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet, overlong),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet, Mpeg1Info(badHeader)),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, tooShort2),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, Mpeg2Info(0, 480, 0, 4)),
      Typed(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, Mpeg2Info(720, 0x7FFFFFFF, 0, 4)),
  };
  for (const CMediaType &t : refused) EXPECT_EQ(check(t), E_INVALIDARG);
  f->NonDelegatingRelease();
}

}  // namespace
