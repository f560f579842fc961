// DVD sub-pictures: "SubPicture In", the unit collector, the display-control
// sequences, the run-length pixel decoder and the sub-picture property set.
#include "subpicture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "output_convert.h"

namespace {

inline DWORD Be16(const BYTE *p) { return DWORD(p[0]) << 8 | p[1]; }

using Hold = std::lock_guard<std::recursive_mutex>;

// A display-control delay (units of 1024 / 90000 s) in 100 ns units.
inline REFERENCE_TIME DelayTime(DWORD delay) { return REFERENCE_TIME(delay) * 1024 * 1000 / 9; }

// Reads the unit's run-length data a nibble at a time, bounded by `end`.
struct NibbleReader {
  const BYTE *data;
  DWORD offset;  // in bytes from data
  bool half;     // the next nibble is the low one of data[offset]
  DWORD end;     // the pixel data ends here

  bool AtEnd() const { return offset >= end; }
  DWORD Nibble() {
    if (offset >= end) return 0;
    const DWORD n = half ? data[offset] & 0x0F : data[offset] >> 4;
    if (half) ++offset;
    half = !half;
    return n;
  }
  void Align() {
    if (half) {
      half = false;
      ++offset;
    }
  }
};

// The 4-, 8-, 12- or 16-bit code of the DVD sub-picture run-length format.
DWORD ReadCode(NibbleReader &r) {
  DWORD code = r.Nibble();
  if (code >= 0x4) return code;
  code = code << 4 | r.Nibble();
  if (code >= 0x10) return code;
  code = code << 4 | r.Nibble();
  if (code >= 0x40) return code;
  return code << 4 | r.Nibble();
}

}  // namespace

// ---------------------------------------------------------------------------
// The decoder

CSubpicDecoder::CSubpicDecoder(CVideoDecoderFilter *owner) : owner_(owner) {
  Hold hold(SubpictureLock);
  unitBuffer_ = new (std::nothrow) BYTE[kUnitBufferSize]();
  delete[] Subpicture.bitmap_allocation;
  Subpicture.bitmap_allocation = new (std::nothrow) BYTE[kInitialBitmap]();
  bitmapSize_ = Subpicture.bitmap_allocation ? DWORD(kInitialBitmap) : 0;
  Subpicture.bitmap = nullptr;
  Subpicture.bitmap_bytes = 0;
  Subpicture.left = Subpicture.top = Subpicture.width = Subpicture.height = 0;
  std::memset(Subpicture.unit_colours, 0, sizeof Subpicture.unit_colours);
  std::memset(Subpicture.unit_contrasts, 0, sizeof Subpicture.unit_contrasts);
  // The palette and the highlight stay: the navigator may have set them
  // before streaming started (the filter cleared them when it was made).
  Subpicture.unit = Subpicture.unit_write = unitBuffer_;
  Subpicture.display_pending = 0;
  Subpicture.unit_complete = 0;
  nextSequence_ = unitBuffer_;
}

CSubpicDecoder::~CSubpicDecoder() {
  Hold hold(SubpictureLock);
  delete[] Subpicture.bitmap_allocation;
  Subpicture.bitmap_allocation = nullptr;
  Subpicture.bitmap = nullptr;
  Subpicture.bitmap_bytes = 0;
  Subpicture.compositing = 0;
  delete[] unitBuffer_;
  Subpicture.unit = Subpicture.unit_write = nullptr;
}

void CSubpicDecoder::Reset() {
  Hold hold(SubpictureLock);
  Subpicture.unit = Subpicture.unit_write = unitBuffer_;
  Subpicture.bitmap = nullptr;
  Subpicture.bitmap_bytes = 0;
  Subpicture.left = Subpicture.top = Subpicture.width = Subpicture.height = 0;
  std::memset(Subpicture.unit_colours, 0, sizeof Subpicture.unit_colours);
  std::memset(Subpicture.unit_contrasts, 0, sizeof Subpicture.unit_contrasts);
  bytesToCollect_ = 0;
  Subpicture.current_field = 0;
  Subpicture.compositing = 0;
  Subpicture.display_pending = 0;
  Subpicture.unit_complete = 0;
  sequenceDue_ = unitTime_ = 0;
  unitCount_ = 0;
  shown_ = false;
  nextSequence_ = unitBuffer_;
}

