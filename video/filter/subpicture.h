// DVD sub-pictures: the "SubPicture In" pin, the decoder that collects its
// packs into sub-picture units, runs their display-control sequences and
// decodes their run-length pixel data into a bitmap, and the process-wide
// state the output conversion composites from.
//
// A sub-picture unit: 16-bit unit size, 16-bit offset of the display-control
// table, run-length pixel data of the two fields, then the display-control
// sequences (16-bit delay, 16-bit offset of the next sequence, commands).
// The decoder keeps its state in the process's sub-picture state
// (subpicture_state.h), which the output conversion composites from, and
// is its one writer: everything it does holds SubpictureLock.
//
// Timing: units and their sequences are due by stream time, a unit's time
// stamp plus the sequence's delay. Each picture converted first brings the
// display up to its own start time (`Advance`), so a unit shows from the
// first picture that starts at or after its time, whenever its packs came.
#pragma once

#include <streams.h>

#include "subpicture_state.h"
#include "video_filter.h"

class CSubpicDecoder {
 public:
  enum : DWORD {
    kUnitBufferSize = SUBPICTURE_UNIT_BUFFER_BYTES,
    kInitialBitmap = SUBPICTURE_BITMAP_BYTES,
    kMaxUnits = 16,  // units in the buffer at once
  };

  explicit CSubpicDecoder(CVideoDecoderFilter *owner);
  virtual ~CSubpicDecoder();
  CSubpicDecoder(const CSubpicDecoder &) = delete;
  CSubpicDecoder &operator=(const CSubpicDecoder &) = delete;

  // False when the unit buffer or the bitmap could not be had.
  bool Ready() const { return unitBuffer_ != nullptr && Subpicture.bitmap_allocation != nullptr; }
  // Takes one pack ("SubPicture In"'s Receive, under the sub-picture lock).
  HRESULT Receive(IMediaSample *sample);
  // The sub-picture unit payload of a DVD pack (private stream 1 with an
  // MPEG-2 PES header), or null; *unitSize is the unit size its first two bytes give.
  static const BYTE *ParsePack(const BYTE *pack, size_t size, size_t *length, DWORD *unitSize);

  // Brings the display up to a picture that starts at `time` (when
  // timeKnown): the shown unit's sequences that are due run, and the newest
  // complete unit that is due replaces the shown one. With a highlight
  // active every complete unit is due. True when a unit with a forced
  // start was shown. The caller holds the filter's decode lock.
  bool Advance(REFERENCE_TIME time, bool timeKnown);
  // Decodes the complete unit at the buffer start and shows it; a unit
  // without a time stamp counts its delays from `time`.
  void RenderUnit(REFERENCE_TIME time);
  // Runs the shown unit's next display-control sequence: 1 when that was
  // its last and no unit is left in the buffer. With `starting`, only its
  // commands run (the chain stays where it is).
  int RunDisplayControl(BOOL starting);
  void Reset();
  // The pending sequence is due on a picture that starts at `time`.
  bool SequenceDue(REFERENCE_TIME time) const { return time >= sequenceDue_; }

  // The property set and the filter's own changes of the state.
  static void SetPalette(const void *data, size_t bytes);
  // Stores a highlight; true when it is active and its rectangle differs
  // from the last one's (the picture is then shown again).
  static bool SetHighlight(const void *data, size_t bytes);
  // After a highlight was stored (and shown): compositing on, and it is the last.
  static void KeepHighlight();
  static void SetCompositOn(BOOL on);
  static void ForgetLastHighlight();
  static void Hide();  // clears the compositing flag
  static bool HighlightActive();

  // A unit in the buffer, in the order they lie back to back from its start.
  struct UnitEntry {
    DWORD size = 0;         // the size its head declares
    bool complete = false;  // all its bytes are there
    DWORD valid = 0;        // of those, the bytes that came (the rest are zeros)
    bool stamped = false;   // its first pack carried a time stamp
    REFERENCE_TIME time = 0;
  };

  UnitEntry units_[kMaxUnits];
  DWORD unitCount_ = 0;
  bool shown_ = false;       // the first unit has been rendered and its sequences run
  DWORD forcedDisplay_ = 0;  // the last sequence run had a forced start
  BYTE *unitBuffer_ = nullptr;
  DWORD bytesToCollect_ = 0;  // of the last unit
  DWORD unitBufferSize_ = kUnitBufferSize;
  BYTE *nextSequence_ = nullptr;
  DWORD bitmapSize_ = 0;
  // Display-control delays count stream time from the unit's time stamp
  // (or, for a unit without one, from the picture it was first shown on).
  REFERENCE_TIME unitTime_ = 0;
  REFERENCE_TIME sequenceDue_ = 0;

 private:
  // What a sequence's display commands left: shown, hidden or unchanged.
  enum Display { kUnchanged, kShow, kHide };
  Display RunCommands(const BYTE *sequence, const BYTE *end);
  // After the sequence at `sequence` has run: the next one waits for its
  // time, or the unit has finished and leaves the buffer.
  int Chain(BYTE *sequence, bool ended);
  void DecodePixels();
  void RestampContrasts();
  bool Due(const UnitEntry &unit, const BYTE *start, REFERENCE_TIME time, bool timeKnown) const;
  BYTE *UnitStart(DWORD index) const;
  void RemoveUnit(DWORD index);
  void DropWaitingUnits();
  // Sets the state's unit-complete flag: a complete unit waits behind the shown one.
  void NoteWaiting();
  // Ends the unit being collected before its declared size has come: it
  // keeps its bytes with the rest as zeros when its control table is there,
  // else it is dropped. True when it was kept.
  bool CutShort();
  // The last unit has all its bytes: kept when its control table lies inside it.
  bool Finish();
  bool Renderable(const BYTE *unit, DWORD size) const;

  bool commandsEnded_ = false;  // the last RunCommands ended on a command, inside the unit
  bool contrastsSet_ = false;   // ... and set the unit's contrasts
  CVideoDecoderFilter *owner_;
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
