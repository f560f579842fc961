// "Video In": the input types, header stripping, the input buffer and the
// decode loop with the pictures' time stamps and the frame-rate measurement.
#include <cmath>
#include <cstring>
#include <new>

#include "bit_reader.h"
#include "start_codes.h"
#include "stream_state.h"
#include "subpicture.h"
#include "video_filter.h"

namespace {

const DWORD kBatchThreshold = 4096;  // a batch decodes only beyond this many buffered bytes
const DWORD kBatchForce = 0x3A000;   // ... or with a second picture start, or this many
const DWORD kDefaultVbvSize = 0x3A000;
const DWORD kLargestSize = 16383;    // 14 bits of an MPEG-2 size
const DWORD kLargestDecoded = 4096;  // the engine's frame stores take no larger picture
// A 4:2:0 macroblock whose 384 coefficients are all 28-bit escapes, and its header.
const size_t kMostBytesPerMacroblock = 6 * 64 * 28 / 8 + 64;

inline DWORD Be16(const BYTE *p) { return DWORD(p[0]) << 8 | p[1]; }

template <class T>
T Read(const BYTE *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The first sequence extension among the bytes of a sequence header with
// `need` of its bytes there (from its start code on), or null.
const BYTE *FindSequenceExtension(const BYTE *b, size_t length, size_t need) {
  for (size_t i = 0; b && i + need <= length; ++i)
    if (!b[i] && !b[i + 1] && b[i + 2] == 1 && b[i + 3] == 0xB5 && (b[i + 4] >> 4) == 1) return b + i;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

bool ParseSequenceHeader(const BYTE *b, size_t length, StreamInfo *info, DWORD *aspect_x, DWORD *aspect_y) {
  if (!b || length < 12) return false;
  if (!(b[10] & 0x20)) return false;  // marker bit
  const DWORD width = DWORD(b[4]) << 4 | b[5] >> 4;
  const DWORD height = DWORD(b[5] & 0x0F) << 8 | b[6];
  DWORD rate = b[7] & 0x0F;
  if (rate > 8) rate &= ~8u;
  const DWORD aspect = b[7] >> 4;
  if (aspect == 2) {
    *aspect_x = 4;
    *aspect_y = 3;
  } else if (aspect == 3) {
    *aspect_x = 16;
    *aspect_y = 9;
  }
  if (aspect == 0 || rate == 0) return false;
  DWORD vbv = ((DWORD(b[10]) & 0x1F) << 5 | b[11] >> 3) * 2048;
  if ((b[11] & 0x04) && vbv > 40960) vbv = 40960;
  info->width = width;
  info->height = height;
  info->frame_time = kFrameTimes[rate];
  // MPEG-2 rates beside the table's: frame_rate_extension_n and _d make
  // the rate (n + 1) / (d + 1) times the code's.
  if (const BYTE *e = FindSequenceExtension(b, length, 10)) {
    const REFERENCE_TIME n = (e[9] >> 5) & 3, d = e[9] & 31;
    info->frame_time = info->frame_time * (d + 1) / (n + 1);
  }
  info->vbv_size = vbv;
  return true;
}

// The chroma_format of a sequence extension among the bytes of a format
// block's sequence header; 4:2:0 when there is none.
DWORD SequenceChromaFormat(const BYTE *b, size_t length) {
  const BYTE *e = FindSequenceExtension(b, length, 6);
  return e ? (e[5] >> 1) & 3 : 1;
}

const BYTE *ParsePesPacket(const BYTE *d, size_t size, bool dvdPack, size_t *payload) {
  *payload = 0;
  if (!d) return nullptr;
  if (dvdPack) {
    if (size < 23) return nullptr;
    if (d[0] || d[1] || d[2] != 1 || d[3] != 0xBA) return nullptr;
    // A system header between the pack header and the packet: stepped over.
    if (!d[14] && !d[15] && d[16] == 1 && d[17] == 0xBB) {
      const size_t skip = 6 + Be16(d + 18);
      if (size < skip + 23) return nullptr;
      d += skip;
      size -= skip;
    }
    if (d[14] || d[15] || d[16] != 1 || d[17] != 0xE0) return nullptr;
    if ((d[20] & 0xC0) != 0x80) return nullptr;
    const size_t pesLength = Be16(d + 18), headerLength = d[22];
    const size_t start = 23 + headerLength;
    if (pesLength < headerLength + 3 || 20 + pesLength > size) return nullptr;
    *payload = pesLength - headerLength - 3;
    return d + start;
  }
  if (size < 7) return nullptr;
  const size_t end = 6 + Be16(d + 4);
  if (end > size) return nullptr;
  size_t at = 6;
  while (at < end && (d[at] & 0x80)) ++at;          // stuffing
  if (at < end && (d[at] & 0xC0) == 0x40) at += 2;  // STD buffer
  if (at >= end) return nullptr;
  const BYTE flags = d[at];
  if ((flags & 0xF1) == 0x21)
    at += 5;
  else if ((flags & 0xF1) == 0x31)
    at += 10;
  else if (flags == 0x0F)
    at += 1;
  else
    return nullptr;
  if (at > end) return nullptr;
  *payload = end - at;
  return d + at;
}

DWORD PictureFields() {
  if (Picture.picture_structure != PICTURE_FRAME || !Picture.repeat_first_field) return 2;
  return !Sequence.progressive_sequence ? 3 : Picture.top_field_first ? 6 : 4;
}

bool FindPictureStart(const BYTE *data, size_t length) {
  if (!data) return false;
  size_t i = 0;
  for (;;) {
    i = FindStartCode(data, length, i);
    if (i >= length) return false;
    const BYTE code = data[i + 3];
    if (code == 0x00 || code == 0xB3 || code == 0xB7) return true;
    if (code == 0xB8) {
      i += 8;  // the GOP header with its start code
    } else if (code == 0xB5) {
      i += 4;
      if (i < length) i += ExtensionSkip(data[i]);
    } else {
      i += 4;
    }
  }
}

// ---------------------------------------------------------------------------
// The pins' shared part

CVideoFilterInputPin::CVideoFilterInputPin(LPCTSTR objectName, CVideoDecoderFilter *filter, HRESULT *phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, filter->FilterLock(), phr, name), m_filter(filter) {}

HRESULT CVideoFilterInputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet *>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoFilterInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  CVideoOutputPin *out = m_filter->VideoOut();
  if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CVideoFilterInputPin::QueryInternalConnections(IPin **apPin, ULONG *nPin) {
  if (!nPin) return E_POINTER;
  if (*nPin < 1) {
    *nPin = 1;
    return S_FALSE;
  }
  if (!apPin) return E_POINTER;
  CVideoOutputPin *out = m_filter->VideoOut();
  if (!out) {
    *nPin = 0;
    return S_OK;
  }
  apPin[0] = out;
  out->AddRef();
  *nPin = 1;
  return S_OK;
}

// ---------------------------------------------------------------------------
// "Video In"

CVideoInputPin::CVideoInputPin(CVideoDecoderFilter *filter, HRESULT *phr)
    : CVideoFilterInputPin("video input pin", filter, phr, OLESTR("Video In")) {}

HRESULT CVideoInputPin::CheckMediaType(const CMediaType *pmt) {
  HRESULT hr = m_filter->CheckInputType(pmt);
  if (hr != S_OK) return hr;
  CVideoOutputPin *out = m_filter->VideoOut();
  if (out && out->IsConnected()) return m_filter->CheckOutputType(pmt, &out->CurrentType());
  return S_OK;
}

HRESULT CVideoInputPin::SetMediaType(const CMediaType *pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  m_filter->SetInputKind(pmt);
  return S_OK;
}

HRESULT CVideoInputPin::CheckConnect(IPin *pPin) {
  HRESULT hr = m_filter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CVideoInputPin::BreakConnect() {
  HRESULT hr = m_filter->BreakConnect(PINDIR_INPUT);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BreakConnect();
}

HRESULT CVideoInputPin::CompleteConnect(IPin *pReceivePin) {
  HRESULT hr = m_filter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

STDMETHODIMP CVideoInputPin::QueryId(LPWSTR *Id) { return AMGetWideString(OLESTR("VidIn"), Id); }

STDMETHODIMP CVideoInputPin::Receive(IMediaSample *pSample) {
  CAutoLock receive(m_filter->ReceiveLock());
  CAutoLock decode(m_filter->DecodeLock());
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_filter->Receive(pSample);
}

STDMETHODIMP CVideoInputPin::ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) {
  CAutoLock receive(m_filter->ReceiveLock());
  CAutoLock decode(m_filter->DecodeLock());
  CVideoOutputPin *out = m_filter->VideoOut();
  if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  return m_filter->ReceiveMultiple(pSamples, nSamples, nSamplesProcessed);
}

STDMETHODIMP CVideoInputPin::EndOfStream() {
  CAutoLock receive(m_filter->ReceiveLock());
  CAutoLock decode(m_filter->DecodeLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_filter->EndOfStream();
}

STDMETHODIMP CVideoInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CVideoOutputPin *out = m_filter->VideoOut();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  CBaseInputPin::BeginFlush();
  // A batch waiting for the step event gives up.
  m_filter->StepAndCapture().step_abort = true;
  if (HANDLE step = m_filter->StepAndCapture().step_event.load()) SetEvent(step);
  CCaptionOutputPin *captions = m_filter->CaptionOut();
  if (captions && captions->IsConnected()) captions->DeliverBeginFlush();
  return out->DeliverBeginFlush();
}

STDMETHODIMP CVideoInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  CVideoOutputPin *out = m_filter->VideoOut();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr;
  {
    CAutoLock receive(m_filter->ReceiveLock());
    CAutoLock decode(m_filter->DecodeLock());
    m_filter->ResetStreamState();
    m_filter->StepAndCapture().step_abort = false;
    CCaptionOutputPin *captions = m_filter->CaptionOut();
    if (captions && captions->IsConnected()) captions->DeliverEndFlush();
    hr = out->DeliverEndFlush();
  }
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CVideoInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  CCaptionOutputPin *captions = m_filter->CaptionOut();
  if (captions && captions->IsConnected()) captions->DeliverNewSegment(tStart, tStop, dRate);
  CVideoOutputPin *out = m_filter->VideoOut();
  return out ? out->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

STDMETHODIMP CVideoInputPin::Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                                 DWORD bytes) {
  CSubpicInputPin *sub = m_filter->SubpicIn();
  return sub ? sub->Set(set, id, instance, instanceBytes, data, bytes) : E_NOTIMPL;
}

STDMETHODIMP CVideoInputPin::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD bytes,
                                 DWORD *returned) {
  CSubpicInputPin *sub = m_filter->SubpicIn();
  return sub ? sub->Get(set, id, instance, instanceBytes, data, bytes, returned) : E_NOTIMPL;
}

STDMETHODIMP CVideoInputPin::QuerySupported(REFGUID set, DWORD id, DWORD *support) {
  CSubpicInputPin *sub = m_filter->SubpicIn();
  return sub ? sub->QuerySupported(set, id, support) : E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// Input types

HRESULT CVideoDecoderFilter::CheckInputType(const CMediaType *pmt) {
  mpeg2_mode = 0;
  m_input.pack_input = 0;
  const GUID &major = pmt->majortype, &sub = pmt->subtype;
  const BYTE *block = pmt->pbFormat;
  const size_t bytes = block ? pmt->cbFormat : 0;
  bool mpeg2;
  if (major == MEDIATYPE_Stream && sub == MEDIASUBTYPE_MPEG1Video) {
    if (bytes == 0) return S_OK;
    mpeg2 = false;
  } else if (major == MEDIATYPE_DVD_ENCRYPTED_PACK && sub == MEDIASUBTYPE_MPEG2_VIDEO) {
    mpeg2_mode = 1;
    m_input.pack_input = 1;
    if (bytes == 0) return S_OK;
    mpeg2 = true;
  } else if (major == MEDIATYPE_Video && (sub == MEDIASUBTYPE_MPEG1Packet || sub == MEDIASUBTYPE_MPEG1Payload)) {
    mpeg2 = false;
  } else if (major == MEDIATYPE_Video && sub == MEDIASUBTYPE_MPEG2_VIDEO) {
    mpeg2_mode = 1;
    mpeg2 = true;
  } else {
    return E_INVALIDARG;
  }

  StreamInfo info = m_input.stream;
  DWORD ax = stream_aspect_x, ay = stream_aspect_y;
  if (!mpeg2) {
    // MPEG1VIDEOINFO: the header to cbSequenceHeader, then the sequence header.
    const size_t headerEnd = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
    if (bytes < headerEnd) return E_INVALIDARG;
    const uint64_t sequence = Read<DWORD>(block + offsetof(MPEG1VIDEOINFO, cbSequenceHeader));
    if (bytes < sequence + headerEnd) return E_INVALIDARG;
    if (!ParseSequenceHeader(block + headerEnd, size_t(sequence), &info, &ax, &ay)) return E_INVALIDARG;
  } else {
    const size_t headerEnd = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    if (bytes < offsetof(MPEG2VIDEOINFO, dwProfile)) return E_INVALIDARG;
    const uint64_t sequence = Read<DWORD>(block + offsetof(MPEG2VIDEOINFO, cbSequenceHeader));
    if (bytes < sequence + headerEnd) return E_INVALIDARG;
    if (sequence) {
      if (!ParseSequenceHeader(block + headerEnd, size_t(sequence), &info, &ax, &ay)) return E_INVALIDARG;
      // Only 4:2:0 video is decoded.
      if (SequenceChromaFormat(block + headerEnd, size_t(sequence)) != 1) return E_INVALIDARG;
    } else {
      const VIDEOINFOHEADER2 hdr = Read<VIDEOINFOHEADER2>(block);
      const int64_t width = hdr.bmiHeader.biWidth, height = std::llabs(int64_t(hdr.bmiHeader.biHeight));
      if (width <= 0 || width > kLargestSize || height <= 0 || height > kLargestSize) return E_INVALIDARG;
      info.width = DWORD(width);
      info.height = DWORD(height);
      info.vbv_size = kDefaultVbvSize;
      const DWORD flags = Read<DWORD>(block + offsetof(MPEG2VIDEOINFO, dwFlags));
      m_rate.frame_rate_index = (flags & AMMPEG2_FilmCameraMode) || hdr.dwPictAspectRatioX == 16 ? 2 : 4;
      info.frame_time = kFrameTimes[m_rate.frame_rate_index];
    }
  }
  stream_aspect_x = ax;
  stream_aspect_y = ay;
  m_input.stream = info;
  coded_width = info.width;
  coded_height = info.height;
  return S_OK;
}

void CVideoDecoderFilter::SetInputKind(const CMediaType *pmt) {
  const GUID &sub = pmt->subtype;
  if (sub == MEDIASUBTYPE_MPEG1Packet) {
    m_input.raw_payload = 0;
  } else if (sub == MEDIASUBTYPE_MPEG1Payload || sub == MEDIASUBTYPE_MPEG1Video) {
    m_input.raw_payload = 1;
  } else if (sub == MEDIASUBTYPE_MPEG2_VIDEO) {
    mpeg2_mode = 1;
    m_input.raw_payload = 0;
  }
  // What a sample holds is fixed by the connection, whatever the stream
  // turns out to carry: DVD packs, MPEG-1 PES packets, or the bare stream.
  m_input.pes_input = !m_input.raw_payload && !m_input.pack_input && sub == MEDIASUBTYPE_MPEG1Packet;
}

// ---------------------------------------------------------------------------
// The input buffer

void CVideoDecoderFilter::ResetStreamState() {
  CaptionBytes = 0;
  m_output.held_caption_bytes = 0;
  m_input.read_pos = m_input.write_pos = m_input.scan_position = m_input.base;
  m_input.picture_starts = 0;
  m_input.awaiting_picture_end = false;
  m_input.drain = 0;
  m_rate.field_sum = 0;
  m_rate.interval_sum = 0;
  m_times.last_stop_time = m_times.picture_time;
  m_input.sequence_ended = 0;
  m_times.after_break = 1;
  // An I-picture interval would span the gap.
  m_rate.have_last_i = false;
  for (PictureTime &t : m_times.picture_times) t = PictureTime{};
  if (m_engine) {
    m_engine->WaitIdle();
    // What was shown before is not shown again: display order starts anew.
    m_engine->Reset();
  }
  DeleteTimestamps();
}

void CVideoDecoderFilter::ConsumeInput(const BYTE *position) {
  if (!m_input.read_pos) return;
  if (position > m_input.write_pos) position = m_input.write_pos;
  if (position > m_input.read_pos) m_input.read_pos = const_cast<BYTE *>(position);
}

const BYTE *CVideoDecoderFilter::SamplePayload(IMediaSample *sample, const BYTE *data, size_t *bytes) {
  LONG actual = sample->GetActualDataLength();
  const LONG capacity = sample->GetSize();
  if (actual > capacity) actual = capacity;
  const size_t length = data && actual > 0 ? size_t(actual) : 0;
  if (m_input.pack_input) return ParsePesPacket(data, length, true, bytes);
  if (m_input.pes_input) return ParsePesPacket(data, length, false, bytes);
  *bytes = length;
  return data;
}

// The most bytes a coded picture of the stream's size can take: every
// coefficient of every block an escape code, with room for the headers. The
// buffer grows to hold that much of one picture; beyond it nothing of the
// stream can be a whole picture.
size_t CVideoDecoderFilter::LargestPicture() const {
  DWORD width = Sequence.horizontal_size ? Sequence.horizontal_size : m_input.stream.width;
  DWORD height = Sequence.vertical_size ? Sequence.vertical_size : m_input.stream.height;
  if (width > kLargestDecoded) width = kLargestDecoded;
  if (height > kLargestDecoded) height = kLargestDecoded;
  const size_t macroblocks = size_t((width + 15) / 16) * ((height + 15) / 16);
  const size_t bytes = macroblocks * kMostBytesPerMacroblock;
  return bytes > kInputCapacity ? bytes : kInputCapacity;
}

// Room behind the buffered bytes for `bytes` more: the unread bytes move to
// the base, and the buffer grows when they and the new bytes need more than
// it holds. Unread bytes that are more than the largest picture and still
// hold none that decodes are dropped, and the graph hears of it.
size_t CVideoDecoderFilter::MakeRoom(size_t bytes) {
  size_t space = m_input.capacity - size_t(m_input.write_pos - m_input.base);
  if (space >= 2048 && space >= bytes) return space;
  size_t buffered = Buffered();
  const size_t largest = LargestPicture();
  if (buffered + bytes > m_input.capacity && buffered > largest) {
    m_input.read_pos = m_input.write_pos;
    m_input.picture_starts = 0;
    buffered = 0;
    NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, VFW_E_BUFFER_OVERFLOW, 0);
  }
  BYTE *larger = nullptr;
  if (buffered + bytes > m_input.capacity) {
    // Twice as large, but no more than a whole largest picture needs.
    size_t grown = 2 * m_input.capacity < largest + bytes ? 2 * m_input.capacity : largest + bytes;
    if (grown < buffered + bytes) grown = buffered + bytes;
    larger = new (std::nothrow) BYTE[grown + kInputSlack]();
    if (larger) {
      std::memcpy(larger, m_input.read_pos, buffered);
      delete[] m_input.base;
      m_input.base = larger;
      m_input.capacity = grown;
    } else if (buffered) {
      // No memory for more: what is buffered goes, so that the stream goes on.
      m_input.read_pos = m_input.write_pos;
      m_input.picture_starts = 0;
      buffered = 0;
      NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_OUTOFMEMORY, 0);
    }
  }
  if (!larger) std::memmove(m_input.base, m_input.read_pos, buffered);
  m_input.read_pos = m_input.base;
  m_input.write_pos = m_input.base + buffered;
  m_input.scan_position = m_input.write_pos;
  return m_input.capacity - buffered;
}

// After a decode step that found the end of its picture not yet buffered,
// the next one is worth running only once a start code that can end a
// picture has come in since (the three bytes before the new ones included,
// for a start code split between two payloads).
bool CVideoDecoderFilter::PictureEndMayBeBuffered() {
  if (!m_input.awaiting_picture_end) return true;
  size_t fresh = size_t(m_input.appended - m_input.end_searched) + 3;
  if (fresh > Buffered()) fresh = Buffered();
  m_input.end_searched = m_input.appended;
  BitReader scan;
  scan.Start(m_input.write_pos - fresh, m_input.write_pos);
  if (ResyncScan(scan) != 0) return false;
  m_input.awaiting_picture_end = false;
  return true;
}

void CVideoDecoderFilter::CopyPayload(bool scanForPicture) {
  const size_t space = MakeRoom(m_input.payload_left);
  const size_t n = space < m_input.payload_left ? space : m_input.payload_left;
  const bool wasEmpty = m_input.write_pos == m_input.read_pos;
  if (n) std::memcpy(m_input.write_pos, m_input.payload, n);
  if (scanForPicture && !m_input.picture_starts && !wasEmpty && FindPictureStart(m_input.write_pos, n))
    m_input.picture_starts = 1;
  m_input.appended += n;
  if (m_times.open_stamp) m_times.open_stamp->end = m_input.appended;
  m_input.write_pos += n;
  m_input.payload += n;
  m_input.payload_left -= n;
}

HRESULT CVideoDecoderFilter::AppendSample(IMediaSample *sample) {
  if (!m_input.payload) {
    BYTE *data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    size_t bytes = 0;
    const BYTE *payload = SamplePayload(sample, data, &bytes);
    if (!payload) return E_INVALIDARG;
    m_input.payload = payload;
    m_input.payload_left = bytes;
  }
  CopyPayload(true);
  return S_OK;
}

void CVideoDecoderFilter::QueueTimestamp(IMediaSample *sample) {
  m_times.open_stamp = nullptr;
  // Stamps of payloads consumed without a picture starting in them can no
  // longer be taken.
  const ULONGLONG read = m_input.appended - ULONGLONG(m_input.write_pos - m_input.read_pos);
  while (TimestampNode *head = m_times.queue.GetHead()) {
    if (head->end > read) break;
    delete m_times.queue.RemoveHead();
  }
  if (sample->IsSyncPoint() != S_OK) return;
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return;
  TimestampNode *node = new (std::nothrow) TimestampNode{start, m_input.appended, m_input.appended};
  if (node && !m_times.queue.AddTail(node)) {
    delete node;
    node = nullptr;
  }
  m_times.open_stamp = node;
}

bool CVideoDecoderFilter::TakeTimestamp(const BYTE *picture, REFERENCE_TIME *start) {
  if (!picture || !m_input.base || picture < m_input.base || picture > m_input.write_pos) return false;
  const ULONGLONG at = m_input.appended - ULONGLONG(m_input.write_pos - picture);
  bool found = false;
  while (TimestampNode *head = m_times.queue.GetHead()) {
    if (head->offset > at) break;
    m_times.queue.RemoveHead();
    if (at < head->end) {
      *start = head->start;
      found = true;
    }
    if (head == m_times.open_stamp) m_times.open_stamp = nullptr;
    delete head;
  }
  return found;
}

void CVideoDecoderFilter::ComputeRemainingSpan() {
  m_times.remaining_span = 0x7FFFFFFFFFFFFFFFll;
  IPin *peer = m_videoIn ? m_videoIn->GetConnected() : nullptr;
  IMediaPosition *position = nullptr;
  if (!peer || FAILED(peer->QueryInterface(IID_IMediaPosition, reinterpret_cast<void **>(&position))) || !position)
    return;
  REFTIME current = 0, stop = 0;
  if (SUCCEEDED(position->get_CurrentPosition(&current)) && SUCCEEDED(position->get_StopTime(&stop))) {
    // Positions beyond what 100 ns units can hold are taken as no limit.
    const double limit = 9.0e11;
    if (std::isfinite(current) && std::isfinite(stop) && std::fabs(current) < limit && std::fabs(stop) < limit)
      m_times.remaining_span = LONGLONG(stop * 1e7) - LONGLONG(current * 1e7);
  }
  position->Release();
}

// ---------------------------------------------------------------------------
// The two roads in

HRESULT CVideoDecoderFilter::Receive(IMediaSample *sample) {
  if (!m_engine) return E_UNEXPECTED;
  if (sample->IsDiscontinuity() == S_OK) {
    // What is buffered belongs to the stream before the break and is shown
    // as such; the flag marks the first picture after it.
    DrainInput();
    ResetStreamState();
    ComputeRemainingSpan();
    CSubpicDecoder::Hide();
    discontinuity = 1;
  } else {
    discontinuity = 0;
  }
  m_input.payload = nullptr;
  m_input.payload_left = 0;
  QueueTimestamp(sample);
  m_engine->SetWholePictureCheck(true);
  BYTE *data = nullptr;
  sample->GetPointer(&data);
  int status;
  do {
    status = AppendSample(sample) == S_OK ? 0 : -1;
    while (status == 0 && (Buffered() >= m_input.stream.vbv_size || m_input.picture_starts) &&
           PictureEndMayBeBuffered()) {
      const BYTE *before = m_input.read_pos;
      status = DecodeNextPicture();
      if (status == 0 && m_input.read_pos == before) break;  // nothing more to take from what is buffered
    }
    if (!data) status = DecodeNextPicture();
  } while (status == 0 && m_input.payload_left > 0);
  return S_OK;
}

void CVideoDecoderFilter::WaitForStep() {
  HANDLE step = m_stepCapture.step_event.load();
  if (!m_stepCapture.step_mode || !step || m_stepCapture.step_abort || m_State == State_Stopped) return;
  // While the batch waits, a repaint or a sub-picture shown at once may use
  // the picture: the decode lock is theirs until the step comes.
  m_decodeLock.Unlock();
  while (m_stepCapture.step_mode && !m_stepCapture.step_abort && m_State != State_Stopped) {
    if (WaitForSingleObject(step, 1000) == WAIT_OBJECT_0) break;
  }
  m_decodeLock.Lock();
}

HRESULT CVideoDecoderFilter::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) {
  if (!m_engine) return S_OK;
  *processed = 0;
  for (LONG i = 0; i < count; ++i) {
    IMediaSample *sample = samples[*processed];
    if (!sample || m_State == State_Stopped || m_videoIn->RunTimeError()) return S_OK;
    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    if (sample->IsDiscontinuity() == S_OK || !data) {
      DrainInput();
      ResetStreamState();
      m_rate.last_i_time = 0;
      m_rate.last_i_interval = 0;
      m_input.picture_starts = 0;
      m_rate.votes[0] = m_rate.votes[1] = m_rate.votes[2] = 0;
      ComputeRemainingSpan();
      discontinuity = 1;
    }
    m_input.payload = nullptr;
    m_input.payload_left = 0;
    QueueTimestamp(sample);
    if (!data || sample->GetActualDataLength() <= 0) return S_OK;
    size_t bytes = 0;
    const BYTE *payload = SamplePayload(sample, data, &bytes);
    if (!payload) return S_OK;
    m_input.payload = payload;
    m_input.payload_left = bytes;
    CopyPayload(false);
    m_input.payload_left = 0;

    // A picture decodes only once the start code after it is buffered too.
    m_engine->SetWholePictureCheck(true);
    while (Buffered() > kBatchThreshold) {
      if (FindPictureStart(m_input.scan_position, size_t(m_input.write_pos - m_input.scan_position)))
        ++m_input.picture_starts;
      m_input.scan_position = m_input.write_pos;
      if (m_input.picture_starts <= 1 && Buffered() < kBatchForce) break;
      if (!PictureEndMayBeBuffered()) break;
      WaitForStep();
      if (m_stepCapture.step_abort) return S_OK;
      const BYTE *before = m_input.read_pos;
      const int status = DecodeNextPicture();
      if (status == DECODE_INCOMPLETE) break;  // the rest of the picture is still to come
      m_input.scan_position = Buffered() >= 4 ? m_input.read_pos + 4 : m_input.write_pos;
      if (m_input.picture_starts) --m_input.picture_starts;
      if (Buffered() < 4 || m_input.read_pos[0] || m_input.read_pos[1] || m_input.read_pos[2] != 1 ||
          m_input.read_pos[3] != 0)
        m_input.picture_starts = 0;
      if (status != 0 || m_input.read_pos == before) break;
    }
    ++*processed;
  }
  return S_OK;
}