const BYTE *CSubpicDecoder::ParsePack(const BYTE *pack, size_t size, size_t *length, DWORD *unitSize) {
  *length = 0;
  *unitSize = 0;
  if (!pack) return nullptr;
  size_t at = 0;
  for (;;) {
    // The next start code prefix 00 00 01.
    while (at + 4 <= size && (pack[at] || pack[at + 1] || pack[at + 2] != 1)) ++at;
    if (at + 4 > size) return nullptr;
    const DWORD code = 0x100 | pack[at + 3];
    if (code == 0x1BA) {
      at += 4 + 8;
      continue;
    }
    if (code == 0x1BE) {
      at += 4;
      continue;
    }
    if (code < 0x1BB) return nullptr;
    if (at + 6 > size) return nullptr;
    const size_t pesLength = Be16(pack + at + 4);
    if (code != 0x1BD) {
      at += 6 + pesLength;
      continue;
    }
    // Private stream 1 with an MPEG-2 PES header, then the sub-stream byte.
    if (at + 9 > size || (pack[at + 6] & 0xC0) != 0x80) return nullptr;
    const size_t header = pack[at + 8];
    const size_t start = at + 9 + header + 1;
    const size_t end = at + 6 + pesLength;
    if (pesLength < header + 4 || end > size || start + 2 > end) return nullptr;
    *length = end - start;
    *unitSize = Be16(pack + start);
    return pack + start;
  }
}

// ---- The units in the buffer

BYTE *CSubpicDecoder::UnitStart(DWORD index) const {
  BYTE *p = unitBuffer_;
  for (DWORD i = 0; i < index && i < unitCount_; ++i) p += units_[i].size;
  return p;
}

void CSubpicDecoder::RemoveUnit(DWORD index) {
  SubpictureState &s = Subpicture;
  if (index >= unitCount_) return;
  BYTE *start = UnitStart(index);
  BYTE *end = std::min(start + units_[index].size, s.unit_write);
  std::memmove(start, end, size_t(s.unit_write - end));
  s.unit_write -= end - start;
  std::copy(units_ + index + 1, units_ + unitCount_, units_ + index);
  --unitCount_;
  if (index == 0 && shown_) {
    // What it shows stays until a stop, a reset or the next unit.
    shown_ = false;
    s.display_pending = 0;
  }
  s.unit = unitBuffer_;
  NoteWaiting();
}

void CSubpicDecoder::NoteWaiting() {
  DWORD waiting = 0;
  for (DWORD i = shown_ ? 1 : 0; i < unitCount_; ++i) waiting |= units_[i].complete;
  Subpicture.unit_complete = waiting;
}

void CSubpicDecoder::DropWaitingUnits() {
  for (DWORD i = unitCount_; i-- > (shown_ ? 1u : 0u);)
    if (units_[i].complete) RemoveUnit(i);
}

bool CSubpicDecoder::Renderable(const BYTE *unit, DWORD size) const {
  // The first display-control sequence's head lies inside the unit, behind its own.
  if (size < 4) return false;
  const DWORD table = Be16(unit + 2);
  return table >= 4 && table + 4 <= size;
}

bool CSubpicDecoder::Finish() {
  UnitEntry &u = units_[unitCount_ - 1];
  BYTE *start = UnitStart(unitCount_ - 1);
  bytesToCollect_ = 0;
  if (!Renderable(start, u.valid)) {
    // Nothing of it can be shown: it goes, and the next unit is not held up.
    Subpicture.unit_write = start;
    --unitCount_;
    return false;
  }
  u.complete = true;
  NoteWaiting();
  return true;
}

bool CSubpicDecoder::CutShort() {
  SubpictureState &s = Subpicture;
  // A pack of it was lost: the missing bytes are zeros.
  std::memset(s.unit_write, 0, bytesToCollect_);
  s.unit_write += bytesToCollect_;
  return Finish();
}

