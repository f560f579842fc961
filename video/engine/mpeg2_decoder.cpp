// The decode driver: start codes, headers, one picture per call, display.
#include "mpeg2_decoder.h"

#include "start_codes.h"
#include "stream_state.h"
#include "subpicture_state.h"

void RaiseDecodeFault() { throw DecodeFault(); }

namespace {

// Whether the headers just read describe a picture this engine can decode:
// a sequence with a size and a known chroma format, a known coding type and
// structure, and the f_codes the coding type uses.
bool PictureDecodable(DWORD frames_valid) {
  if (!frames_valid || Sequence.horizontal_size == 0 || Sequence.vertical_size == 0) return false;
  if (Sequence.chroma_format == 0) return false;
  const DWORD type = Picture.picture_coding_type;
  if (type < PICTURE_TYPE_I || type > (Sequence.mpeg2 ? PICTURE_TYPE_B : PICTURE_TYPE_D)) return false;
  if (Picture.picture_structure == 0) return false;
  const bool forward = type == PICTURE_TYPE_P || type == PICTURE_TYPE_B;
  const bool backward = type == PICTURE_TYPE_B;
  if (Sequence.mpeg2) {
    for (int s = 0; s < 2; s++) {
      if (!(s == 0 ? forward : backward)) continue;
      for (int t = 0; t < 2; t++)
        if (Picture.f_code[s][t] == 0) return false;
    }
  } else {
    if (forward && Picture.forward_f_code == 0) return false;
    if (backward && Picture.backward_f_code == 0) return false;
  }
  return true;
}

}  // namespace

CMpeg2Decoder::CMpeg2Decoder(CVideoEngineOwner *owner, HRESULT *result) : m_owner(owner) {
  *result = S_OK;
  ResetStreamRecords();
  Reset();
  m_framesSinceSequence = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(SubpictureLock);
    Subpicture.vertical_shift = 0;
    Subpicture.marker_mode = 0;
  }
  if (!AllocateFrames(720 * 480, 720 * 480)) *result = E_OUTOFMEMORY;
}

CMpeg2Decoder::~CMpeg2Decoder() {
  FreeFrames();
  Sequence.mpeg2 = 0;
  QuantPrimary.mpeg2 = 0;
}

void CMpeg2Decoder::Reset() {
  m_sizesSet = 0;
  m_picturesSinceReset = 0;
  m_wholePictureCheck = 0;
  m_referencePending = 0;
  m_skipFlushedReference = 0;
  m_shownSinceReset = 0;
  m_passingLostPicture = 0;
  ForgetPictures();
  {
    std::lock_guard<std::recursive_mutex> hold(SubpictureLock);
    Subpicture.compositing = 0;
  }
  VideoBits.Align();
}

int CMpeg2Decoder::WaitIdle() {
  std::lock_guard<std::mutex> hold(m_lock);
  return 0;
}

int CMpeg2Decoder::Resync() { return ResyncScan(VideoBits); }

int CMpeg2Decoder::Decode(DecodeRequest *request) {
  std::lock_guard<std::mutex> hold(m_lock);
  try {
    return DecodeStep(request);
  } catch (const DecodeFault &) {
    Resync();
    return DECODE_FAULT;
  }
}

int CMpeg2Decoder::OutputFrame(DecodeRequest *request) {
  std::lock_guard<std::mutex> hold(m_lock);
  request->decoded_picture = 0;
  request->damaged_slices = request->missing_reference = request->lost_picture = 0;
  return OutputFrameLocked(request);
}

int CMpeg2Decoder::OutputFrameLocked(DecodeRequest *request) {
  m_request = request;
  request->no_output = 1;
  request->shown_picture = 0;
  if (Picture.picture_structure != PICTURE_FRAME && m_framesSinceSequence == 0) return DECODE_PICTURE;
  // The stores hold nothing of a sequence that is not decoded.
  if (Sequence.chroma_format != CHROMA_420) return DECODE_PICTURE;
  BYTE *buffer = m_owner ? m_owner->GetOutputBuffer() : nullptr;
  if (!buffer) return DECODE_FAULT;
  m_output = buffer;
  try {
    ConvertNewestReference();
  } catch (const DecodeFault &) {
    return DECODE_FAULT;
  }
  request->no_output = 0;
  return DECODE_PICTURE;
}

void CMpeg2Decoder::ConvertOutput(BYTE *const planes[3]) {
  if (m_converter) m_converter->ConvertOutput(this, planes, m_output);
}

