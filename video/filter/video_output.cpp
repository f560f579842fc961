// "Video Out" and "Closed Caption Out": the proposed types, the conversion
// chosen for the accepted one, output buffers for the engine, format changes
// of the stream and quality control.
#include <cstring>
#include <new>

#include "stream_state.h"
#include "subpicture.h"
#include "video_filter.h"

namespace {

// The sample size announced by the caption type; SingleBuffer reads it back from the accepted
// type, so it is also the buffer size asked of the allocator.
const LONG kCaptionSampleBytes = 256;

// One row of a proposal table. The order of the rows is the order in which a downstream pin is
// offered them, and yuv marks the rows that remain on offer under grey scale.
struct OutputEntry {
  const GUID *subtype;
  DWORD compression;
  WORD bits;
  bool yuv;
};

const DWORD kYuy2 = 0x32595559;  // 'YUY2'
const DWORD kYv12 = 0x32315659;  // 'YV12'

// GetOutputMediaType holds the row counts of these three tables as literals (6, 2 and 4), so a row
// added or removed here needs the count there changed too.
const OutputEntry kMpeg1Types[] = {
    {&MEDIASUBTYPE_YUY2, kYuy2, 16, true},           {&MEDIASUBTYPE_YV12, kYv12, 12, true},
    {&MEDIASUBTYPE_RGB565, BI_BITFIELDS, 16, false}, {&MEDIASUBTYPE_RGB555, BI_RGB, 16, false},
    {&MEDIASUBTYPE_RGB24, BI_RGB, 24, false},        {&MEDIASUBTYPE_RGB32, BI_RGB, 32, false},
};
const OutputEntry kOverlayTypes[] = {
    {&MEDIASUBTYPE_YUY2, kYuy2, 16, true},
    {&MEDIASUBTYPE_YV12, kYv12, 12, true},
};
const OutputEntry kRgbTypes[] = {
    {&MEDIASUBTYPE_RGB24, BI_RGB, 24, false},
    {&MEDIASUBTYPE_RGB32, BI_RGB, 32, false},
    {&MEDIASUBTYPE_RGB565, BI_BITFIELDS, 16, false},
    {&MEDIASUBTYPE_RGB555, BI_RGB, 16, false},
};

// Red, green and blue masks of a 5-6-5 pixel. With BI_BITFIELDS they must stand directly behind
// the bitmap header.
const DWORD kBitFields[3] = {0xF800, 0x07E0, 0x001F};

// One buffer of the type's sample size (or of its bitmap when the type
// gives none).
HRESULT SingleBuffer(IMemAllocator *alloc, const CMediaType &type) {
  // A type without a fixed sample size reports 0 here, and only then is the size worked out from
  // its bitmap header.
  LONG bytes = LONG(type.GetSampleSize());
  if (bytes == 0)
    if (const BITMAPINFOHEADER *bmi = OutputHeader(&type)) bytes = LONG(GetBitmapSize(bmi));
  // One buffer, byte alignment, no prefix. With a single buffer a sample still held blocks the
  // next request, which is why GetOutputBuffer releases the old one first.
  ALLOCATOR_PROPERTIES want{1, bytes, 1, 0}, got{};
  HRESULT hr = alloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than asked, so the granted values are compared
  // as well as the result.
  return got.cBuffers < 1 || got.cbBuffer < want.cbBuffer ? E_INVALIDARG : S_OK;
}

// The output type for pictures of another size: the connection's type with
// the size's rows, rectangles and sample size, laid out as the proposed
// types are (small MPEG-1 pictures with room below for the enlarged layouts).
bool ResizedType(const CMediaType &current, DWORD width, DWORD height, bool mpeg2, CMediaType *out) {
  *out = current;
  // The assignment copied the format block, so this header points into the copy and the
  // connection's own type stays untouched.
  BITMAPINFOHEADER *bmi = OutputHeader(out);
  if (!bmi) return false;
  VIDEOINFOHEADER *v = reinterpret_cast<VIDEOINFOHEADER *>(out->pbFormat);  // the rectangles lead both headers
  const bool enlarged = !mpeg2 && width <= 400 && height <= 300;
  // A 352x240 picture gets 2 * 240 + 60 = 540 rows; 352x288 would need 636 and is held at 600.
  // GetOutputMediaType uses the same rule, and the two must stay in step.
  const LONG rows = enlarged ? LONG(2 * height + 60 > 600 ? 600 : 2 * height + 60) : LONG(height);
  bmi->biWidth = LONG(width);
  // A negative height means rows stored top-down; the sign the connection agreed on is kept.
  bmi->biHeight = bmi->biHeight < 0 ? -rows : rows;
  bmi->biSizeImage = GetBitmapSize(bmi);
  if (enlarged) {
    // The source spans all the rows, the target only the picture itself.
    v->rcSource = RECT{0, 0, LONG(width), rows};
    v->rcTarget = RECT{0, 0, LONG(width), LONG(height)};
  } else if (v->rcTarget.right > v->rcTarget.left && v->rcTarget.bottom > v->rcTarget.top) {
    // Only a target that already has an area is replaced. Empty rectangles, as proposed for
    // MPEG-2, stay empty.
    v->rcSource = v->rcTarget = RECT{0, 0, LONG(width), LONG(height)};
  }
  ULONG sampleSize = bmi->biSizeImage;
  // Reached for heights up to 120, since 2 * 120 + 60 = 300. For 160x120 at 24 bits the bitmap is
  // 160 * 3 * 300 = 144000 bytes and the sample size 28800 + 4 * 144000 = 604800.
  if (enlarged && rows <= 300)
    sampleSize = ULONG(uint64_t(width) * bmi->biBitCount * 60 / 8 + 4 * uint64_t(bmi->biSizeImage));
  out->SetSampleSize(sampleSize);
  return true;
}

}  // namespace