HRESULT CSubpicDecoder::Receive(IMediaSample *sample) {
  if (!owner_->Settings().enable_subpicture) return S_OK;
  BYTE *data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  LONG actual = sample->GetActualDataLength();
  if (!data || actual <= 0) return S_OK;
  if (actual > sample->GetSize()) actual = sample->GetSize();
  // One pack per sample, parsed inside the sample's own bytes.
  size_t length = 0;
  DWORD unitSize = 0;
  const BYTE *payload = ParsePack(data, size_t(actual < 2048 ? actual : 2048), &length, &unitSize);
  if (!payload) return S_OK;
  REFERENCE_TIME time = 0, stop = 0;
  const bool stamped = sample->IsSyncPoint() == S_OK && SUCCEEDED(sample->GetTime(&time, &stop));
  bool complete = false;
  {
    Hold hold(SubpictureLock);
    SubpictureState &s = Subpicture;
    if (bytesToCollect_ > 0) {
      // The pack begins the next unit when it holds more than this one
      // misses, or carries a time of its own (a unit's later packs carry
      // none, or the unit's): the unit ends short.
      const UnitEntry &last = units_[unitCount_ - 1];
      if (length > bytesToCollect_ || (stamped && (!last.stamped || time != last.time))) complete = CutShort();
    }
    if (bytesToCollect_ == 0) {
      if (unitSize < 4) return S_OK;  // not the start of a unit
      // The oldest units make room for the new one.
      if (unitCount_ == kMaxUnits) RemoveUnit(0);
      while (unitCount_ > 0 && size_t(unitBuffer_ + kUnitBufferSize - s.unit_write) < unitSize) RemoveUnit(0);
      UnitEntry &u = units_[unitCount_++];
      u = UnitEntry{};
      u.size = unitSize;
      u.stamped = stamped;
      u.time = time;
      bytesToCollect_ = unitSize;
    }
    const DWORD n = DWORD(std::min<size_t>(length, bytesToCollect_));
    std::memcpy(s.unit_write, payload, n);
    s.unit_write += n;
    bytesToCollect_ -= n;
    units_[unitCount_ - 1].valid += n;
    if (bytesToCollect_ == 0) complete = Finish() || complete;
  }
  if (complete) {
    // Shown at once when due; the picture may be converted meanwhile.
    CAutoLock decode(owner_->DecodeLock());
    owner_->OnSubpictureReady();
  }
  return S_OK;
}

// ---- Showing units

bool CSubpicDecoder::Due(const UnitEntry &unit, const BYTE *start, REFERENCE_TIME time, bool timeKnown) const {
  if (!unit.stamped) return true;
  if (!timeKnown) return false;
  return time >= unit.time + DelayTime(Be16(start + Be16(start + 2)));
}

bool CSubpicDecoder::Advance(REFERENCE_TIME time, bool timeKnown) {
  Hold hold(SubpictureLock);
  SubpictureState &s = Subpicture;
  const bool highlight = s.highlight.hliss != 0;
  if (!s.composit_on && !highlight) {
    DropWaitingUnits();
    return false;
  }
  bool forced = false;
  for (;;) {
    if (shown_ && s.display_pending && timeKnown && SequenceDue(time)) {
      RunDisplayControl(FALSE);
      continue;
    }
    // The newest unit that is due replaces the shown one and those before it.
    DWORD due = unitCount_;
    for (DWORD i = shown_ ? 1 : 0; i < unitCount_; ++i)
      if (units_[i].complete && (highlight || Due(units_[i], UnitStart(i), time, timeKnown))) due = i;
    if (due == unitCount_) break;
    for (; due > 0; --due) RemoveUnit(0);
    RenderUnit(timeKnown ? time : owner_->Times().last_stop_time);
    forced = forced || forcedDisplay_;
  }
  return forced;
}

void CSubpicDecoder::RenderUnit(REFERENCE_TIME time) {
  Hold hold(SubpictureLock);
  SubpictureState &s = Subpicture;
  if (unitCount_ == 0 || !units_[0].complete) return;
  const UnitEntry &u = units_[0];
  BYTE *unit = unitBuffer_;
  s.unit = unit;
  unitTime_ = u.stamped ? u.time : time;
  s.pixel_data_end = Be16(unit + 2);
  shown_ = true;
  NoteWaiting();
  BYTE *first = unit + s.pixel_data_end;
  nextSequence_ = first;
  // The first sequence sets the colours, contrasts, display area and field
  // offsets; its display commands decide whether the unit shows.
  const Display display = RunCommands(first, unit + u.valid);
  s.compositing = 0;
  DecodePixels();
  s.compositing = display == kHide ? 0 : 1;
  Chain(first, commandsEnded_);
}

