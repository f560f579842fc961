// DVD sub-pictures: "SubPicture In", the unit collector, the display-control
// sequences, the run-length pixel decoder and the sub-picture property set.
#include "subpicture.h"

#include <cstring>
#include <new>

namespace {

inline DWORD Be16(const BYTE *p) { return DWORD(p[0]) << 8 | p[1]; }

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

CSubpicDecoder::CSubpicDecoder(CVideoDecoderFilter *owner) : m_owner(owner) {
  m_unitBuffer = new (std::nothrow) BYTE[kUnitBufferSize]();
  delete[] Subpicture.bitmap_allocation;
  Subpicture.bitmap_allocation = new (std::nothrow) BYTE[kInitialBitmap]();
  m_bitmapSize = Subpicture.bitmap_allocation ? DWORD(kInitialBitmap) : 0;
  Subpicture.bitmap = nullptr;
  Subpicture.bitmap_bytes = 0;
  Subpicture.left = Subpicture.top = Subpicture.width = Subpicture.height = 0;
  std::memset(Subpicture.unit_colours, 0, sizeof Subpicture.unit_colours);
  std::memset(Subpicture.unit_contrasts, 0, sizeof Subpicture.unit_contrasts);
  // The palette and the highlight stay: the navigator may have set them
  // before streaming started (the filter cleared them when it was made).
  Subpicture.unit = Subpicture.unit_write = m_unitBuffer;
  Subpicture.display_pending = 0;
  Subpicture.unit_complete = 0;
  m_timeCount = 0;
}

CSubpicDecoder::~CSubpicDecoder() {
  delete[] Subpicture.bitmap_allocation;
  Subpicture.bitmap_allocation = nullptr;
  Subpicture.bitmap = nullptr;
  Subpicture.bitmap_bytes = 0;
  Subpicture.compositing = 0;
  delete[] m_unitBuffer;
  Subpicture.unit = Subpicture.unit_write = nullptr;
}

void CSubpicDecoder::Reset() {
  CAutoLock lock(&m_displayLock);
  Subpicture.unit = Subpicture.unit_write = m_unitBuffer;
  Subpicture.bitmap = nullptr;
  Subpicture.bitmap_bytes = 0;
  Subpicture.left = Subpicture.top = Subpicture.width = Subpicture.height = 0;
  std::memset(Subpicture.unit_colours, 0, sizeof Subpicture.unit_colours);
  std::memset(Subpicture.unit_contrasts, 0, sizeof Subpicture.unit_contrasts);
  m_bytesToCollect = 0;
  Subpicture.current_field = 0;
  Subpicture.compositing = 0;
  Subpicture.display_pending = 0;
  Subpicture.unit_complete = 0;
  m_sequenceDue = m_unitTime = 0;
  m_timeCount = 0;
  m_nextSequence = m_unitBuffer;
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

HRESULT CSubpicDecoder::Receive(IMediaSample *sample) {
  if (!m_owner->m_enableSubpicture) return S_OK;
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
  bool complete = false;
  {
    CAutoLock lock(&m_displayLock);
    SubpictureState &s = Subpicture;
    size_t room = size_t(m_unitBuffer + kUnitBufferSize - s.unit_write);
    if (room < length) {
      // Units waiting for their turn fill the buffer: drop them and this pack.
      s.unit = s.unit_write = m_nextSequence = m_unitBuffer;
      s.unit_complete = s.display_pending = 0;
      m_bytesToCollect = 0;
      m_timeCount = 0;
      return S_OK;
    }
    bool starts = m_bytesToCollect == 0;
    if (!starts && m_bytesToCollect < length) {
      // A pack of this unit was lost: the unit is completed with zeros and
      // this pack begins the next one.
      std::memset(s.unit_write, 0, m_bytesToCollect);
      s.unit_write += m_bytesToCollect;
      room -= m_bytesToCollect;
      s.unit_complete = 1;
      starts = true;
    }
    if (starts) {
      if (unitSize < 4) {
        m_bytesToCollect = 0;  // not the start of a unit
        return S_OK;
      }
      m_bytesToCollect = unitSize;
    }
    const size_t n = length < m_bytesToCollect ? length : m_bytesToCollect;
    if (n > room) {
      m_bytesToCollect = 0;
      return S_OK;
    }
    std::memcpy(s.unit_write, payload, n);
    s.unit_write += n;
    m_bytesToCollect -= DWORD(n);
    // Each unit waits for the time of its first pack.
    if (starts && sample->IsSyncPoint() == S_OK) {
      REFERENCE_TIME start = 0, stop = 0;
      if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        m_times[m_timeCount] = start;
        if (m_timeCount < 15) ++m_timeCount;
      }
    }
    const DWORD first = Be16(m_unitBuffer);
    if (first >= 4 && size_t(s.unit_write - m_unitBuffer) >= first) {
      s.unit = m_unitBuffer;
      s.unit_complete = 1;
      complete = true;
    }
  }
  if (complete) {
    // Shown at once when due; pictures are converted under the receive lock.
    CAutoLock receive(m_owner->ReceiveLock());
    m_owner->OnSubpictureReady();
  }
  return S_OK;
}

void CSubpicDecoder::DropOldestTime() {
  if (m_timeCount == 0) return;
  --m_timeCount;
  std::memmove(m_times, m_times + 1, sizeof m_times - sizeof m_times[0]);
}

bool CSubpicDecoder::UnitDue(REFERENCE_TIME time) {
  CAutoLock lock(&m_displayLock);  // packs may be arriving behind the unit
  if (m_timeCount == 0) return true;
  const SubpictureState &s = Subpicture;
  const size_t buffered = size_t(s.unit_write - s.unit);
  REFERENCE_TIME due = m_times[0];
  if (buffered >= 4 && size_t(Be16(s.unit + 2)) + 2 <= buffered) due += DelayTime(Be16(s.unit + Be16(s.unit + 2)));
  return time >= due;
}

void CSubpicDecoder::RenderUnit() {
  CAutoLock lock(&m_displayLock);
  SubpictureState &s = Subpicture;
  const size_t buffered = size_t(s.unit_write - s.unit);
  if (buffered < 4 || buffered < Be16(s.unit + 2)) {
    s.unit_complete = 0;
    return;
  }
  m_unitTime = m_timeCount > 0 ? m_times[0] : m_owner->m_lastStopTime;
  s.unit_complete = 0;
  s.pixel_data_end = Be16(s.unit + 2);
  m_nextSequence = s.unit + s.pixel_data_end;
  RunDisplayControl(TRUE);
  s.compositing = 0;
  DecodePixels();
  s.compositing = 1;
  RunDisplayControl(FALSE);
}

void CSubpicDecoder::DecodePixels() {
  SubpictureState &s = Subpicture;
  if (!s.bitmap_allocation || !s.bitmap || s.width == 0 || s.height == 0) return;
  const DWORD unitBytes = DWORD(s.unit_write - s.unit);
  const DWORD end = s.pixel_data_end < unitBytes ? s.pixel_data_end : unitBytes;
  NibbleReader fields[2] = {{s.unit, s.field_offsets[0], false, end}, {s.unit, s.field_offsets[1], false, end}};
  const LONG width = LONG(s.width), height = LONG(s.height);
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

int CSubpicDecoder::RunDisplayControl(BOOL starting) {
  CAutoLock lock(&m_displayLock);
  SubpictureState &s = Subpicture;
  BYTE *sequence = m_nextSequence;
  if (!sequence || !s.unit) return 1;
  const BYTE *write = s.unit_write;
  if (!starting) {
    if (sequence + 4 > write) {
      s.display_pending = 0;
      m_nextSequence = s.unit_write;
      s.unit = s.unit_write = m_unitBuffer;
      m_timeCount = 0;
      return 1;
    }
    BYTE *link = s.unit + Be16(sequence + 2);
    m_nextSequence = link < sequence ? sequence : link;
  } else if (sequence + 4 > write) {
    return 0;
  }

  m_forcedDisplay = 0;
  const BYTE *p = sequence + 4;
  bool ended = false;  // by a command, before the end of the data
  while (p < write) {
    const BYTE code = *p;
    auto has = [&](size_t operands) { return p + 1 + operands <= write; };
    if (code == 0x00) {
      m_forcedDisplay = 1;
      p += 1;
    } else if (code == 0x01) {
      p += 1;
    } else if (code == 0x02) {
      s.compositing = 0;
      p += 1;
    } else if (code == 0x03 || code == 0x04) {
      if (!has(2)) break;
      BYTE *target = code == 0x03 ? s.unit_colours : s.unit_contrasts;
      target[3] = p[1] >> 4;
      target[2] = p[1] & 0x0F;
      target[1] = p[2] >> 4;
      target[0] = p[2] & 0x0F;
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
        if (!s.bitmap_allocation || pixels > m_bitmapSize) {
          // Nothing may read the old bitmap while it goes.
          s.bitmap = nullptr;
          s.bitmap_bytes = 0;
          delete[] s.bitmap_allocation;
          s.bitmap_allocation = new (std::nothrow) BYTE[pixels + 8]();
          m_bitmapSize = s.bitmap_allocation ? DWORD(pixels) : 0;
        }
        if (s.bitmap_allocation) {
          s.width = DWORD(width);
          s.height = DWORD(height);
        }
      }
      s.bitmap = s.bitmap_allocation;
      s.bitmap_bytes = m_bitmapSize;
      p += 7;
    } else if (code == 0x06) {
      if (!has(4)) break;
      s.field_offsets[0] = Be16(p + 1);
      s.field_offsets[1] = Be16(p + 3);
      p += 5;
    } else if (code == 0xFF) {
      p += 1;
      if (p < write && *p == 0xFF) p += 1;
      ended = true;
      break;
    } else {
      ended = true;  // 0x07 and unknown commands end the sequence
      break;
    }
  }
  s.current_field = 0;
  if (starting) return 0;

  if (ended && m_nextSequence != sequence) {
    // The delay is from the unit's time, in units of 1024 / 90000 s.
    if (m_nextSequence + 2 <= write) m_sequenceDue = m_unitTime + DelayTime(Be16(m_nextSequence));
    s.display_pending = 1;
    return 0;
  }
  // The unit's last sequence has run: the units collected behind it move to
  // the buffer start.
  const size_t unitSize = Be16(s.unit);
  BYTE *unitEnd = s.unit + unitSize;
  size_t behind = unitEnd < s.unit_write ? size_t(s.unit_write - unitEnd) : 0;
  if (behind) std::memmove(m_unitBuffer, unitEnd, behind);
  s.display_pending = 0;
  s.unit_write = m_unitBuffer + behind;
  s.unit = m_unitBuffer;
  m_nextSequence = m_unitBuffer;
  // Complete only when the next unit has arrived whole.
  s.unit_complete = behind >= 4 && behind >= Be16(m_unitBuffer);
  DropOldestTime();
  return behind ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The filter's side

void CVideoDecoderFilter::OnSubpictureReady() {
  SubpictureState &s = Subpicture;
  if (!m_subpic || !s.unit_complete || s.display_pending) return;
  if (!s.composit_on && !s.highlight.hliss) {
    s.unit_complete = 0;
    return;
  }
  // Shown on the first picture that starts at or after its time.
  if (!discontinuity && !s.highlight.hliss && !m_subpic->UnitDue(m_lastStopTime)) return;
  m_subpic->RenderUnit();
  if (m_subpic->m_forcedDisplay) RedisplayFrame();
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
  CSubpicDecoder *decoder = m_filter->m_subpic;
  if (decoder && decoder->Receive(pSample) == S_OK) {
    SubpictureHighlight &last = Subpicture.last_highlight;
    last.start_x = last.start_y = last.stop_x = last.stop_y = 0;
  }
  return hr;
}

STDMETHODIMP CSubpicInputPin::EndOfStream() {
  CAutoLock lock(m_filter->SubpicLock());
  if (m_filter->m_subpic) m_filter->m_subpic->Reset();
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
  if (m_filter->m_subpic) m_filter->m_subpic->Reset();
  SubpictureHighlight &last = Subpicture.last_highlight;
  last.start_x = last.start_y = last.stop_x = last.stop_y = 0;
  // The base class takes the filter lock, which may not be taken after the
  // sub-picture lock: its state is set here.
  m_bFlushing = FALSE;
  m_bRunTimeError = FALSE;
  return S_OK;
}

STDMETHODIMP CSubpicInputPin::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD bytes) {
  if (set != AM_KSPROPSETID_DvdSubPic || id > AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON) return E_NOTIMPL;
  if (bytes && !data) return E_POINTER;
  SubpictureState &s = Subpicture;
  bool repaint = false;
  {
    // The conversion reads these under the receive lock.
    CAutoLock receive(m_filter->ReceiveLock());
    switch (id) {
      case AM_PROPERTY_DVDSUBPIC_PALETTE: {
        const size_t n = bytes < sizeof s.palette ? bytes : sizeof s.palette;
        if (n) std::memcpy(s.palette, data, n);
        break;
      }
      case AM_PROPERTY_DVDSUBPIC_HLI: {
        if (!bytes) break;
        const size_t n = bytes < sizeof s.highlight ? bytes : sizeof s.highlight;
        std::memcpy(&s.highlight, data, n);
        const SubpictureHighlight &h = s.highlight, &last = s.last_highlight;
        repaint = h.hliss && (h.start_x != last.start_x || h.start_y != last.start_y || h.stop_x != last.stop_x ||
                              h.stop_y != last.stop_y);
        break;
      }
      default: {
        BOOL on = FALSE;
        std::memcpy(&on, data, bytes < sizeof on ? bytes : sizeof on);
        s.composit_on = on ? 1 : 0;
        if (!on) s.compositing = 0;
        break;
      }
    }
  }
  if (id == AM_PROPERTY_DVDSUBPIC_HLI && bytes) {
    if (repaint) m_filter->RepaintCurrentFrame();
    CAutoLock receive(m_filter->ReceiveLock());
    s.composit_on = 1;
    s.last_highlight = s.highlight;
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
