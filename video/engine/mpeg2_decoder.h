// The MPEG-1/2 video decoding engine.
//
// Each Decode call takes the data its owner has buffered (the owner sets
// VideoBits' cursor and end pointer first), finds start codes, reads the
// headers and extensions, decodes at most one picture, and converts the
// picture due for display into an output buffer it asks the owner for. The
// status tells the owner what happened; the owner then drops the data up to
// the cursor (statuses 0, 2, 8, 16 and 64) or keeps it (32).
//
// Most of the state is process-wide (stream_state.h, VideoBits), so one
// decoder works in a process at a time.
#pragma once

#include <atomic>

#include <windows.h>

#include <mutex>

// Decode statuses.
enum : int {
  DECODE_PICTURE = 0,        // a picture was handled (decoded or skipped); see no_output
  DECODE_NEED_DATA = 2,      // the data ends before the next start code
  DECODE_FAULT = 8,          // decoding faulted (the cursor moved on), or no output buffer
  DECODE_SEQUENCE_END = 16,  // a sequence end code with no picture before it in this call
  DECODE_INCOMPLETE = 32,    // whole-picture check: the picture's end is not buffered yet
  DECODE_PROGRAM_END = 64,   // an end-of-program code, stepped over
  DECODE_UNSUPPORTED = 128,  // a picture of a chroma format other than 4:2:0, stepped over
};

// Thrown by the decoding and conversion code on data it cannot decode
// safely; Decode resynchronises and reports DECODE_FAULT.
struct DecodeFault {};
[[noreturn]] void RaiseDecodeFault();

// One decode call's request, owned by the caller.
struct DecodeRequest {
  DWORD picture_coding_type = 0;        // engine: of the last picture header (1 I, 2 P, 3 B, 4 D)
  const BYTE *picture_start = nullptr;  // engine: the picture start code just found
  DWORD no_output = 1;                  // engine: 1 when the call converted no picture
  DWORD temporal_reference = 0;         // engine: of the last picture header
  DWORD output_format_index = 0;        // 0 YV12, 1 YUY2, 3 RGB 24, 5 RGB 32, 7 RGB 565, 9 RGB 555
  LONG output_stride = 0;               // bytes per output row
  LONG output_width = 0;                // pixels per output row
  LONG output_height = 0;               // rows; negative for a top-down bitmap
  DWORD output_size = 0;                // bytes the converter may write at the output buffer
  DWORD decode_mode = 7;                // low 16 bits: which picture types are decoded
  LONG letterbox_shift = 8;             // two-image layouts
  LONG extra_lines = 20;
  DWORD output_mode = 0;        // conversion variant: 0, 0x82, 0xC2, 0xA0, 0xA1
  DWORD kept_picture_type = 0;  // engine: coding type of the frame a field pair belongs to
  // Pictures are numbered from 1 in coding order, both fields of a frame
  // with one number, so that the caller can tell which picture it was given
  // (its own time stamp goes with its number).
  DWORD decoded_picture = 0;  // engine: the picture whose headers this call took, 0 none
  DWORD shown_picture = 0;    // engine: the picture converted into the output buffer, 0 none
  // Damage met by the call: slices of the picture taken that were abandoned
  // on data that does not decode; a picture due for display that was not
  // shown because a picture it is predicted from was lost; slices met
  // without their picture header, whose picture is lost. The last two are
  // not counted before a picture has been shown since the stream started
  // or was reset, where a stream cut anywhere begins that way.
  DWORD damaged_slices = 0;     // engine
  DWORD missing_reference = 0;  // engine: 1 or 0
  DWORD lost_picture = 0;       // engine: 1 or 0
};

// How the engine turns a decoded picture into the owner's output: the
// owner's settings, handed over in one piece before the engine converts.
// Conversion() and SetConversion() go together, so that an owner that sets
// some of them keeps the others as the engine has them.
struct ConversionSettings {
  DWORD flip = 0;              // the output picture upside down
  DWORD auto_deinterlace = 1;  // blend the lines of interlaced pictures, else by deinterlace_mode
  BYTE luma_offset = 0, cb_offset = 0, cr_offset = 0;  // added to the samples (luma as signed)
  DWORD output_quality = 0;                            // row-skipping level, 0..7
  DWORD deinterlace_mode = 0;                          // 0 weave, 1 bob
};