void CSubpicDecoder::DecodePixels() {
  SubpictureState &s = Subpicture;
  if (!s.bitmap_allocation || !s.bitmap || s.width == 0 || s.height == 0 || unitCount_ == 0) return;
  const DWORD end = std::min<DWORD>(s.pixel_data_end, units_[0].valid);
  NibbleReader fields[2] = {{s.unit, s.field_offsets[0], false, end}, {s.unit, s.field_offsets[1], false, end}};
  const LONG width = LONG(s.width), height = LONG(s.height);
  // Lines the data does not reach show nothing, whatever the unit before left there.
  std::memset(s.bitmap_allocation, 0, size_t(width) * size_t(height));
  s.current_field = 0;
  for (LONG line = 0; line < height; ++line) {
    NibbleReader &r = fields[line & 1];
    BYTE *row = s.bitmap_allocation + size_t(line) * size_t(width);
    LONG column = 0;
    while (column < width) {
      if (r.AtEnd()) return;
      const DWORD code = ReadCode(r);
      const DWORD type = code & 3;
      LONG run = LONG(code >> 2);
      if (run == 0 || run > width - column) run = width - column;
      std::memset(row + column, int(type | DWORD(s.unit_contrasts[type]) << 4), size_t(run));
      column += run;
    }
    r.Align();
    s.decode_line = DWORD(line + 1);
    s.current_field = (line + 1) & 1;
  }
}

// A later SET_CONTR applies to the pixels already decoded.
void CSubpicDecoder::RestampContrasts() {
  SubpictureState &s = Subpicture;
  if (!s.bitmap_allocation || !s.bitmap) return;
  const size_t pixels = size_t(s.width) * size_t(s.height);
  for (size_t i = 0; i < pixels; ++i) {
    const BYTE type = s.bitmap_allocation[i] & 3;
    s.bitmap_allocation[i] = BYTE(type | s.unit_contrasts[type] << 4);
  }
}

CSubpicDecoder::Display CSubpicDecoder::RunCommands(const BYTE *sequence, const BYTE *end) {
  SubpictureState &s = Subpicture;
  Display display = kUnchanged;
  forcedDisplay_ = 0;
  commandsEnded_ = false;
  contrastsSet_ = false;
  const BYTE *p = sequence + 4;
  while (p < end) {
    const BYTE code = *p;
    auto has = [&](size_t operands) { return p + 1 + operands <= end; };
    if (code == 0x00) {
      forcedDisplay_ = 1;
      display = kShow;
      p += 1;
    } else if (code == 0x01) {
      display = kShow;
      p += 1;
    } else if (code == 0x02) {
      display = kHide;
      p += 1;
    } else if (code == 0x03 || code == 0x04) {
      if (!has(2)) break;
      BYTE *target = code == 0x03 ? s.unit_colours : s.unit_contrasts;
      target[3] = p[1] >> 4;
      target[2] = p[1] & 0x0F;
      target[1] = p[2] >> 4;
      target[0] = p[2] & 0x0F;
      contrastsSet_ = contrastsSet_ || code == 0x04;
      p += 3;
    } else if (code == 0x05) {
      if (!has(6)) break;
      const LONG left = LONG(p[1]) << 4 | p[2] >> 4;
      const LONG right = LONG(p[2] & 3) << 8 | p[3];
      const LONG top = LONG(p[4]) << 4 | (p[5] >> 4 & 0xE);
      const LONG bottom = LONG(p[5] & 3) << 8 | p[6];
      const LONG width = right - left + 1, height = bottom - top + 1;
      s.left = DWORD(left);
      s.top = DWORD(top);
      s.width = s.height = 0;  // an empty or inverted area shows nothing
      s.decode_column = s.decode_line = 0;
      if (width > 0 && height > 0) {
        const size_t pixels = size_t(width) * size_t(height);
        if (!s.bitmap_allocation || pixels > bitmapSize_) {
          // Nothing converts a picture while the old bitmap goes (the decode lock).
          s.bitmap = nullptr;
          s.bitmap_bytes = 0;
          delete[] s.bitmap_allocation;
          s.bitmap_allocation = new (std::nothrow) BYTE[pixels + 8]();
          bitmapSize_ = s.bitmap_allocation ? DWORD(pixels) : 0;
        }
        if (s.bitmap_allocation) {
          s.width = DWORD(width);
          s.height = DWORD(height);
        }
      }
      s.bitmap = s.bitmap_allocation;
      s.bitmap_bytes = bitmapSize_;
      p += 7;
    } else if (code == 0x06) {
      if (!has(4)) break;
      s.field_offsets[0] = Be16(p + 1);
      s.field_offsets[1] = Be16(p + 3);
      p += 5;
    } else if (code == 0xFF) {
      commandsEnded_ = true;
      break;
    } else {
      commandsEnded_ = true;  // 0x07 and unknown commands end the sequence
      break;
    }
  }
  s.current_field = 0;
  return display;
}