HRESULT CVideoDecoderFilter::EndOfStream() {
  if (!m_engine) return VFW_E_WRONG_STATE;
  DrainInput();
  ResetStreamState();
  if (m_captionOut && m_captionOut->IsConnected()) m_captionOut->DeliverEndOfStream();
  HRESULT hr = m_videoOut ? m_videoOut->DeliverEndOfStream() : S_OK;
  NotifyEvent(EC_COMPLETE, 0, 0);
  return hr;
}

void CVideoDecoderFilter::DrainInput() {
  if (!m_engine || Buffered() == 0) return;
  m_engine->SetWholePictureCheck(true);
  int status = DECODE_PICTURE;
  while (Buffered() > 0) {
    const BYTE *before = m_input.read_pos;
    status = DecodeNextPicture();
    if (status != DECODE_PICTURE || m_input.read_pos == before) break;
  }
  m_engine->SetWholePictureCheck(false);
  // No start code follows the last picture before the end of the stream or
  // a discontinuity: nothing more of it will come, so it is whole all the same.
  if (status == DECODE_INCOMPLETE) DecodeNextPicture();
  // A sequence end has already shown the last reference picture.
  if (m_input.sequence_ended) return;
  m_input.drain = 1;
  DecodeNextPicture();
}

// ---------------------------------------------------------------------------
// One decode step

