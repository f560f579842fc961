// The decoder control interface: settings stored under the filter lock and
// handed to the engine at the next decode step, repaint and capture.
//
// The decoding side holds only the receive lock, and a batch may wait for
// the step event holding it, so the interface never writes what decoding
// uses (the request, the engine, the sub-picture state): it leaves values
// that ApplySettings takes over, and reads what ApplySettings publishes.
#include <cstring>

#include "frame_capture.h"
#include "stream_state.h"
#include "subpicture.h"
#include "video_filter.h"

namespace {
// The longest GetCurrentImage waits for a decode step, in milliseconds; it holds the filter lock
// all that time, so the other control calls wait with it.
const DWORD kCaptureWaitMs = 10000;
}

void CVideoDecoderFilter::ApplySettings() {
  // Read once so both uses below see the same mask. Zero leaves decode_mode alone, since
  // SetFramesDecoded(0) has already put 7 and the quality bits there.
  const DWORD forced = m_rate.forced_frames;
  m_rate.ignore_quality = forced;
  if (forced) m_rate.decode_mode = forced | m_rate.quality_bits;
  if (m_engine) {
    // The output quality stays as the engine has it: only a redisplay
    // after a size change hands it over.
    ConversionSettings conversion = m_engine->Conversion();
    // The conversion is read, changed and handed back whole, so any field not set here keeps the
    // engine's value.
    conversion.flip = m_settings.flip;
    conversion.auto_deinterlace = m_settings.auto_deinterlace;
    conversion.deinterlace_mode = m_settings.deinterlace_mode;
    conversion.luma_offset = m_settings.luma_offset;
    conversion.cb_offset = m_settings.cb_offset;
    conversion.cr_offset = m_settings.cr_offset;
    m_engine->SetConversion(conversion);
  }
  {
    // The sub-picture decoder writes this process-wide state under the same lock.
    std::lock_guard<std::recursive_mutex> hold(SubpictureLock);
    Subpicture.vertical_shift = m_settings.subpic_offset;
    Subpicture.marker_mode = m_settings.subpic_marker;
    // Taken and cleared in one step, so a request stored meanwhile is not lost and each one hides
    // the sub-picture once. A later display command may turn compositing on again.
    if (m_settings.clear_compositing.exchange(false)) Subpicture.compositing = 0;
  }
  // Only noted here; DeliverHeldSample applies the change when there is a sample to carry it.
  if (m_output.square_pixels != m_settings.requested_square_pixels || m_output.applied_aspect_x != stream_aspect_x ||
      m_output.applied_aspect_y != stream_aspect_y)
    m_output.aspect_change_pending = 1;
  m_request.output_mode = m_settings.requested_output_mode;
  m_request.extra_lines = m_settings.extra_lines;
  m_request.letterbox_shift = m_settings.letterbox_shift;
  // Published for GetMode and SetMode, which read this copy instead of the request that decoding
  // uses.
  m_settings.output_mode_in_force = m_request.output_mode;
  m_settings.second_field = SecondField;
}

// Delivers a repainted picture: no times, so the renderer shows it at once.
HRESULT CVideoDecoderFilter::DeliverHeldSample() {
  // Without a held sample there is nothing to deliver, which counts as success.
  if (!m_output.held_sample) return S_OK;
  if (m_output.aspect_change_pending) ApplyAspectRatio();
  m_output.held_sample->SetDiscontinuity(TRUE);
  HRESULT hr = m_videoOut->Deliver(m_output.held_sample);
  // The reference is given up whether or not delivery succeeded, and the pointer cleared so that
  // no later repaint sends the sample again.
  m_output.held_sample->Release();
  m_output.held_sample = nullptr;
  return hr;
}

// Shows the newest reference picture again with the present settings.
HRESULT CVideoDecoderFilter::RedisplayFrame() {
  // Outside the running state nothing is redrawn, and the settings wait for a later step.
  // OnSubpictureReady arrives with the decode lock already held; its owner can enter it again
  // below.
  if (m_State != State_Running || !m_engine || !m_videoOut) return S_OK;
  if (!m_videoOut->IsConnected()) return VFW_E_NOT_CONNECTED;
  // A decode step in progress finishes first; a batch waiting for the step
  // event (holding the receive lock) has let the decode lock go.
  CAutoLock decode(&m_decodeLock);
  // Must come before ApplySettings, which reads the conversion back from the engine and so
  // preserves the quality stored here.
  if (size_changed) {
    ConversionSettings conversion = m_engine->Conversion();
    conversion.output_quality = m_settings.output_quality;
    m_engine->SetConversion(conversion);
  }
  ApplySettings();
  // The sub-picture converter reads this during OutputFrame: it then advances the display to the
  // last stop time, not to the start of the shown picture.
  m_output.repainting = true;
  const int status = m_engine->OutputFrame(&m_request);
  m_output.repainting = false;
  DeliverHeldSample();
  return HRESULT(status);
}

STDMETHODIMP CVideoDecoderFilter::RepaintCurrentFrame() {
  CAutoLock lock(&m_filterLock);
  return RedisplayFrame();
}