int CSubpicDecoder::Chain(BYTE *sequence, bool ended) {
  SubpictureState &s = Subpicture;
  const BYTE *end = unitBuffer_ + units_[0].valid;
  // Links only lead forward: one that points back (the last sequence links
  // to itself) or out of the unit ends the chain.
  BYTE *next = unitBuffer_ + Be16(sequence + 2);
  if (ended && next > sequence && next + 4 <= end) {
    nextSequence_ = next;
    sequenceDue_ = unitTime_ + DelayTime(Be16(next));
    s.display_pending = 1;
    return 0;
  }
  // The unit's last sequence has run: it leaves the buffer.
  RemoveUnit(0);
  nextSequence_ = unitBuffer_;
  return unitCount_ == 0 ? 1 : 0;
}

int CSubpicDecoder::RunDisplayControl(BOOL starting) {
  Hold hold(SubpictureLock);
  SubpictureState &s = Subpicture;
  if (!shown_ || unitCount_ == 0) {
    s.display_pending = 0;
    return unitCount_ == 0 ? 1 : 0;
  }
  BYTE *sequence = nextSequence_;
  const Display display = RunCommands(sequence, unitBuffer_ + units_[0].valid);
  if (display == kShow) s.compositing = 1;
  if (display == kHide) s.compositing = 0;
  if (contrastsSet_) RestampContrasts();
  if (starting) return 0;
  return Chain(sequence, commandsEnded_);
}

// ---- The property set's and the filter's changes

void CSubpicDecoder::SetPalette(const void *data, size_t bytes) {
  Hold hold(SubpictureLock);
  const size_t n = std::min(bytes, sizeof Subpicture.palette);
  if (n) std::memcpy(Subpicture.palette, data, n);
}

bool CSubpicDecoder::SetHighlight(const void *data, size_t bytes) {
  Hold hold(SubpictureLock);
  SubpictureState &s = Subpicture;
  std::memcpy(&s.highlight, data, std::min(bytes, sizeof s.highlight));
  const SubpictureHighlight &h = s.highlight, &last = s.last_highlight;
  return h.hliss &&
         (h.start_x != last.start_x || h.start_y != last.start_y || h.stop_x != last.stop_x || h.stop_y != last.stop_y);
}

void CSubpicDecoder::KeepHighlight() {
  Hold hold(SubpictureLock);
  Subpicture.composit_on = 1;
  Subpicture.last_highlight = Subpicture.highlight;
}

void CSubpicDecoder::SetCompositOn(BOOL on) {
  Hold hold(SubpictureLock);
  Subpicture.composit_on = on ? 1 : 0;
  if (!on) Subpicture.compositing = 0;
}

void CSubpicDecoder::ForgetLastHighlight() {
  Hold hold(SubpictureLock);
  SubpictureHighlight &last = Subpicture.last_highlight;
  last.start_x = last.start_y = last.stop_x = last.stop_y = 0;
}

void CSubpicDecoder::Hide() {
  Hold hold(SubpictureLock);
  Subpicture.compositing = 0;
}

bool CSubpicDecoder::HighlightActive() {
  Hold hold(SubpictureLock);
  return Subpicture.highlight.hliss != 0;
}

// ---------------------------------------------------------------------------
// The filter's side