// What the engine needs from whoever drives it (the video filter).
class CVideoEngineOwner {
 public:
  CVideoEngineOwner() = default;
  CVideoEngineOwner(const CVideoEngineOwner &o) { *this = o; }
  CVideoEngineOwner &operator=(const CVideoEngineOwner &o) {
    mpeg2_mode = o.mpeg2_mode.load();
    coded_width = o.coded_width.load();
    coded_height = o.coded_height.load();
    stream_aspect_x = o.stream_aspect_x.load();
    stream_aspect_y = o.stream_aspect_y.load();
    size_changed = o.size_changed.load();
    discontinuity = o.discontinuity;
    return *this;
  }
  virtual ~CVideoEngineOwner() = default;
  // The data pointer of the next output sample, or null when there is none.
  virtual BYTE *GetOutputBuffer() = 0;

  // Written by the engine (on the thread that decodes) and read, or set,
  // by the owner's other threads as well.
  std::atomic<DWORD> mpeg2_mode{0};   // set to 1 by a sequence extension
  std::atomic<DWORD> coded_width{0};  // sizes of the last sequence extension
  std::atomic<DWORD> coded_height{0};
  std::atomic<DWORD> stream_aspect_x{4};  // 4:3 or 16:9 from aspect_ratio_information 2 or 3
  std::atomic<DWORD> stream_aspect_y{3};
  std::atomic<DWORD> size_changed{0};  // set when the sizes differ from those told before
  // Read by the engine: when set at the start of a Decode call, the decoder
  // resynchronises first.
  DWORD discontinuity = 0;
};

class CMpeg2Decoder;

// Converts a decoded frame store into the owner's output buffer.
class IFrameConverter {
 public:
  virtual ~IFrameConverter() = default;
  virtual void ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3], BYTE *output) = 0;
};

class CMpeg2Decoder {
 public:
  // result is S_OK, or E_OUTOFMEMORY when the frame stores cannot be had.
  CMpeg2Decoder(CVideoEngineOwner *owner, HRESULT *result);
  ~CMpeg2Decoder();
  CMpeg2Decoder(const CMpeg2Decoder &) = delete;
  CMpeg2Decoder &operator=(const CMpeg2Decoder &) = delete;

  void Reset();
  // Returns once a running Decode call has finished.
  int WaitIdle();
  // One decode step; a DECODE_* status.
  int Decode(DecodeRequest *request);
  // Moves the cursor to the next picture, sequence header, GOP or sequence
  // end start code: 0 found, 2 not found (the cursor unchanged).
  int Resync();
  // Converts the newest reference picture for display: 0, or 8 when there is
  // no output buffer or the conversion faults.
  int OutputFrame(DecodeRequest *request);
  // Writes the reference picture displayed last as a bottom-up 24-bit
  // bitmap's pixels (frame_capture.h): nonzero, or 0 when there is no
  // picture or bytes cannot hold it.
  int CaptureRgb24(BYTE *bits, size_t bytes);

  void SetConverter(IFrameConverter *converter) { converter_ = converter; }
  // The settings the conversion of this call and the next ones uses.
  const ConversionSettings &Conversion() const { return conversion_; }
  void SetConversion(const ConversionSettings &settings) { conversion_ = settings; }
  // Decode a picture only once the start code after it is buffered (Reset clears it).
  void SetWholePictureCheck(bool on) { wholePictureCheck_ = on ? 1 : 0; }
  // The request of the call in progress (also of the last call), and the owner.
  const DecodeRequest *Request() const { return request_; }
  void SetRequest(DecodeRequest *request) { request_ = request; }
  CVideoEngineOwner *Owner() const { return owner_; }