// Bit 0 sets or clears the flip on every call. Bit 1 takes the extra lines from bits 8-15; bit 2
// or 3 takes the shift from bits 16-23, and bit 3 makes it negative. 0x00100A0A gives no flip, 10
// extra lines and a shift of -16; values whose bits are clear stay as they were.
STDMETHODIMP CVideoDecoderFilter::SetPictureFlags(DWORD flags) {
  CAutoLock lock(&m_filterLock);
  m_settings.flip = flags & 1;
  if (flags & 2) m_settings.extra_lines = LONG((flags >> 8) & 0xFF);
  if (flags & 0xC) {
    const LONG shift = LONG((flags >> 16) & 0xFF);
    m_settings.letterbox_shift = (flags & 8) ? -shift : shift;
  }
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetAutoDeinterlace(BOOL on) {
  CAutoLock lock(&m_filterLock);
  m_settings.auto_deinterlace = on ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::GetAutoDeinterlace(BOOL *on) {
  if (!on) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  *on = BOOL(m_settings.auto_deinterlace.load());
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetSubpictureMarker(BOOL on) {
  CAutoLock lock(&m_filterLock);
  m_settings.subpic_marker = on ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::GetSubpictureOffset(int *lines) {
  if (!lines) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  *lines = int(m_settings.subpic_offset.load());
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetSubpictureOffset(int lines) {
  CAutoLock lock(&m_filterLock);
  m_settings.subpic_offset = lines;
  return S_OK;
}

// Called twice: with a null image it only reports the bytes needed, then it fills a buffer of at
// least that size with the header and the pixels behind it.
STDMETHODIMP CVideoDecoderFilter::GetCurrentImage(DWORD *size, BITMAPINFOHEADER *image, BOOL now) {
  if (!size) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  if (!m_engine) return S_FALSE;
  const DWORD width = StreamWidth(), height = StreamHeight();
  const size_t pixelBytes = CaptureRgb24Bytes(width, height);  // rows padded to four bytes, as a bitmap's
  // For 350 x 240, rows of 1050 bytes are padded to 1052, giving 252480 and, with the 40-byte
  // header, 252520. The sum is 64-bit so that adding the header cannot wrap; a need beyond 32 bits
  // is reported as the largest DWORD.
  const uint64_t need = uint64_t(pixelBytes) + sizeof(BITMAPINFOHEADER);
  if (!image) {
    *size = need > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(need);
    return S_OK;
  }
  // The caller's buffer must hold the bitmap, and the decoded picture must be
  // the size the header gives.
  if (*size < need) return E_INVALIDARG;
  if (Sequence.horizontal_size != width || Sequence.vertical_size != height) return S_FALSE;
  *image = BITMAPINFOHEADER{};
  image->biSize = sizeof(BITMAPINFOHEADER);
  image->biWidth = LONG(width);
  image->biHeight = LONG(height);
  image->biPlanes = 1;
  image->biBitCount = 24;
  image->biCompression = BI_RGB;
  image->biSizeImage = GetBitmapSize(image);
  BYTE *pixels = reinterpret_cast<BYTE *>(image) + sizeof(BITMAPINFOHEADER);
  // Paused or stopped (nothing is decoding) or asked to: at once.
  if (m_State != State_Running || now) return m_engine->CaptureRgb24(pixels, pixelBytes) ? S_OK : S_FALSE;
  {
    std::lock_guard<std::mutex> hold(m_stepCapture.capture_mutex);
    m_stepCapture.capture_bits = pixels;
    m_stepCapture.capture_bytes = pixelBytes;
    // Reset before the request is raised: a signal left by an earlier capture would end the wait
    // at once, and a reset afterwards could erase the answer.
    ResetEvent(m_stepCapture.capture_event);
    m_stepCapture.capture_requested = 1;
  }
  WaitForSingleObject(m_stepCapture.capture_event, kCaptureWaitMs);
  // The request must not outlive the caller's buffer.
  std::lock_guard<std::mutex> hold(m_stepCapture.capture_mutex);
  // The flag, not the result of the wait, tells whether the picture was taken, so one finished
  // just after the timeout still counts.
  if (m_stepCapture.capture_requested) {
    m_stepCapture.capture_requested = 0;
    m_stepCapture.capture_bits = nullptr;
    return S_FALSE;
  }
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetOutputQuality(DWORD level) {
  CAutoLock lock(&m_filterLock);
  // Levels run from 0 to 7. The signed cast makes 0xFFFFFFFF a -1 and hence 0, while 9 becomes 7.
  LONG value = LONG(level);
  if (value < 0) value = 0;
  if (value > 7) value = 7;
  // Only a real change raises size_changed, which makes RedisplayFrame hand the level to the
  // engine.
  if (DWORD(value) != m_settings.output_quality) {
    m_settings.output_quality = DWORD(value);
    size_changed = 1;
  }
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetLumaOffset(signed char offset) {
  CAutoLock lock(&m_filterLock);
  // Kept as the byte's bit pattern: -16 is stored as 240.
  m_settings.luma_offset = BYTE(offset);
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetCbOffset(BYTE offset) {
  CAutoLock lock(&m_filterLock);
  m_settings.cb_offset = offset;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetCrOffset(BYTE offset) {
  CAutoLock lock(&m_filterLock);
  m_settings.cr_offset = offset;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::GetMode(DWORD *mode) {
  if (!mode) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  // The pin holds the current mode byte, so it is fetched before the word is built. The
  // sub-picture byte goes to bits 8-15 and the output mode to bits 16-23: flip and step with
  // sub-picture byte 1, output mode 5 and format index 0 give 0x00050160.
  if (m_subpicIn) m_settings.subpic_mode_byte = m_subpicIn->m_modeByte.load();
  DWORD m = m_request.output_format_index & 0x0F;
  if (m_settings.second_field) m |= 0x80;
  if (m_settings.flip) m |= 0x40;
  if (m_stepCapture.step_mode) m |= 0x20;
  if (m_output.square_pixels) m |= 0x02;
  m |= (m_settings.subpic_mode_byte & 0xFF) << 8;
  m |= (m_settings.output_mode_in_force & 0xFF) << 16;
  *mode = m;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetMode(DWORD flags) {
  CAutoLock lock(&m_filterLock);
  m_stepCapture.step_mode = flags & OVVIDEO_MODE_STEP;
  if (flags & OVVIDEO_MODE_SET_SUBPICTURE) m_settings.subpic_mode_byte = (flags >> 8) & 0xFF;
  const DWORD current = m_settings.output_mode_in_force;
  // Without the set-output flag, the mode in force is requested again.
  const DWORD mode = (flags & OVVIDEO_MODE_SET_OUTPUT) ? (flags >> 16) & 0xFF : current;
  auto enlarged = [](DWORD m) { return m == OVVIDEO_OUTPUT_TWO_IMAGES || m == OVVIDEO_OUTPUT_TWO_FIELDS; };
  if (!Mpeg2() && mode != current && (enlarged(mode) || enlarged(current))) m_output.format_may_change = 1;
  m_settings.requested_output_mode = mode;
  // GetMode copies the pin's byte back over the setting, so a new value must reach the pin too.
  if (m_subpicIn) m_subpicIn->m_modeByte = m_settings.subpic_mode_byte.load();
  // Some output modes imply square pixels even without the flag. The mask 0xE3 ignores bits 2 to
  // 4, so 0x85 matches 0x81 and 0xC6 matches 0xC2.
  m_settings.requested_square_pixels =
      (flags & OVVIDEO_MODE_SQUARE_PIXELS) || (mode & 0xE3) == 0x81 || (mode & 0xE3) == 0xC2;
  // A batch may be blocked on the step event; leaving step mode must wake it, or decoding would
  // stay stopped.
  if (!m_stepCapture.step_mode)
    if (HANDLE step = m_stepCapture.step_event.load()) SetEvent(step);
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::EnableSubpicture(BOOL on) {
  CAutoLock lock(&m_filterLock);
  // Receive drops packs as soon as this is zero; a sub-picture already showing needs the separate
  // clear request.
  m_settings.enable_subpicture = on ? 1 : 0;
  if (!on) m_settings.clear_compositing = true;  // at the next decode step
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::GetAspectRatio(int *x, int *y) {
  if (!x || !y) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  // 720 by 480 square pixels have the shape 3:2, so that is reported in place of the stream's 4:3.
  if (m_output.square_pixels && StreamWidth() == 720 && StreamHeight() == 480 && stream_aspect_x == 4 &&
      stream_aspect_y == 3) {
    *x = 3;
    *y = 2;
  } else {
    *x = int(m_output.applied_aspect_x);
    *y = int(m_output.applied_aspect_y);
  }
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetAspectRatio(int x, int y) {
  CAutoLock lock(&m_filterLock);
  stream_aspect_x = DWORD(x);
  stream_aspect_y = DWORD(y);
  // GetAspectRatio goes on reporting the applied ratio until the change has been carried out.
  m_output.aspect_change_pending = 1;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::GetFramesDecoded(DWORD *mask) {
  if (!mask) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  *mask = m_rate.forced_frames;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetFramesDecoded(DWORD mask) {
  CAutoLock lock(&m_filterLock);
  m_rate.forced_frames = mask;
  m_rate.ignore_quality = mask != 0;
  // A zero mask ends the forcing: all three low bits are set again and ignore_quality is cleared.
  // GetFramesDecoded then returns 0, not 7.
  m_rate.frames_mask = mask ? mask : 7;
  m_rate.decode_mode = m_rate.frames_mask | m_rate.quality_bits;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::GetDeinterlaceMode(DWORD *mode) {
  if (!mode) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  *mode = m_settings.deinterlace_mode;
  return S_OK;
}

STDMETHODIMP CVideoDecoderFilter::SetDeinterlaceMode(DWORD mode) {
  CAutoLock lock(&m_filterLock);
  // Stored unchecked; the engine gets it at the next ApplySettings, though GetDeinterlaceMode
  // returns it at once.
  m_settings.deinterlace_mode = mode;
  return S_OK;
}