void CVideoDecoderFilter::OnSubpictureReady() {
  if (!m_subpic) return;
  // Before the first picture after a reset the pictures' time is not
  // known: the conversion of that picture decides.
  if (m_subpic->Advance(m_times.last_stop_time, !m_times.after_break)) RedisplayFrame();
}

void CVideoDecoderFilter::CSubpictureConverter::ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3],
                                                              BYTE *output) {
  CVideoDecoderFilter *f = filter_;
  if (f->m_subpic && decoder && decoder->Request()) {
    // A repaint shows the present again; a new picture shows what is due at its start.
    if (f->Output().repainting)
      f->m_subpic->Advance(f->Times().last_stop_time, !f->Times().after_break);
    else
      f->m_subpic->Advance(f->ShownPictureStart(decoder->Request()->shown_picture), true);
  }
  StandardFrameConverter().ConvertOutput(decoder, planes, output);
}

// ---------------------------------------------------------------------------
// "SubPicture In"

CSubpicInputPin::CSubpicInputPin(CVideoDecoderFilter *filter, HRESULT *phr)
    : CVideoFilterInputPin("sub-picture input pin", filter, phr, OLESTR("SubPicture In")) {}

HRESULT CSubpicInputPin::CheckMediaType(const CMediaType *pmt) {
  return pmt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE ? S_OK : S_FALSE;
}

STDMETHODIMP CSubpicInputPin::QueryId(LPWSTR *Id) { return AMGetWideString(OLESTR("SubIn"), Id); }

STDMETHODIMP CSubpicInputPin::Receive(IMediaSample *pSample) {
  CAutoLock lock(m_filter->SubpicLock());
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  CSubpicDecoder *decoder = m_filter->SubpicDecoder();
  if (decoder && decoder->Receive(pSample) == S_OK) CSubpicDecoder::ForgetLastHighlight();
  return hr;
}

STDMETHODIMP CSubpicInputPin::EndOfStream() {
  CAutoLock lock(m_filter->SubpicLock());
  if (m_filter->SubpicDecoder()) m_filter->SubpicDecoder()->Reset();
  return CheckStreaming();
}

STDMETHODIMP CSubpicInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CVideoOutputPin *out = m_filter->VideoOut();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CSubpicInputPin::EndFlush() {
  CAutoLock lock(m_filter->SubpicLock());
  CVideoOutputPin *out = m_filter->VideoOut();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (m_filter->SubpicDecoder()) m_filter->SubpicDecoder()->Reset();
  CSubpicDecoder::ForgetLastHighlight();
  // The base class takes the filter lock, which may not be taken after the
  // sub-picture lock: its state is set here.
  m_bFlushing = FALSE;
  m_bRunTimeError = FALSE;
  return S_OK;
}

STDMETHODIMP CSubpicInputPin::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD bytes) {
  if (set != AM_KSPROPSETID_DvdSubPic || id > AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON) return E_NOTIMPL;
  if (bytes && !data) return E_POINTER;
  switch (id) {
    case AM_PROPERTY_DVDSUBPIC_PALETTE: CSubpicDecoder::SetPalette(data, bytes); break;
    case AM_PROPERTY_DVDSUBPIC_HLI:
      if (!bytes) break;
      if (CSubpicDecoder::SetHighlight(data, bytes)) m_filter->RepaintCurrentFrame();
      CSubpicDecoder::KeepHighlight();
      break;
    default: {
      BOOL on = FALSE;
      if (bytes) std::memcpy(&on, data, bytes < sizeof on ? bytes : sizeof on);
      CSubpicDecoder::SetCompositOn(on);
      break;
    }
  }
  return S_OK;
}

// Nothing reads the sub-picture properties back.
STDMETHODIMP CSubpicInputPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID, DWORD, DWORD *returned) {
  if (returned) *returned = 0;
  if (set != AM_KSPROPSETID_DvdSubPic || id > AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON) return E_NOTIMPL;
  return E_NOTIMPL;
}

STDMETHODIMP CSubpicInputPin::QuerySupported(REFGUID set, DWORD id, DWORD *support) {
  if (set != AM_KSPROPSETID_DvdSubPic || id > AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON) return E_NOTIMPL;
  if (!support) return E_POINTER;
  *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
  return S_OK;
}
