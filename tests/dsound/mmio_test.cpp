// RIFF reading: finding chunks in order, inside their parents, chunks whose
// stated size runs past their parent or the file, and malformed files.
#include <gtest/gtest.h>
#include <mmsystem.h>

#include <cstring>

#include "bmp_writer.h"
#include "run_program.h"
#include "wave_writer.h"

using namespace testtools;

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Walks a file as the sound channel does: the WAVE form, its "fmt " chunk
// (read whole), then its "data" chunk. The first failing step's result.
struct Walk {
  MMRESULT riff = ~0u, fmt = ~0u, data = ~0u;
  MMCKINFO dataChunk = {};
  std::vector<uint8_t> fmtBytes;
};

Walk WalkWave(const std::string &path) {
  Walk w;
  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_ALLOCBUF | MMIO_READ);
  if (!h) return w;
  MMCKINFO riff = {}, fmt = {};
  riff.fccType = kWave;
  fmt.ckid = kFmt;
  w.dataChunk.ckid = kData;
  w.riff = mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF);
  if (w.riff == MMSYSERR_NOERROR) w.fmt = mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK);
  if (w.fmt == MMSYSERR_NOERROR) {
    w.fmtBytes.resize(fmt.cksize);
    EXPECT_EQ(mmioRead(h, reinterpret_cast<HPSTR>(w.fmtBytes.data()), LONG(fmt.cksize)), LONG(fmt.cksize));
    EXPECT_EQ(mmioAscend(h, &fmt, 0), MMSYSERR_NOERROR);
    w.data = mmioDescend(h, &w.dataChunk, &riff, MMIO_FINDCHUNK);
  }
  mmioClose(h, 0);
  return w;
}

}  // namespace

