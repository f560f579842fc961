// The decoder's output converter: the request, the settings and the stream
// state of the decode call in progress turned into one ConvertFrame call.
#include <algorithm>

#include "cpu_features.h"
#include "output_convert.h"
#include "stream_state.h"

// Gathers what ConvertFrame needs from the decode call in progress: ConvertOutput copies the
// request and settings into plain structs, takes stream facts from the shared Sequence and
// Picture, and views the planes through DecoderFrame. A null plane counts as 0 readable bytes, and
// ConvertFrame then writes nothing.
FrameView DecoderFrame(const CMpeg2Decoder &decoder, BYTE *const planes[3]) {
  FrameView f;
  for (int c = 0; c < 3; c++) {
    f.plane[c] = planes[c];
    f.plane_bytes[c] = planes[c] ? decoder.PlaneBytes(c) : 0;
  }
  f.luma_stride = static_cast<int>(Sequence.coded_width);
  f.chroma_stride = static_cast<int>(Sequence.chroma_width);
  f.width = static_cast<int>(std::min<DWORD>(Sequence.horizontal_size, Sequence.coded_width));
  // The visible size is capped by the coded one: 1080 lines coded as 1088 give 1080.
  f.height = static_cast<int>(std::min<DWORD>(Sequence.vertical_size, Sequence.coded_height));
  return f;
}

void COutputConverter::ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3], BYTE *output) {
  const DecodeRequest *request = decoder ? decoder->Request() : nullptr;
  // Other chroma formats leave the output untouched, because the row builder pairs each chroma row
  // with two luma rows.
  if (!request || !output || Sequence.chroma_format != CHROMA_420) return;
  OutputTarget target;
  target.buffer = output;
  target.bytes = request->output_size;
  target.format = request->output_format_index;
  target.stride = request->output_stride;
  target.height = request->output_height;
  target.width = request->output_width;

  const ConversionSettings &settings = decoder->Conversion();
  OutputOptions options;
  options.mode = request->output_mode;
  options.letterbox_shift = request->letterbox_shift;
  options.extra_lines = request->extra_lines;
  const CVideoEngineOwner *owner = decoder->Owner();
  // An owner's mode takes precedence over the stream's own flag.
  options.mpeg1 = owner ? owner->mpeg2_mode == 0 : Sequence.mpeg2 == 0;
  options.flip = settings.flip != 0;
  // Line blending: for interlaced pictures when chosen automatically, else
  // by the deinterlace mode (bob).
  options.blend = settings.auto_deinterlace ? Picture.progressive_frame == 0 : settings.deinterlace_mode != 0;
  // The cast restores the sign: 0xF0 means -16, not 240. The chroma offsets need none, since they
  // add modulo 256.
  options.luma_offset = static_cast<signed char>(settings.luma_offset);
  options.cb_offset = settings.cb_offset;
  options.cr_offset = settings.cr_offset;
  options.quality = std::min<DWORD>(settings.output_quality, 7);

  SubpictureOverlay overlay;
  // Takes the state by pointer because an active highlight also sets its compositing flag.
  const bool subpicture = PrepareSubpicture(&Subpicture, &overlay);
  ConvertFrame(DecoderFrame(*decoder, planes), target, options, subpicture ? &overlay : nullptr,
               SelectOutputVariant(CpuFeatureFlags, CpuHasMmx));
}

IFrameConverter &StandardFrameConverter() {
  static COutputConverter converter;
  return converter;
}