int CVideoDecoderFilter::DecodeNextPicture() {
  m_request.decode_mode = m_rate.decode_mode;
  VideoBits.Start(m_input.read_pos, m_input.write_pos);

  int status;
  try {
    status = m_input.drain ? m_engine->OutputFrame(&m_request) : m_engine->Decode(&m_request);
  } catch (const DecodeFault &) {
    status = DECODE_NEED_DATA;
    m_engine->Resync();
    ConsumeInput(VideoBits.ptr);
  }
  const BYTE *cursor = VideoBits.ptr;
  if (!m_input.drain) {
    if (cursor >= m_input.base + 4 && cursor <= m_input.write_pos && cursor[-4] == 0 && cursor[-3] == 0 &&
        cursor[-2] == 1 && cursor[-1] == 0xB7)
      m_input.sequence_ended = 1;
    else if (status == DECODE_PICTURE)
      m_input.sequence_ended = 0;
  }

  if (m_request.damaged_slices) NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, OVVIDEO_STREAM_ERROR_SLICES);
  if (m_request.missing_reference) NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, OVVIDEO_STREAM_ERROR_NO_REFERENCE);
  if (m_request.lost_picture) NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, OVVIDEO_STREAM_ERROR_NO_HEADER);
  m_times.previous_skipped = m_request.no_output;
  ApplySettings();
  switch (status) {
    case DECODE_PICTURE: PictureSteps(); break;
    case DECODE_NEED_DATA:
    case DECODE_FAULT:
    case DECODE_SEQUENCE_END:
    case DECODE_PROGRAM_END:  // stepped over: it must not be met again
      ConsumeInput(VideoBits.ptr);
      break;
    case DECODE_INCOMPLETE:
      m_input.awaiting_picture_end = true;
      m_input.end_searched = m_input.appended;
      break;
    case DECODE_UNSUPPORTED:
      ConsumeInput(VideoBits.ptr);
      RefuseStream();
      break;
    default: NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, 0, 0); break;
  }
  if (m_output.held_sample) {
    m_output.held_sample->Release();
    m_output.held_sample = nullptr;
  }
  // Caption bytes of a step that showed nothing wait for the next picture
  // (an incomplete picture's are read again with it).
  if (CaptionBytes > 0 && status != DECODE_INCOMPLETE) HoldCaptions();
  // The pictures stop here (a still, the end of the stream): sub-pictures
  // due while the last one shows are shown on it now.
  if (m_input.drain || m_input.sequence_ended) OnSubpictureReady();
  {
    std::lock_guard<std::mutex> hold(m_stepCapture.capture_mutex);
    if (m_stepCapture.capture_requested && m_request.picture_coding_type != PICTURE_TYPE_B) {
      m_engine->CaptureRgb24(m_stepCapture.capture_bits, m_stepCapture.capture_bytes);
      m_stepCapture.capture_requested = 0;
      m_stepCapture.capture_bits = nullptr;
      SetEvent(m_stepCapture.capture_event);
    }
  }
  m_input.drain = 0;
  return status;
}

