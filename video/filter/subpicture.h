// DVD sub-pictures: the "SubPicture In" pin, the decoder that collects its
// packs into sub-picture units, runs their display-control sequences and
// decodes their run-length pixel data into a bitmap, and the process-wide
// state the output conversion composites from.
//
// A sub-picture unit: 16-bit unit size, 16-bit offset of the display-control
// table, run-length pixel data of the two fields, then the display-control
// sequences (16-bit delay, 16-bit offset of the next sequence, commands).
#pragma once

#include <streams.h>

#include "video_filter.h"

// The sub-picture state of the process. The converter reads the palette,
// the unit colours, the display area with its bitmap, the highlight, the
// compositing flag, the vertical shift and the marker mode.
struct DvdSubpictureState {
  BYTE *unit = nullptr;            // the current unit in the decoder's unit buffer
  DWORD field = 0;                 // 0 top, 1 bottom: the field the pixel decoder reads
  AM_PROPERTY_SPHLI lastHighlight{};
  AM_DVD_YUV palette[16] = {};     // reserved, Y, Cr, Cb as the property set delivers them
  DWORD compositOn = 0;
  DWORD pixelDataEnd = 0;          // offset of the display-control table
  BYTE *bitmapAllocation = nullptr;
  DWORD unitComplete = 0;
  DWORD fieldOffset[2] = {0, 0};   // top and bottom pixel data, from the unit start
  BYTE *unitWrite = nullptr;       // end of the bytes collected
  DWORD displayPending = 0;        // a later sequence waits for its delay
  // The display area: one byte per pixel, type in bits 0-1, contrast in bits 4-7,
  // the fields' lines interleaved (top field on even rows).
  BYTE *bitmap = nullptr;
  LONG left = 0, top = 0, width = 0, height = 0;
  BYTE colours[4] = {0, 0, 0, 0};  // palette indices of pixel types 0 background, 1 pattern, 2 and 3 emphasis
  BYTE contrasts[4] = {0, 0, 0, 0};
  LONG column = 0, line = 0;       // decode position
  DWORD compositing = 0;           // the sub-picture is shown
  AM_PROPERTY_SPHLI highlight{};   // active when HLISS is not 0
  LONG delay = 0;                  // pictures until the next sequence runs
  LONG verticalShift = 0;          // lines added to the top without a highlight
  DWORD marker = 0;                // draw the area in one colour
};
extern DvdSubpictureState DvdSubpicture;

class CSubpicDecoder {
 public:
  enum : DWORD { kUnitBufferSize = 0x10000, kInitialBitmap = 720 * 480 };

  explicit CSubpicDecoder(CVideoDecoderFilter *owner);
  virtual ~CSubpicDecoder();
  CSubpicDecoder(const CSubpicDecoder &) = delete;
  CSubpicDecoder &operator=(const CSubpicDecoder &) = delete;

  // False when the unit buffer or the bitmap could not be had.
  bool Ready() const { return m_unitBuffer != nullptr && DvdSubpicture.bitmapAllocation != nullptr; }
  // Takes one pack ("SubPicture In"'s Receive, under the sub-picture lock).
  HRESULT Receive(IMediaSample *sample);
  // The sub-picture unit payload of a DVD pack (private stream 1 with an
  // MPEG-2 PES header), or null; *unitSize is the unit size its first two bytes give.
  static const BYTE *ParsePack(const BYTE *pack, size_t size, size_t *length, DWORD *unitSize);
  // Decodes the complete unit at the buffer start and shows it.
  void RenderUnit();
  // Runs the next display-control sequence: 1 when the unit has finished.
  int RunDisplayControl(BOOL starting);
  void Reset();

  DWORD m_timeCount = 0;           // time-table entries in use, at most 15
  DWORD m_forcedDisplay = 0;       // the last sequence run had a forced start
  REFERENCE_TIME m_times[16] = {};
  BYTE *m_unitBuffer = nullptr;
  CCritSec m_displayLock;          // held while a display-control sequence runs
  DWORD m_bytesToCollect = 0;
  DWORD m_unitBufferSize = kUnitBufferSize;
  BYTE *m_nextSequence = nullptr;
  DWORD m_bitmapSize = 0;

 private:
  void DecodePixels();
  void DropOldestTime();
  CVideoDecoderFilter *m_owner;
};

class CSubpicInputPin : public CVideoFilterInputPin {
 public:
  CSubpicInputPin(CVideoDecoderFilter *filter, HRESULT *phr);
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  STDMETHODIMP QueryId(LPWSTR *Id) override;
  STDMETHODIMP Receive(IMediaSample *pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // The DVD sub-picture property set.
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD bytes) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD bytes,
                   DWORD *returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

  std::atomic<DWORD> m_modeByte{0};  // the sub-picture mode byte of the control interface
};