  // ---- Picture decoding and frame stores (picture decoding's own files) ----
  // The driver calls these (mpeg_picture.cpp holds them). DecodePicture runs with request_
  // set, the cursor after the picture's headers, the headers checked
  // (PictureDecodable in mpeg2_decoder.cpp); it clears request_->no_output
  // for a picture decoded for display, keeps FrameNewest/FrameOlder/FrameB
  // pointing at the stores of their roles, and leaves the cursor at the
  // first start code after the picture's slices. The display step and
  // ConvertNewestReference hand a store to ConvertOutput. Code that meets
  // data it cannot decode safely calls RaiseDecodeFault.
  //
  // Frame sizing: 1, or 0 when enlarged frame stores cannot be had (the
  // driver then refuses pictures until a sequence header sizes them).
  int SizeFrames();
  // Decodes the picture whose headers were just read: the slice loop's
  // status, or Resync's for a skipped B picture.
  int DecodePicture(DWORD *pictures_since_reset, DWORD *frames_since_sequence);
  // Converts the picture due for display after the one just decoded.
  void DisplayPicture(DWORD pictures_since_reset, DWORD frames_since_sequence);
  // Converts the newest reference store (OutputFrame).
  void ConvertNewestReference();
  // Whether the picture the display step would convert now was decoded from
  // references that were decoded themselves (after a reset, a start in an
  // open GOP or a broken link they were not).
  bool DisplayedPictureWhole() const;
  // After a reset no store holds a picture that later pictures may use.
  void ForgetPictures();
  // Allocates the nine planes: 1, or 0 on failure.
  int AllocateFrames(size_t luma_bytes, size_t chroma_bytes);
  // Bytes each plane of a component (0 Y, 1 Cb, 2 Cr) holds from its role pointer.
  size_t PlaneBytes(int component) const;
  void FreeFrames();

  // Converts a frame store into the output buffer of this call.
  void ConvertOutput(BYTE *const planes[3]);

 private:
  std::mutex lock_;
  CVideoEngineOwner *owner_;
  DecodeRequest *request_ = nullptr;
  ConversionSettings conversion_;
  BYTE *frameMemory_ = nullptr;  // the three frame stores, each Y, Cb, Cr, in one block
  size_t frameMemoryBytes_ = 0;
  DWORD wholePictureCheck_ = 0;  // decode a picture only once the next start code is buffered
  DWORD framesSinceSequence_ = 0;
  DWORD picturesSinceReset_ = 0;
  DWORD sizesSet_ = 0;
  BYTE *output_ = nullptr;  // the output buffer of the current call

  // One decode step (under the decoder lock), in its parts: the request
  // made ready, then one part per start code met until one ends the search,
  // then, after a decoded picture, the display.
  int DecodeStep(DecodeRequest *request);
  void StartStep(DecodeRequest *request);
  bool OnPicture(DecodeRequest *request, int *status);
  bool OnSequenceHeader(DecodeRequest *request, int *status);
  bool OnGroup(DecodeRequest *request);
  int OnOtherCode(int code, DecodeRequest *request);
  int FinishPicture(DecodeRequest *request, int status);
  int OutputFrameLocked(DecodeRequest *request);
  int EndOfSequence(DecodeRequest *request);
  bool DisplayDue(const DecodeRequest *request) const;

  // Header readers (headers.cpp). The cursor stands after the start code.
  void ReadSequenceHeader();
  void ReadSequenceExtension();
  void ReadQuantMatrixExtension();
  void ReadPictureCodingExtension(DecodeRequest *request);
  void ReadSequenceScalableExtension();
  void ReadPictureSpatialScalableExtension();
  void ReadPictureDisplayExtension();
  void ReadPictureHeader(DecodeRequest *request);
  void ReadGopHeader();
  void ReadUserData(const BYTE *start_code);
  void ReadExtensionsAndUserData(DecodeRequest *request);
  void BeginSequence();

  IFrameConverter *converter_ = nullptr;
  DWORD lastWidth_ = 0, lastHeight_ = 0;  // sizes last told to the owner
  DWORD framesValid_ = 0;                 // the last frame sizing succeeded
  DWORD firstFieldParity_ = 0;            // structure of an unpaired first field, else 0
  DWORD pendingParity_ = 0;               // the same after the picture being read
  DWORD referencePending_ = 0;            // the newest reference has not been output at a sequence end
  DWORD skipFlushedReference_ = 0;        // the next reference would show a picture already flushed
  DWORD pictureNumber_ = 0;               // of the last picture taken (DecodeRequest::decoded_picture)
  DWORD shownSinceReset_ = 0;             // a picture has been displayed since the last reset
  DWORD passingLostPicture_ = 0;          // the slices met now belong to a picture lost with its header
  // The last GOP header: whether its B pictures before the second reference
  // use only backward prediction (closed) or cannot be decoded (broken link),
  // and the references decoded since it.
  DWORD closedGop_ = 0, brokenLink_ = 0, gopReferences_ = 0;
};