// A sequence end outputs the newest reference, which nothing else would show
// (the next reference picture shows it no more). Returns DECODE_PICTURE when
// it was converted, else DECODE_FAULT (no buffer) or DECODE_SEQUENCE_END.
int CMpeg2Decoder::EndOfSequence(DecodeRequest *request) {
  m_referencePending = 0;
  m_skipFlushedReference = 1;
  const int status = OutputFrameLocked(request);
  if (status == DECODE_PICTURE && request->no_output) return DECODE_SEQUENCE_END;
  return status;
}

// Whether the display step of the picture just decoded has a picture due:
// it converts it when that picture is whole (DisplayedPictureWhole).
bool CMpeg2Decoder::DisplayDue(const DecodeRequest *request) const {
  if (request->no_output) return false;
  const bool field = Picture.picture_structure != PICTURE_FRAME;
  if (field && !SecondField) return false;  // first field: the frame is not whole yet
  // The first frame after a reset, a frame picture or a field pair, shows
  // nothing (the counter already counts a pair's first field).
  return m_picturesSinceReset > (SecondField ? 1u : 0u);
}

// Step 1 of a decode step: the request starts clear, the caption bytes of
// the last call are gone, and a discontinuity resynchronises first.
void CMpeg2Decoder::StartStep(DecodeRequest *request) {
  CaptionBytes = 0;
  Quant = &QuantPrimary;
  m_request = request;
  request->no_output = 1;
  request->decoded_picture = request->shown_picture = 0;
  request->damaged_slices = request->missing_reference = request->lost_picture = 0;
  if (m_owner && m_owner->discontinuity) Resync();
}

int CMpeg2Decoder::DecodeStep(DecodeRequest *request) {
  StartStep(request);
  int status = DECODE_NEED_DATA;
  bool decoded = false;  // a picture went through the picture step
  for (bool more = true; more;) {
    more = false;
    const int code = NextStartCode();
    switch (code) {
      case PICTURE_START_CODE:
        decoded = OnPicture(request, &status);
        break;
      case SEQUENCE_HEADER_CODE:
        more = OnSequenceHeader(request, &status);
        break;
      case GROUP_START_CODE:
        more = OnGroup(request);
        break;
      case SEQUENCE_END_CODE:
        StepOverStartCode();
        status = m_referencePending ? EndOfSequence(request) : DECODE_SEQUENCE_END;
        break;
      case PROGRAM_END_CODE:
        StepOverStartCode();
        status = DECODE_PROGRAM_END;
        break;
      case NO_START_CODE:
        status = DECODE_NEED_DATA;
        break;
      default:
        status = OnOtherCode(code, request);
        break;
    }
  }
  return decoded ? FinishPicture(request, status) : status;
}

// A picture start code: its headers are read and the picture decoded when
// it can be (true; *status is the picture step's). A header group not yet
// buffered leaves *status as it is, the cursor on the start code.
bool CMpeg2Decoder::OnPicture(DecodeRequest *request, int *status) {
  request->picture_start = VideoBits.ptr;
  if (!HeaderGroupBuffered()) return false;  // status 2, the cursor on the picture
  StepOverStartCode();
  ReadPictureHeader(request);
  ReadExtensionsAndUserData(request);
  if (!m_sizesSet && Sequence.horizontal_size && Sequence.vertical_size) {
    m_framesValid = SizeFrames();
    m_sizesSet = 1;
  }
  if (!PictureDecodable(m_framesValid)) {
    // No sequence to decode it in, or values it cannot be decoded with.
    if (m_shownSinceReset) request->lost_picture = 1;
    m_passingLostPicture = 1;  // its slices are passed over, in this call or later ones
    request->no_output = 1;
    *status = Resync();
    return false;
  }
  if (Sequence.chroma_format != CHROMA_420) {
    // 4:2:2 and 4:4:4 pictures are refused, not decoded: the caller
    // is told so, and the cursor moves on to the next picture.
    request->no_output = 1;
    Resync();
    *status = DECODE_UNSUPPORTED;
    return false;
  }
  m_passingLostPicture = 0;
  if (m_wholePictureCheck) {
    const BitReader saved = VideoBits;
    const int found = Resync();
    VideoBits = saved;
    if (found != 0) {
      *status = DECODE_INCOMPLETE;
      return false;
    }
  }
  m_firstFieldParity = m_pendingParity;
  if (Picture.picture_structure == PICTURE_FRAME || !SecondField) {
    if (++m_pictureNumber == 0) m_pictureNumber = 1;
  }
  request->decoded_picture = m_pictureNumber;
  *status = DecodePicture(&m_picturesSinceReset, &m_framesSinceSequence);
  return true;
}