// Returns a pointer into the type's own block, valid only as long as that block. Null covers a
// missing block, another format type and a block too short for the header it names, so callers
// need just one test before they touch the header.
BITMAPINFOHEADER *OutputHeader(const AM_MEDIA_TYPE *type) {
  if (!type || !type->pbFormat) return nullptr;
  if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<VIDEOINFOHEADER2 *>(type->pbFormat)->bmiHeader;
  if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<VIDEOINFOHEADER *>(type->pbFormat)->bmiHeader;
  return nullptr;
}

// ---------------------------------------------------------------------------
// "Video Out"

CVideoOutputPin::CVideoOutputPin(CVideoDecoderFilter *filter, HRESULT *phr)
    : CBaseOutputPin("video output pin", filter, filter->FilterLock(), phr, OLESTR("Video Out")), m_filter(filter) {}

CVideoOutputPin::~CVideoOutputPin() {
  if (m_position) m_position->Release();
}

HRESULT CVideoOutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    // The helper is made at the first request and kept, so later requests for either interface
    // reach the same object.
    if (!m_position) {
      // The pin's owner is passed as the outer object, so the helper shares the pin's identity.
      // FALSE says this is not a renderer; position requests travel upstream through the video
      // input.
      HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_filter->VideoIn(), &m_position);
      if (FAILED(hr)) return hr;
    }
    return m_position->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoOutputPin::CheckConnect(IPin *pPin) {
  // Output types are derived from the input's type, so the input has to be connected first.
  if (!m_filter->VideoIn()->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_filter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CVideoOutputPin::BreakConnect() {
  // The filter is asked before the base class; if it fails, the base class's part of the
  // disconnect does not run.
  HRESULT hr = m_filter->BreakConnect(PINDIR_OUTPUT);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::BreakConnect();
}

HRESULT CVideoOutputPin::CompleteConnect(IPin *pReceivePin) {
  // The filter's own completion comes first, and the picture size is recorded only once the base
  // class has succeeded too.
  HRESULT hr = m_filter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  // The types proposed are made for the stream's size as the input type tells it.
  if (SUCCEEDED(hr)) m_filter->SetOutputPictureSize(m_filter->StreamWidth(), m_filter->StreamHeight());
  return hr;
}

HRESULT CVideoOutputPin::CheckMediaType(const CMediaType *pmt) {
  if (!m_filter->VideoIn()->IsConnected()) return E_INVALIDARG;
  return m_filter->CheckOutputType(&m_filter->VideoIn()->CurrentType(), pmt);
}

HRESULT CVideoOutputPin::SetMediaType(const CMediaType *pmt) {
  // The base class stores the type before the filter derives row layout and conversion from it.
  // Every type change made through this method, also those in the middle of a stream, refreshes
  // that layout.
  HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  m_filter->SelectOutputFormat(pmt);
  return S_OK;
}

HRESULT CVideoOutputPin::GetMediaType(int iPosition, CMediaType *pmt) {
  // The proposal is built from the input's type and the filter's settings, so the filter lock is
  // held while it is put together.
  CAutoLock lock(m_filter->FilterLock());
  if (!m_filter->VideoIn()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_filter->GetOutputMediaType(iPosition, pmt);
}

HRESULT CVideoOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *) {
  // The downstream pin's own buffer wishes are ignored; the size comes from the type of this
  // connection.
  return SingleBuffer(pAlloc, m_mt);
}

STDMETHODIMP CVideoOutputPin::Notify(IBaseFilter *, Quality q) {
  // Quality messages end here: they adjust this filter's decoding and this method sends nothing
  // upstream.
  m_filter->AlterQuality(q);
  return S_OK;
}

// The string is copied into task memory that the caller frees. The id differs from the pin's
// display name and has to match what FindPin is asked for.
STDMETHODIMP CVideoOutputPin::QueryId(LPWSTR *Id) { return AMGetWideString(OLESTR("Out"), Id); }

// ---------------------------------------------------------------------------
// "Closed Caption Out"

CCaptionOutputPin::CCaptionOutputPin(CVideoDecoderFilter *filter, HRESULT *phr)
    : CBaseOutputPin("caption output pin", filter, filter->FilterLock(), phr, OLESTR("Closed Caption Out")),
      m_filter(filter) {}

HRESULT CCaptionOutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCaptionOutputPin::CheckConnect(IPin *pPin) {
  if (!m_filter->VideoIn()->IsConnected()) return E_UNEXPECTED;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CCaptionOutputPin::CheckMediaType(const CMediaType *pmt) {
  if (!m_filter->VideoIn()->IsConnected()) return E_INVALIDARG;
  // Both major type and subtype must match the one type that GetMediaType proposes.
  return pmt->majortype == MEDIATYPE_AUXLine21Data && pmt->subtype == MEDIASUBTYPE_Line21_GOPPacket
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CCaptionOutputPin::GetMediaType(int iPosition, CMediaType *pmt) {
  CAutoLock lock(m_filter->FilterLock());
  // There is a single proposal, at position 0; every other position ends the enumeration.
  if (!m_filter->VideoIn()->IsConnected() || iPosition != 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_AUXLine21Data);
  pmt->SetSubtype(&MEDIASUBTYPE_Line21_GOPPacket);
  pmt->SetFormatType(&FORMAT_None);
  // A fixed sample size is needed here: the type has no format block from which SingleBuffer could
  // work one out.
  pmt->SetSampleSize(kCaptionSampleBytes);
  return S_OK;
}

HRESULT CCaptionOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *) {
  return SingleBuffer(pAlloc, m_mt);
}

STDMETHODIMP CCaptionOutputPin::QueryId(LPWSTR *Id) { return AMGetWideString(OLESTR("L21Out"), Id); }

// ---------------------------------------------------------------------------
// Types

HRESULT CVideoDecoderFilter::CheckOutputType(const CMediaType *, const CMediaType *out) {
  // The input type is not consulted. A type passes on its major type, its format type and a block
  // long enough for that header.
  if (out->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  if (out->formattype != FORMAT_VideoInfo2 && out->formattype != FORMAT_VideoInfo) return VFW_E_TYPE_NOT_ACCEPTED;
  // The format block must hold the header it names.
  return OutputHeader(out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Picks a row by position, builds a format block in a local buffer, starts from a copy of the
// input's type and overwrites the fields that differ for output. Positions past the last usable
// row return VFW_S_NO_MORE_ITEMS.
HRESULT CVideoDecoderFilter::GetOutputMediaType(int position, CMediaType *pmt) {
  if (position < 0) return E_INVALIDARG;
  const bool mpeg2 = Mpeg2();
  // This one choice settles the table, the header kind and whether aspect ratio fields are
  // written.
  const bool vih2 = mpeg2 && m_output.fourcc_overlay;
  const OutputEntry *table = !mpeg2 ? kMpeg1Types : vih2 ? kOverlayTypes : kRgbTypes;
  int count = !mpeg2 ? 6 : vih2 ? 2 : 4;
  // Grey scale offers the YUV layouts only (those of the list above).
  const OutputEntry *chosen = nullptr;
  for (int i = 0, seen = 0; i < count; ++i) {
    if (m_settings.grey_scale && !table[i].yuv) continue;
    // Only rows that survive the filter are counted. For MPEG-1 with grey scale, positions 0 and 1
    // are YUY2 and YV12, and position 2 ends the list.
    if (seen++ == position) chosen = &table[i];
  }
  if (!chosen) return VFW_S_NO_MORE_ITEMS;

  const CMediaType &in = m_videoIn->CurrentType();
  const DWORD width = StreamWidth(), height = StreamHeight();
  const REFERENCE_TIME frameTime = m_input.stream.frame_time;
  const bool bitfields = chosen->compression == BI_BITFIELDS;
  // The masks add 12 bytes for RGB565 only. The overlay table has no bit field row, so the larger
  // header never needs them.
  const ULONG bytes = vih2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER) + (bitfields ? sizeof kBitFields : 0);

  // The rectangles, rates and frame time come from the input's block when it
  // is a video block; every other field is filled here.
  BYTE block[sizeof(VIDEOINFOHEADER2) + sizeof kBitFields] = {};
  VIDEOINFOHEADER2 *v2 = reinterpret_cast<VIDEOINFOHEADER2 *>(block);
  // The input block only has to reach as far as the bitmap header, because the fields in front of
  // it are all that is copied.
  if (in.majortype == MEDIATYPE_Video && in.pbFormat && in.cbFormat >= offsetof(VIDEOINFOHEADER, bmiHeader)) {
    // The longer copy brings over the fields that only VIDEOINFOHEADER2 has, so it requires an
    // input block that really is of that kind. Otherwise just the part common to both headers is
    // taken.
    const size_t keep = vih2 && in.cbFormat >= sizeof(VIDEOINFOHEADER2) && in.subtype == MEDIASUBTYPE_MPEG2_VIDEO
                            ? offsetof(VIDEOINFOHEADER2, bmiHeader)
                            : offsetof(VIDEOINFOHEADER, bmiHeader);
    std::memcpy(block, in.pbFormat, keep);
  } else {
    v2->rcSource = RECT{0, 0, LONG(width), LONG(height)};
    v2->rcTarget = v2->rcSource;
    v2->AvgTimePerFrame = frameTime;
  }
  if (mpeg2) {
    // Empty rectangles stand for the whole picture, and the frame time comes from the stream
    // instead of the input block.
    v2->rcSource = RECT{0, 0, 0, 0};
    v2->rcTarget = RECT{0, 0, 0, 0};
    v2->AvgTimePerFrame = frameTime;
  }
  // Read before the frame time is overwritten below, so for MPEG-1 the bit rate follows the input
  // block. MulDiv takes 32-bit values, hence the low half only.
  const int divisor = int(DWORD(v2->AvgTimePerFrame & 0xFFFFFFFF));
  BITMAPINFOHEADER *bmi;
  if (vih2) {
    bmi = &v2->bmiHeader;
    // 720x480 shown with square pixels has the shape 720:480 = 3:2, so that ratio replaces 4:3.
    // ApplyAspectRatio makes the same test and must agree with it.
    const bool square = m_output.square_pixels && width == 720 && height == 480 && m_output.applied_aspect_x == 4 &&
                        m_output.applied_aspect_y == 3;
    v2->dwPictAspectRatioX = square ? 3 : m_output.applied_aspect_x.load();
    v2->dwPictAspectRatioY = square ? 2 : m_output.applied_aspect_y.load();
  } else {
    bmi = &reinterpret_cast<VIDEOINFOHEADER *>(block)->bmiHeader;
    if (bitfields) std::memcpy(block + sizeof(VIDEOINFOHEADER), kBitFields, sizeof kBitFields);
  }
  *bmi = BITMAPINFOHEADER{};
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = LONG(width);
  bmi->biHeight = LONG(height);
  bmi->biPlanes = 1;
  bmi->biBitCount = chosen->bits;
  bmi->biCompression = chosen->compression;
  // Small MPEG-1 pictures leave room for the enlarged layouts.
  if (!mpeg2 && width <= 400 && height <= 300) {
    // Same row rule and rectangles as in ResizedType, so a later size change keeps the layout that
    // was agreed here.
    bmi->biHeight = LONG(2 * height + 60 > 600 ? 600 : 2 * height + 60);
    v2->rcSource = RECT{0, 0, LONG(width), bmi->biHeight};
    v2->rcTarget = RECT{0, 0, LONG(width), LONG(height)};
  }
  // Has to follow the final height, as the bit rate and the sample size are both computed from it.
  bmi->biSizeImage = GetBitmapSize(bmi);
  // Bits per second: 8 bits times 10,000,000 units of 100 ns make the 80000000. A 720x576 YUY2
  // picture of 829440 bytes at a frame time of 400000 gives 165,888,000.
  v2->dwBitRate = DWORD(MulDiv(int(bmi->biSizeImage), 80000000, divisor));
  v2->dwBitErrorRate = 0;
  v2->AvgTimePerFrame = frameTime;
  ULONG sampleSize = bmi->biSizeImage;
  if (!mpeg2 && bmi->biWidth <= 400 && bmi->biHeight <= 300)
    sampleSize = ULONG(uint64_t(bmi->biWidth) * bmi->biBitCount * 60 / 8 + 4 * uint64_t(bmi->biSizeImage));

  *pmt = in;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(chosen->subtype);
  pmt->SetFormatType(vih2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(sampleSize);
  // SetFormat copies the bytes, so the local block may go out of scope. Only the part that belongs
  // to the chosen header is passed.
  if (!pmt->SetFormat(block, bytes)) return E_OUTOFMEMORY;
  return S_OK;
}

// Turns an accepted type into the values the conversion works with: format index, row stride,
// offset of the target rectangle and height. The strides and the offset are zeroed first, so a
// type that is turned down part way leaves a stride of 0 and not that of the previous type.
void CVideoDecoderFilter::SelectOutputFormat(const CMediaType *pmt) {
  m_output.output_stride = 0;
  m_output.target_offset = 0;
  m_request.output_stride = 0;
  const BITMAPINFOHEADER *bmi = OutputHeader(pmt);
  if (!bmi) return;
  // The target rectangle lies at the same offset in both header kinds, so one cast serves either.
  const RECT target = reinterpret_cast<const VIDEOINFOHEADER *>(pmt->pbFormat)->rcTarget;
  const GUID &s = pmt->subtype;
  DWORD index, rowBits;
  if (s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_YUY2) {
    index = s == MEDIASUBTYPE_YV12 ? 0 : 1;
    // A YV12 row is its luma row: the chroma planes follow the luma plane.
    rowBits = s == MEDIASUBTYPE_YV12 ? 8 : bmi->biBitCount;
  } else if (s == MEDIASUBTYPE_RGB565 || s == MEDIASUBTYPE_RGB555 || s == MEDIASUBTYPE_RGB24 ||
             s == MEDIASUBTYPE_RGB32) {
    // Each RGB layout owns two neighbouring indexes, and the pair records both: RGB24 gives 3 and
    // 4, RGB32 gives 5 and 6. The YUV layouts leave the pair as it was.
    index = s == MEDIASUBTYPE_RGB565 ? 7 : s == MEDIASUBTYPE_RGB555 ? 9 : s == MEDIASUBTYPE_RGB24 ? 3 : 5;
    m_output.conversion_pair[0] = index;
    m_output.conversion_pair[1] = index + 1;
    rowBits = bmi->biBitCount;
  } else {
    return;
  }
  const int64_t width = bmi->biWidth, height = bmi->biHeight;
  // Height may be negative for top-down rows, so it is bounded on both sides; width must be
  // positive.
  if (width <= 0 || width > 16384 || height < -16384 || height > 16384) return;
  // Bits are rounded up to whole bytes, then bytes up to the alignment. With RGB24, width 350 and
  // an alignment of 4: 1050 bytes become 263 * 4 = 1052.
  int64_t stride = (width * rowBits + 7) / 8;
  if (m_output.stride_align > 1)
    stride = (stride + m_output.stride_align - 1) / m_output.stride_align * m_output.stride_align;
  m_request.output_format_index = index;
  m_output.output_stride = DWORD(stride);
  m_request.output_stride = LONG(stride);
  // Whole rows above the target plus the bytes to its left. RGB24 with stride 1052, top 2 and left
  // 10 gives 2104 + 30 = 2134.
  m_output.target_offset = DWORD(int64_t(target.top) * stride + (int64_t(target.left) * bmi->biBitCount + 7) / 8);
  m_request.output_height = LONG(height);
}

// Before a picture of another size than the output type holds is
// converted, the type follows it: the downstream pin must take the new type,
// and the allocator's buffers grow for it; the next sample carries the type
// and the graph hears the new size. False when the output cannot follow.
bool CVideoDecoderFilter::FollowPictureSize() {
  const DWORD width = Sequence.horizontal_size, height = Sequence.vertical_size;
  // A size of zero gives nothing to follow, and an unchanged size needs no work; both count as
  // success.
  if (!width || !height || (width == m_output.output_picture_width && height == m_output.output_picture_height))
    return true;
  CMediaType type;
  IPin *peer = m_videoOut->GetConnected();
  IMemAllocator *allocator = m_videoOut->Allocator();
  // QueryAccept refuses with S_FALSE, which is a success code, so the test is against S_OK and not
  // FAILED.
  if (!peer || !allocator || !ResizedType(m_videoOut->CurrentType(), width, height, Mpeg2(), &type) ||
      peer->QueryAccept(&type) != S_OK)
    return false;
  ALLOCATOR_PROPERTIES props{}, granted{};
  if (FAILED(allocator->GetProperties(&props))) return false;
  // Buffers only ever grow here; a smaller picture keeps the larger ones, and GetOutputBuffer then
  // shortens the sample's data length.
  if (props.cbBuffer < LONG(type.GetSampleSize())) {
    // An allocator takes new properties only while decommitted and with no buffer outstanding.
    // GetOutputBuffer has released the held sample before it calls this method.
    allocator->Decommit();
    props.cbBuffer = LONG(type.GetSampleSize());
    if (props.cBuffers < 1) props.cBuffers = 1;
    if (props.cbAlign < 1) props.cbAlign = 1;
    const HRESULT hr = allocator->SetProperties(&props, &granted);
    // Commit is tried even if SetProperties failed, so the allocator is not left decommitted by a
    // refused size.
    if (FAILED(allocator->Commit()) || FAILED(hr) || granted.cbBuffer < props.cbBuffer) return false;
  }
  // Reached only after the peer has agreed and the buffers are large enough. It also recomputes
  // stride and offset through SelectOutputFormat.
  m_videoOut->SetMediaType(&type);
  m_request.output_width = LONG(width);
  SetOutputPictureSize(width, height);
  m_output.output_type_changed = true;
  // Height goes in the high word and width in the low one: 720x480 is sent as 0x01E002D0.
  NotifyEvent(EC_USER + 1, LONG_PTR((height << 16) | (width & 0xFFFF)), 0);
  return true;
}

// Fetches the buffer for the next picture and returns its data pointer, or null when there is
// none. The sample itself stays in held_sample, which owns the reference until the next call
// releases it.
BYTE *CVideoDecoderFilter::GetOutputBuffer() {
  if (m_output.held_sample) {
    m_output.held_sample->Release();
    m_output.held_sample = nullptr;
  }
  if (!m_videoOut) return nullptr;
  if (!FollowPictureSize()) {
    // A picture the output cannot take is not drawn into a buffer of
    // another size: the stream ends here.
    RefuseStream();
    return nullptr;
  }
  // The flag tells the downstream allocator that the picture before this one was skipped, so it
  // does not count on an unbroken sequence.
  const DWORD flags = m_times.previous_skipped || discontinuity || m_rate.ignore_quality || m_times.last_stop_time < 0
                          ? AM_GBF_PREVFRAMESKIPPED
                          : 0;
  if (FAILED(m_videoOut->GetDeliveryBuffer(&m_output.held_sample, nullptr, nullptr, flags)) || !m_output.held_sample) {
    m_output.held_sample = nullptr;
    return nullptr;
  }
  BYTE *data = nullptr;
  // On failure the sample remains in held_sample and is released by the next call.
  if (FAILED(m_output.held_sample->GetPointer(&data)) || !data) return nullptr;
  // Buffers made for larger pictures hold more than this one.
  const LONG bytes = LONG(m_videoOut->Type().GetSampleSize());
  if (bytes > 0 && bytes < m_output.held_sample->GetSize()) m_output.held_sample->SetActualDataLength(bytes);
  // The new type is attached to one sample only; later samples without a type are understood to
  // continue with it.
  if (m_output.output_type_changed) {
    m_output.held_sample->SetMediaType(&m_videoOut->Type());
    m_output.output_type_changed = false;
  }
  AM_MEDIA_TYPE *changed = nullptr;
  // A type on the sample can also come from downstream, where a renderer asks for a change by
  // attaching it to the buffer. Setting it on the pin refreshes stride and offset before anything
  // is drawn.
  if (m_output.held_sample->GetMediaType(&changed) == S_OK && changed) {
    CMediaType type(*changed);
    // GetMediaType hands over a copy that the caller must free; this is done once the local object
    // has its own.
    DeleteMediaType(changed);
    m_videoOut->SetMediaType(&type);
  }
  // The conversion writes no more than the sample holds.
  const LONG size = m_output.held_sample->GetSize();
  m_request.output_size = size > 0 ? DWORD(size) : 0;
  return data;
}

// ---------------------------------------------------------------------------
// Format changes at delivery

void CVideoDecoderFilter::ApplyEnlargeMode() {
  // Edits a copy of the current type for the chosen enlarge mode, then gives it to the pin and to
  // the held sample. Types with the larger header are left alone.
  CMediaType type = m_videoOut->CurrentType();
  if (type.formattype != FORMAT_VideoInfo || !OutputHeader(&type)) return;
  VIDEOINFOHEADER *v = reinterpret_cast<VIDEOINFOHEADER *>(type.pbFormat);
  const LONG width = LONG(StreamWidth()), height = LONG(StreamHeight());
  const DWORD mode = m_request.output_mode;
  LONG rows;
  if (mode == OVVIDEO_OUTPUT_TWO_IMAGES || mode == OVVIDEO_OUTPUT_TWO_FIELDS) {
    // For 240 rows and 60 extra lines, two images take 540 rows and two fields 480. The cap of 600
    // matches the room reserved in the proposed type.
    rows = 2 * height + (mode == OVVIDEO_OUTPUT_TWO_IMAGES ? m_request.extra_lines : 0);
    if (rows > 600) rows = 600;
    v->rcSource = RECT{0, 0, width, rows};
    v->rcTarget = v->rcSource;
  } else {
    rows = height;
    // Outside the enlarged modes the empty source stands for the whole picture.
    v->rcSource = RECT{0, 0, 0, 0};
    v->rcTarget = RECT{0, 0, width, height};
  }
  v->bmiHeader.biHeight = v->bmiHeader.biHeight < 0 ? -rows : rows;
  v->bmiHeader.biSizeImage = GetBitmapSize(&v->bmiHeader);
  // Passes through SelectOutputFormat, so the conversion sees the new height and offset before it
  // runs.
  m_videoOut->SetMediaType(&type);
  if (m_output.held_sample) m_output.held_sample->SetMediaType(&type);
  m_output.format_may_change = 0;
}

// The counterpart of ApplyEnlargeMode for types with the larger header: stream size instead of
// enlarge layouts, with the changed type travelling on the held sample.
void CVideoDecoderFilter::UpdateOutputSize() {
  CMediaType type = m_videoOut->CurrentType();
  if (type.formattype != FORMAT_VideoInfo2 || !OutputHeader(&type)) return;
  VIDEOINFOHEADER2 *v = reinterpret_cast<VIDEOINFOHEADER2 *>(type.pbFormat);
  const LONG width = LONG(StreamWidth()), height = LONG(StreamHeight());
  v->rcSource = RECT{0, 0, 0, 0};
  // Only the far edges move; the target's left and top stay as agreed.
  v->rcTarget.right = width;
  v->rcTarget.bottom = height;
  v->bmiHeader.biWidth = width;
  v->bmiHeader.biHeight = v->bmiHeader.biHeight < 0 ? -height : height;
  v->bmiHeader.biSizeImage = GetBitmapSize(&v->bmiHeader);
  if (m_output.held_sample) m_output.held_sample->SetMediaType(&type);
  m_output.format_may_change = 0;
}

void CVideoDecoderFilter::ApplyAspectRatio() {
  // Requested values are copied to the applied ones first, so types proposed later use them even
  // when the method returns early.
  m_output.applied_aspect_x = stream_aspect_x.load();
  m_output.applied_aspect_y = stream_aspect_y.load();
  m_output.square_pixels = m_settings.requested_square_pixels.load();
  // Without a sample to carry the type, the method leaves before the pending mark is cleared, so
  // the change stays due.
  if (!m_output.held_sample || !m_videoOut) return;
  CMediaType type = m_videoOut->CurrentType();
  if (!OutputHeader(&type)) return;
  LONG width = LONG(StreamWidth()), height = LONG(StreamHeight());
  if (type.formattype == FORMAT_VideoInfo2) {
    VIDEOINFOHEADER2 *v = reinterpret_cast<VIDEOINFOHEADER2 *>(type.pbFormat);
    const bool square = m_output.square_pixels && width == 720 && height == 480 && m_output.applied_aspect_x == 4 &&
                        m_output.applied_aspect_y == 3;
    v->dwPictAspectRatioX = square ? 3 : m_output.applied_aspect_x.load();
    v->dwPictAspectRatioY = square ? 2 : m_output.applied_aspect_y.load();
    m_output.held_sample->SetMediaType(&type);
  } else if (m_request.output_mode == OVVIDEO_OUTPUT_TWO_FIELDS && width <= 400 && height <= 300) {
    // Two fields fill twice the area of a small picture, so 352x240 is reported to the graph as
    // 704x480.
    width *= 2;
    height *= 2;
  }
  m_output.aspect_change_pending = 0;
  NotifyEvent(EC_USER + 1, LONG_PTR((DWORD(height) << 16) | (DWORD(width) & 0xFFFF)), 0);
}

namespace {

// One caption sample on "Closed Caption Out"; nothing goes when no buffer can be had.
void SendCaptionSample(CCaptionOutputPin *pin, const BYTE *bytes, DWORD count) {
  IMediaSample *sample = nullptr;
  if (pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0) != S_OK || !sample) return;
  BYTE *data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data)) && data) {
    // The caption data is cut to what the buffer holds, so the copy cannot run past its end.
    if (count > DWORD(sample->GetSize())) count = DWORD(sample->GetSize());
    std::memcpy(data, bytes, count);
    sample->SetActualDataLength(LONG(count));
    pin->Deliver(sample);
  }
  // Drops this function's own reference, also when no data pointer was had; a receiver that keeps
  // the sample holds its own.
  sample->Release();
}

}  // namespace

void CVideoDecoderFilter::DeliverCaptions() {
  // Held captions go out before the current ones, which keeps them in the order they were stored.
  // Both counts are cleared whether or not a pin exists or a sample was sent.
  if (m_captionOut && m_output.held_caption_bytes > 0)
    SendCaptionSample(m_captionOut, m_output.held_captions, m_output.held_caption_bytes);
  m_output.held_caption_bytes = 0;
  if (m_captionOut && CaptionBytes > 0)
    SendCaptionSample(m_captionOut, CaptionBuffer,
                      CaptionBytes < CAPTION_BUFFER_SIZE ? CaptionBytes : CAPTION_BUFFER_SIZE);
  CaptionBytes = 0;
}

void CVideoDecoderFilter::HoldCaptions() {
  const DWORD n = CaptionBytes < CAPTION_SAMPLE_SIZE ? CaptionBytes : CAPTION_SAMPLE_SIZE;
  // They follow those already held while one sample takes them, else the newest stay.
  if (m_output.held_caption_bytes + n > CAPTION_SAMPLE_SIZE) m_output.held_caption_bytes = 0;
  std::memcpy(m_output.held_captions + m_output.held_caption_bytes, CaptionBuffer, n);
  m_output.held_caption_bytes += n;
  CaptionBytes = 0;
}

// ---------------------------------------------------------------------------
// Quality

HRESULT CVideoDecoderFilter::AlterQuality(const Quality &q) {
  if (m_rate.ignore_quality) return S_OK;
  // Lateness is in units of 100 ns and is cut to its low 32 bits with sign. A negative value means
  // early and falls in the first branch.
  const int64_t late = int32_t(uint32_t(uint64_t(q.Late)));
  const int64_t F = m_input.stream.frame_time;
  const DWORD m = m_rate.decode_mode & 0xFFFF;
  DWORD mask;
  // With a frame time of 400000, up to 1200000 (120 ms) counts as in time. From mask 7 the
  // lateness must also stay within quality_level frames, so a level below 3 steps down sooner.
  if (late <= 3 * F && (m == 7 ? late <= int64_t(m_rate.quality_level) * F : true)) {
    // Recovery climbs one step per message: mask 1 goes to 3, and 3 goes to 7.
    mask = m == 7 || m == 3 ? 7 : 3;
    m_rate.quality_level = 3;
  } else if ((m == 7 || m == 3) && late <= 7 * F) {
    mask = 3;
  } else if (late > 30 * F) {
    // Beyond thirty frames the mask starts over at 7 with the default level, instead of falling to
    // 1 as it does for smaller delays.
    mask = 7;
    m_rate.quality_level = 3;
  } else {
    mask = 1;
  }
  // The mask was taken from the low 16 bits alone, so the quality bits have to be merged in again.
  m_rate.decode_mode = mask | m_rate.quality_bits;
  return S_OK;
}