// Video this decoder does not decode (4:2:2 or 4:4:4 chroma): the rest of
// the stream is refused as a sample of a type "Video In" does not take
// would be; the outputs end and the graph hears why.
void CVideoDecoderFilter::RefuseStream() {
  if (!m_videoIn || m_videoIn->RunTimeError()) return;
  m_videoIn->SetRunTimeError();
  if (m_captionOut && m_captionOut->IsConnected()) m_captionOut->DeliverEndOfStream();
  if (m_videoOut && m_videoOut->IsConnected()) m_videoOut->DeliverEndOfStream();
  NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
}

// The times of the picture shown: its own stamp (the sample its start code
// began in), else the time the picture before it ended; a frame time long.
void CVideoDecoderFilter::PictureSteps() {
  const REFERENCE_TIME F = m_input.stream.frame_time;
  const DWORD number = m_request.decoded_picture;
  if (number && number != m_times.last_picture_number) {
    // A frame, or the first field of a pair.
    m_times.last_picture_number = number;
    ++m_rate.pictures_since_i;
    PictureTime &t = m_times.picture_times[number % TimeStamps::kPictureTimes];
    t.number = number;
    t.stamped = TakeTimestamp(m_request.picture_start, &t.start);
    t.fields = PictureFields();
    m_rate.fields_since_i += t.fields;
    if (t.stamped) m_times.picture_time = t.start;
    if (m_request.kept_picture_type == PICTURE_TYPE_I) MeasureFrameRate(t.stamped, t.start);
  } else if (number) {
    REFERENCE_TIME second;
    TakeTimestamp(m_request.picture_start, &second);  // a second field goes with its frame's time
  }
  if (m_request.no_output) {
    ConsumeInput(VideoBits.ptr);
    return;
  }

  const DWORD shown = m_request.shown_picture;
  const PictureTime &t = m_times.picture_times[shown % TimeStamps::kPictureTimes];
  const bool known = shown && t.number == shown;
  REFERENCE_TIME start = ShownPictureStart(shown);
  // A picture shows for its fields; repeated ones lengthen it.
  REFERENCE_TIME stop = start + (known ? F * t.fields / 2 : F);
  if (m_output.held_sample && stop > 0 && start <= m_times.remaining_span) {
    IMediaSample *sample = m_output.held_sample;
    if (m_rate.ignore_quality || CSubpicDecoder::HighlightActive()) {
      sample->SetDiscontinuity(TRUE);
      discontinuity = 0;
      m_times.after_break = 0;
      m_times.last_start_time = 0;
    } else {
      sample->SetDiscontinuity(discontinuity || m_times.after_break ? TRUE : FALSE);
      discontinuity = 0;
      m_times.after_break = 0;
      sample->SetTime(&start, &stop);
      m_times.last_start_time = start;
      sample->SetSyncPoint(TRUE);
      if ((m_rate.decode_mode & 0xFFFF) == 1) {
        m_rate.decode_mode = m_rate.frames_mask | m_rate.quality_bits;
        m_request.decode_mode = m_rate.decode_mode;
      }
    }
    if (m_output.format_may_change && !Mpeg2() && StreamWidth() <= 400 && StreamHeight() <= 300) ApplyEnlargeMode();
    if (Mpeg2() && m_videoOut) {
      CMediaType &type = m_videoOut->Type();
      BITMAPINFOHEADER *bmi = OutputHeader(&type);
      if (bmi && DWORD(bmi->biWidth) != StreamWidth()) {
        UpdateOutputSize();
        bmi->biWidth = LONG(StreamWidth());
      }
    }
    if (m_output.aspect_change_pending) ApplyAspectRatio();
    if (m_videoOut) m_videoOut->Deliver(sample);
    sample->Release();
    m_output.held_sample = nullptr;
    DeliverCaptions();
  }
  m_times.last_stop_time = stop;
  ConsumeInput(VideoBits.ptr);
}