TEST(Mmio, FindsChunksPastOthersAndPads) {
  TempDir dir;
  // An odd-sized chunk (with its pad byte) before "fmt ", a LIST between,
  // and a chunk after the data.
  const std::vector<uint8_t> samples = {1, 2, 3, 4, 5, 6};
  const std::string path = dir.File("ok.wav");
  ASSERT_TRUE(WriteFileBytes(
      path, RiffForm("WAVE", Join({RiffChunk("junk", {9, 9, 9}), RiffChunk("fmt ", PcmFormat(2, 44100, 16, true)),
                                   RiffForm("LIST", RiffChunk("INFO", {7})), RiffChunk("data", samples),
                                   RiffChunk("tail", {0xEE, 0xEE})}))));
  Walk w = WalkWave(path);
  ASSERT_EQ(w.data, MMSYSERR_NOERROR);
  EXPECT_EQ(w.fmtBytes, PcmFormat(2, 44100, 16, true));
  EXPECT_EQ(w.dataChunk.cksize, 6u);

  // The file is left at the first data byte; reads go on into what follows
  // (the caller bounds them by the chunk's size).
  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mmioSeek(h, LONG(w.dataChunk.dwDataOffset), SEEK_SET), LONG(w.dataChunk.dwDataOffset));
  uint8_t got[6] = {};
  EXPECT_EQ(mmioRead(h, reinterpret_cast<HPSTR>(got), 6), 6);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 6), samples);
  // Ascending past the data lands on the next chunk.
  MMCKINFO data = w.dataChunk, next = {};
  EXPECT_EQ(mmioAscend(h, &data, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(mmioDescend(h, &next, nullptr, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(next.ckid, mmioFOURCC('t', 'a', 'i', 'l'));
  EXPECT_EQ(mmioRead(h, reinterpret_cast<HPSTR>(got), 6), 2) << "short read at the end of the file";
  EXPECT_EQ(mmioRead(h, reinterpret_cast<HPSTR>(got), 6), 0);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
}

TEST(Mmio, MalformedFilesFailCleanly) {
  const std::vector<uint8_t> fmt = RiffChunk("fmt ", PcmFormat(1, 8000, 8));
  const std::vector<uint8_t> data = RiffChunk("data", {1, 2, 3, 4});
  const std::vector<uint8_t> good = RiffForm("WAVE", Join({fmt, data}));
  std::vector<uint8_t> truncated = good;
  truncated.resize(truncated.size() - 2);
  std::vector<uint8_t> headerCut = good;
  headerCut.resize(12 + fmt.size() + 5);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    MMRESULT riff, fmt, data;
  };
  constexpr MMRESULT kOk = MMSYSERR_NOERROR, kNone = MMIOERR_CHUNKNOTFOUND, kBad = MMIOERR_INVALIDFILE;
  constexpr MMRESULT kSkip = ~0u;
  const Case cases[] = {
      {"good", good, kOk, kOk, kOk},
      {"empty file", {}, kNone, kSkip, kSkip},
      {"not RIFF", RiffChunk("RIFX", Join({{'W', 'A', 'V', 'E'}, fmt, data})), kNone, kSkip, kSkip},
      {"another form", RiffForm("AVI ", Join({fmt, data})), kNone, kSkip, kSkip},
      // Sizes that run past the parent or the file are taken as stated (a
      // file written to a pipe states 0xFFFFFFFF): the search stays inside.
      {"RIFF larger than the file", RiffForm("WAVE", Join({fmt, data}), uint32_t(4 + fmt.size() + data.size() + 8)),
       kOk, kOk, kOk},
      {"RIFF size 0xFFFFFFFF", RiffForm("WAVE", Join({fmt, data}), 0xFFFFFFFFu), kOk, kOk, kOk},
      {"RIFF too small for its form type", RiffChunk("RIFF", {'W', 'A'}), kBad, kSkip, kSkip},
      {"no fmt", RiffForm("WAVE", data), kOk, kNone, kSkip},
      {"data before fmt", RiffForm("WAVE", Join({data, fmt})), kOk, kOk, kNone},
      {"no data", RiffForm("WAVE", fmt), kOk, kOk, kNone},
      {"data truncated", truncated, kOk, kOk, kOk},
      {"data header cut", headerCut, kOk, kOk, kNone},
      {"bytes after the RIFF form", Join({good, std::vector<uint8_t>(16, 0)}), kOk, kOk, kOk},
      {"data larger than its RIFF", RiffForm("WAVE", Join({fmt, data}), uint32_t(4 + fmt.size() + 8 + 1)), kOk, kOk,
       kOk},
      {"data size beyond RIFF", RiffForm("WAVE", Join({fmt, RiffChunk("data", {1, 2}, 0xFFFFFFF0u)})), kOk, kOk, kOk},
      {"a chunk before fmt runs past RIFF", RiffForm("WAVE", Join({RiffChunk("junk", {1}, 0x7FFFFFFF), fmt, data})),
       kOk, kNone, kSkip},
      {"a list's type past RIFF", RiffForm("WAVE", Join({fmt, RiffChunk("LIST", {}, 4)}), 4 + 24 + 8 + 2), kOk, kOk,
       kBad},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("case.wav");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    const Walk w = WalkWave(path);
    EXPECT_EQ(w.riff, c.riff);
    EXPECT_EQ(w.fmt, c.fmt);
    EXPECT_EQ(w.data, c.data);
  }
}

TEST(Mmio, OpenRefusesWhatItCannotDo) {
  MMIOINFO info = {};
  EXPECT_EQ(mmioOpenA("/nonexistent/file.wav", &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
  TempDir dir;
  const std::string path = dir.File("w.wav");
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
  EXPECT_EQ(mmioOpenA(path.c_str(), &info, MMIO_WRITE), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTWRITE);
  EXPECT_EQ(mmioRead(nullptr, nullptr, 1), -1);
  EXPECT_EQ(mmioClose(nullptr, 0), MMSYSERR_INVALHANDLE);
  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, -1, SEEK_END), 2);
  EXPECT_EQ(mmioRead(h, nullptr, -1), -1);
  mmioClose(h, 0);
}
