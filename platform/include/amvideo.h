// Video format blocks: VIDEOINFOHEADER and MPEG1VIDEOINFO.
#pragma once

#include "wingdi.h"
#include "strmif.h"

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is 88 bytes");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER layout");

struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];  // cbSequenceHeader bytes of the sequence header
};
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96, "MPEG1VIDEOINFO layout");
// Counts from the array's offset because sizeof would add the placeholder byte and tail padding: a
// 12-byte sequence header gives 96 + 12 = 108.
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + (pv)->cbSequenceHeader)

// Bytes of a bitmap with this header: rows padded to 4 bytes.
inline DWORD GetBitmapSize(const BITMAPINFOHEADER *pHeader) {
  // Rounds the row's bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, so 4 words
  // or 16 bytes.
  uint64_t stride = ((uint64_t(uint32_t(pHeader->biWidth)) * pHeader->biBitCount + 31) / 32) * 4;
  // A negative height marks a top-down bitmap; widening before negating keeps the lowest 32-bit
  // value from overflowing.
  int64_t height = pHeader->biHeight < 0 ? -int64_t(pHeader->biHeight) : int64_t(pHeader->biHeight);
  uint64_t size = stride * uint64_t(height);
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(size);
}
#define DIBSIZE(bi) GetBitmapSize(&(bi))
// Works on an MPEG1VIDEOINFO too, since hdr is its first member.
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER *)(pVideoInfo))->bmiHeader))

#define SIZE_PREHEADER (offsetof(VIDEOINFOHEADER, bmiHeader))
