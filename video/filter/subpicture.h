// DVD sub-pictures: the "SubPicture In" pin, the decoder that collects its
// packs into sub-picture units, runs their display-control sequences and
// decodes their run-length pixel data into a bitmap, and the process-wide
// state the output conversion composites from.
//
// A sub-picture unit: 16-bit unit size, 16-bit offset of the display-control
// table, run-length pixel data of the two fields, then the display-control
// sequences (16-bit delay, 16-bit offset of the next sequence, commands).
// The decoder keeps its state in the process's sub-picture state
// (subpicture_state.h), which the output conversion composites from.
#pragma once

#include <streams.h>

#include "subpicture_state.h"
#include "video_filter.h"

class CSubpicDecoder {
 public:
  enum : DWORD { kUnitBufferSize = SUBPICTURE_UNIT_BUFFER_BYTES, kInitialBitmap = SUBPICTURE_BITMAP_BYTES };

  explicit CSubpicDecoder(CVideoDecoderFilter *owner);
  virtual ~CSubpicDecoder();
  CSubpicDecoder(const CSubpicDecoder &) = delete;
  CSubpicDecoder &operator=(const CSubpicDecoder &) = delete;

  // False when the unit buffer or the bitmap could not be had.
  bool Ready() const { return m_unitBuffer != nullptr && Subpicture.bitmap_allocation != nullptr; }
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
  // Whether the unit at the buffer start is due on a picture that starts at
  // `time`: its time stamp plus its first sequence's delay.
  bool UnitDue(REFERENCE_TIME time);
  // Whether the pending display-control sequence is due on that picture.
  bool SequenceDue(REFERENCE_TIME time) const { return time >= m_sequenceDue; }

  DWORD m_timeCount = 0;           // time-table entries in use, at most 15
  DWORD m_forcedDisplay = 0;       // the last sequence run had a forced start
  REFERENCE_TIME m_times[16] = {};
  BYTE *m_unitBuffer = nullptr;
  CCritSec m_displayLock;          // held while a display-control sequence runs
  DWORD m_bytesToCollect = 0;
  DWORD m_unitBufferSize = kUnitBufferSize;
  BYTE *m_nextSequence = nullptr;
  DWORD m_bitmapSize = 0;
  // Display-control delays count stream time from the unit's time stamp
  // (or, for a unit without one, from the picture it was first shown on).
  REFERENCE_TIME m_unitTime = 0;
  REFERENCE_TIME m_sequenceDue = 0;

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