REFERENCE_TIME CVideoDecoderFilter::ShownPictureStart(DWORD shown) const {
  const PictureTime &t = m_times.picture_times[shown % TimeStamps::kPictureTimes];
  return shown && t.number == shown && t.stamped ? t.start : m_times.last_stop_time;
}

// The stream's real frame rate from the spacing of its I-pictures' stamps:
// film (24), PAL (25) or NTSC (29.97) pictures, whatever the stream's header
// says. A spacing that fits none of them (a stream of 50 or 60 pictures a
// second, or fewer than 20) casts no vote: the stream's own rate stands.
void CVideoDecoderFilter::MeasureFrameRate(bool stamped, REFERENCE_TIME stamp) {
  if (m_rate.have_last_i && stamped) {
    m_rate.last_i_interval = stamp - m_rate.last_i_time;
  } else {
    m_rate.last_i_interval = 0;
    m_rate.field_sum = 0;
    m_rate.interval_sum = 0;
  }
  m_rate.have_last_i = stamped;
  m_rate.last_i_time = stamp;
  if (m_rate.pictures_since_i > 3 && m_rate.last_i_interval > 0) {
    // Time per frame of two fields: pictures with repeated fields (soft
    // telecine) count for what they show, not for one frame.
    m_rate.field_sum += m_rate.fields_since_i;
    m_rate.interval_sum += m_rate.last_i_interval;
    const LONGLONG average = 2 * m_rate.interval_sum / m_rate.field_sum;
    if (average > 266667 && average <= 500000) {  // between 37.5 and 20 pictures a second
      const DWORD vote = average > 408333 ? 2 : average > 366833 ? 3 : 4;
      ++m_rate.votes[vote - 2];
      if (m_rate.votes[0] + m_rate.votes[1] + m_rate.votes[2] <= 1) {
        m_rate.frame_rate_index = vote;
      } else {
        DWORD winner = m_rate.votes[0] > m_rate.votes[1] ? 2 : 3;
        if (m_rate.votes[winner - 2] <= m_rate.votes[2]) winner = 4;
        m_input.stream.frame_time = kFrameTimes[winner];
        m_rate.frame_rate_index = winner;
      }
    }
  }
  m_rate.pictures_since_i = m_rate.fields_since_i = 0;
}
