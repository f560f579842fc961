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

CMpeg2Decoder::CMpeg2Decoder(CVideoEngineOwner *owner, HRESULT *result) : owner_(owner) {
  *result = S_OK;
  ResetStreamRecords();
  Reset();
  framesSinceSequence_ = 0;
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
  sizesSet_ = 0;
  picturesSinceReset_ = 0;
  wholePictureCheck_ = 0;
  referencePending_ = 0;
  skipFlushedReference_ = 0;
  shownSinceReset_ = 0;
  passingLostPicture_ = 0;
  ForgetPictures();
  {
    std::lock_guard<std::recursive_mutex> hold(SubpictureLock);
    Subpicture.compositing = 0;
  }
  VideoBits.Align();
}

int CMpeg2Decoder::WaitIdle() {
  std::lock_guard<std::mutex> hold(lock_);
  return 0;
}

int CMpeg2Decoder::Resync() { return ResyncScan(VideoBits); }

int CMpeg2Decoder::Decode(DecodeRequest *request) {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    return DecodeStep(request);
  } catch (const DecodeFault &) {
    Resync();
    return DECODE_FAULT;
  }
}

int CMpeg2Decoder::OutputFrame(DecodeRequest *request) {
  std::lock_guard<std::mutex> hold(lock_);
  request->decoded_picture = 0;
  request->damaged_slices = request->missing_reference = request->lost_picture = 0;
  return OutputFrameLocked(request);
}

int CMpeg2Decoder::OutputFrameLocked(DecodeRequest *request) {
  request_ = request;
  request->no_output = 1;
  request->shown_picture = 0;
  if (Picture.picture_structure != PICTURE_FRAME && framesSinceSequence_ == 0) return DECODE_PICTURE;
  // The stores hold nothing of a sequence that is not decoded.
  if (Sequence.chroma_format != CHROMA_420) return DECODE_PICTURE;
  BYTE *buffer = owner_ ? owner_->GetOutputBuffer() : nullptr;
  if (!buffer) return DECODE_FAULT;
  output_ = buffer;
  try {
    ConvertNewestReference();
  } catch (const DecodeFault &) {
    return DECODE_FAULT;
  }
  request->no_output = 0;
  return DECODE_PICTURE;
}

void CMpeg2Decoder::ConvertOutput(BYTE *const planes[3]) {
  if (converter_) converter_->ConvertOutput(this, planes, output_);
}

// A sequence end outputs the newest reference, which nothing else would show
// (the next reference picture shows it no more). Returns DECODE_PICTURE when
// it was converted, else DECODE_FAULT (no buffer) or DECODE_SEQUENCE_END.
int CMpeg2Decoder::EndOfSequence(DecodeRequest *request) {
  referencePending_ = 0;
  skipFlushedReference_ = 1;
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
  return picturesSinceReset_ > (SecondField ? 1u : 0u);
}

// Step 1 of a decode step: the request starts clear, the caption bytes of
// the last call are gone, and a discontinuity resynchronises first.
void CMpeg2Decoder::StartStep(DecodeRequest *request) {
  CaptionBytes = 0;
  Quant = &QuantPrimary;
  request_ = request;
  request->no_output = 1;
  request->decoded_picture = request->shown_picture = 0;
  request->damaged_slices = request->missing_reference = request->lost_picture = 0;
  if (owner_ && owner_->discontinuity) Resync();
}

int CMpeg2Decoder::DecodeStep(DecodeRequest *request) {
  StartStep(request);
  int status = DECODE_NEED_DATA;
  bool decoded = false;  // a picture went through the picture step
  for (bool more = true; more;) {
    more = false;
    const int code = NextStartCode();
    switch (code) {
      case PICTURE_START_CODE: decoded = OnPicture(request, &status); break;
      case SEQUENCE_HEADER_CODE: more = OnSequenceHeader(request, &status); break;
      case GROUP_START_CODE: more = OnGroup(request); break;
      case SEQUENCE_END_CODE:
        StepOverStartCode();
        status = referencePending_ ? EndOfSequence(request) : DECODE_SEQUENCE_END;
        break;
      case PROGRAM_END_CODE:
        StepOverStartCode();
        status = DECODE_PROGRAM_END;
        break;
      case NO_START_CODE: status = DECODE_NEED_DATA; break;
      default: status = OnOtherCode(code, request); break;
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
  if (!sizesSet_ && Sequence.horizontal_size && Sequence.vertical_size) {
    framesValid_ = SizeFrames();
    sizesSet_ = 1;
  }
  if (!PictureDecodable(framesValid_)) {
    // No sequence to decode it in, or values it cannot be decoded with.
    if (shownSinceReset_) request->lost_picture = 1;
    passingLostPicture_ = 1;  // its slices are passed over, in this call or later ones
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
  passingLostPicture_ = 0;
  if (wholePictureCheck_) {
    const BitReader saved = VideoBits;
    const int found = Resync();
    VideoBits = saved;
    if (found != 0) {
      *status = DECODE_INCOMPLETE;
      return false;
    }
  }
  firstFieldParity_ = pendingParity_;
  if (Picture.picture_structure == PICTURE_FRAME || !SecondField) {
    if (++pictureNumber_ == 0) pictureNumber_ = 1;
  }
  request->decoded_picture = pictureNumber_;
  *status = DecodePicture(&picturesSinceReset_, &framesSinceSequence_);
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
  if (resized && referencePending_) {
    *status = EndOfSequence(request);
    return false;
  }
  StepOverStartCode();
  framesSinceSequence_ = 0;
  ReadSequenceHeader();
  ReadExtensionsAndUserData(request);
  framesValid_ = Sequence.horizontal_size && Sequence.vertical_size ? SizeFrames() : 0;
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
  if (IsSliceStartCode(code) && shownSinceReset_ && !passingLostPicture_) {
    request->lost_picture = 1;
    passingLostPicture_ = 1;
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
    referencePending_ = 1;
    if (skipFlushedReference_ && complete) {
      // This reference would show the picture a sequence end already output.
      skipFlushedReference_ = 0;
      suppress = true;
    }
  }
  const bool due = !suppress && DisplayDue(request);
  // A picture predicted from a reference that was never decoded is not
  // shown; past the start of the stream that reference was lost.
  const bool shows = due && DisplayedPictureWhole();
  if (due && !shows && shownSinceReset_) request->missing_reference = 1;
  if (shows) shownSinceReset_ = 1;
  if (NextStartCode() == SEQUENCE_END_CODE && !shows) {
    // A sequence end straight after a picture that shows nothing now (a
    // still picture, the first frame after a reset): the newest reference is
    // output at once. After a picture that does show, the sequence end is
    // left in place and outputs the newest reference in the next call.
    StepOverStartCode();
    if (EndOfSequence(request) == DECODE_FAULT) status = DECODE_FAULT;
  } else if (shows) {
    BYTE *buffer = owner_ ? owner_->GetOutputBuffer() : nullptr;
    if (!buffer) {
      status = DECODE_FAULT;
    } else {
      output_ = buffer;
      DisplayPicture(picturesSinceReset_, framesSinceSequence_);
    }
  } else {
    // A first field, the first frame after a reset, or a reference whose
    // predecessor was already output: nothing is converted.
    request->no_output = 1;
  }
  if (!SecondField) {
    picturesSinceReset_++;
    framesSinceSequence_++;
  }
  return status;
}