// A sequence header: read, and the frame stores sized for it; true when the
// search for start codes goes on. A header group not yet buffered leaves
// *status as it is; a sequence of another size first outputs the last
// reference of the one before (*status is that output's).
bool CMpeg2Decoder::OnSequenceHeader(DecodeRequest *request, int *status) {
  if (!HeaderGroupBuffered()) return false;
  // A sequence of another size ends the one before, sequence end
  // code or not: its last reference is output first (this call), in
  // the size it was decoded in, and the header is read by the next.
  const BYTE *h = VideoBits.ptr;
  const bool resized = (static_cast<DWORD>(h[4] << 4 | h[5] >> 4)) != (Sequence.horizontal_size & 0xFFF) ||
                       (static_cast<DWORD>((h[5] & 15) << 8 | h[6])) != (Sequence.vertical_size & 0xFFF);
  if (resized && m_referencePending) {
    *status = EndOfSequence(request);
    return false;
  }
  StepOverStartCode();
  m_framesSinceSequence = 0;
  ReadSequenceHeader();
  ReadExtensionsAndUserData(request);
  m_framesValid = Sequence.horizontal_size && Sequence.vertical_size ? SizeFrames() : 0;
  // Pictures of another size predict nothing in this one.
  if (resized) ForgetPictures();
  return true;
}

// A GOP header: read (its values are not kept); true when the search for
// start codes goes on, false when its header group is not yet buffered.
bool CMpeg2Decoder::OnGroup(DecodeRequest *request) {
  if (!HeaderGroupBuffered()) return false;
  StepOverStartCode();
  ReadGopHeader();
  ReadExtensionsAndUserData(request);
  request->temporal_reference = 0;
  request->picture_coding_type = PICTURE_TYPE_I;
  return true;
}

// Any other start code is stepped over to the next picture, sequence
// header, GOP or sequence end: Resync's status.
int CMpeg2Decoder::OnOtherCode(int code, DecodeRequest *request) {
  // Slices outside a picture, once pictures have been shown: the
  // header of their picture was lost, and the picture with it.
  if (IsSliceStartCode(code) && m_shownSinceReset && !m_passingLostPicture) {
    request->lost_picture = 1;
    m_passingLostPicture = 1;
  }
  request->no_output = 1;
  StepOverStartCode();
  return Resync();
}

// After a decoded picture: the display decision, the conversion of the
// picture due (or of the newest reference at a sequence end straight
// after it) and the counters. Returns the step's status.
int CMpeg2Decoder::FinishPicture(DecodeRequest *request, int status) {
  const DWORD type = Picture.picture_coding_type;
  const bool complete = Picture.picture_structure == PICTURE_FRAME || SecondField;
  bool suppress = false;
  if (type != PICTURE_TYPE_B) {
    m_referencePending = 1;
    if (m_skipFlushedReference && complete) {
      // This reference would show the picture a sequence end already output.
      m_skipFlushedReference = 0;
      suppress = true;
    }
  }
  const bool due = !suppress && DisplayDue(request);
  // A picture predicted from a reference that was never decoded is not
  // shown; past the start of the stream that reference was lost.
  const bool shows = due && DisplayedPictureWhole();
  if (due && !shows && m_shownSinceReset) request->missing_reference = 1;
  if (shows) m_shownSinceReset = 1;
  if (NextStartCode() == SEQUENCE_END_CODE && !shows) {
    // A sequence end straight after a picture that shows nothing now (a
    // still picture, the first frame after a reset): the newest reference is
    // output at once. After a picture that does show, the sequence end is
    // left in place and outputs the newest reference in the next call.
    StepOverStartCode();
    if (EndOfSequence(request) == DECODE_FAULT) status = DECODE_FAULT;
  } else if (shows) {
    BYTE *buffer = m_owner ? m_owner->GetOutputBuffer() : nullptr;
    if (!buffer) {
      status = DECODE_FAULT;
    } else {
      m_output = buffer;
      DisplayPicture(m_picturesSinceReset, m_framesSinceSequence);
    }
  } else {
    // A first field, the first frame after a reset, or a reference whose
    // predecessor was already output: nothing is converted.
    request->no_output = 1;
  }
  if (!SecondField) {
    m_picturesSinceReset++;
    m_framesSinceSequence++;
  }
  return status;
}
