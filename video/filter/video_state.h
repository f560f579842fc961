// The video filter's state, in parts: each part says which lock guards it
// and who writes it. The filter owns the parts (CVideoDecoderFilter's
// private members, declared beside their locks) and hands them to its pins,
// the sub-picture decoder and tests through accessors.
//
// Locks, in the order they are taken: the filter lock (state changes,
// flushing, media-type enumeration, the control interface), the receive
// lock (the streaming calls of "Video In"), the decode lock (what a decode
// step, a repaint and a sub-picture shown at once share: the engine, the
// request, the held sample, the pictures' times), and the sub-picture
// state's own lock (SubpictureLock) last of all; the sub-picture lock
// ("SubPicture In"'s streaming calls) goes before the decode lock. The
// streaming calls of "Video In" hold the decode lock as long as the receive
// lock, except while a batch waits for the step event. Nothing takes the
// filter lock while holding any of the others.
#pragma once

#include <streams.h>

#include <atomic>
#include <mutex>

#include <ddraw.h>

#include "stream_state.h"

// The settings snapshot: what the control interface, the property page and
// the registry ask for. The control interface writes it under the filter
// lock (the constructor the registry's values); ApplySettings, on the
// decoding side under the decode lock, takes it into the engine, the
// request and the sub-picture state, and publishes what is in force. The
// decoding side does not hold the filter lock, so the fields it reads are
// atomic; grey scale, fixed by the constructor, is plain.
struct ControlSettings {
  std::atomic<DWORD> requested_output_mode{0};
  std::atomic<DWORD> requested_square_pixels{0};
  std::atomic<DWORD> subpic_mode_byte{0};
  std::atomic<DWORD> flip{0}, auto_deinterlace{1};
  std::atomic<DWORD> subpic_marker{0};
  std::atomic<LONG> subpic_offset{0};
  std::atomic<BYTE> luma_offset{0}, cb_offset{0}, cr_offset{0};
  std::atomic<DWORD> output_quality{0};
  std::atomic<DWORD> deinterlace_mode{1};
  std::atomic<DWORD> enable_subpicture{0};  // read by the sub-picture decoder
  DWORD grey_scale = 0;
  // Taken into the request and the sub-picture state by ApplySettings,
  // which alone writes those.
  std::atomic<LONG> extra_lines{20}, letterbox_shift{8};
  std::atomic<bool> clear_compositing{false};
  // What the last ApplySettings found, for the control interface to read.
  std::atomic<DWORD> output_mode_in_force{0}, second_field{0};
};

// The properties of the input stream.
struct StreamInfo {
  DWORD width = 0;
  DWORD height = 0;
  DWORD vbv_size = 0;  // bytes; the decode threshold of single samples
  REFERENCE_TIME frame_time = 0;
};

// The input side: what the input type says the samples hold, the input
// buffer with the decode loop's place in it, and the stream's properties.
// The streaming calls of "Video In" fill and drain it under the receive
// lock and the decode lock; the input type check writes the input's kind
// and the stream's properties at connection, and the start of streaming
// makes the buffer and resets the loop, under the filter lock before any
// streaming call. The frame-rate vote also sets the frame time, which the
// quality messages and the output types read.
struct InputRing {
  size_t Buffered() const { return size_t(write_pos - read_pos); }

  DWORD pack_input = 0;           // input samples are DVD packs
  BYTE *scan_position = nullptr;  // where the next start-code scan of a batch begins
  DWORD picture_starts = 0;       // single samples: a start was buffered; batches: starts counted
  DWORD drain = 0;                // the next decode step shows the last reference picture
  StreamInfo stream;
  // The input buffer: [read_pos, write_pos) unread, inside [base, base + capacity).
  const BYTE *payload = nullptr;  // the part of the sample's payload still to append
  size_t payload_left = 0;
  size_t capacity = 0;
  BYTE *base = nullptr;
  BYTE *read_pos = nullptr;
  BYTE *write_pos = nullptr;
  DWORD raw_payload = 0;   // samples hold the bare video stream
  DWORD pes_input = 0;     // samples are MPEG-1 PES packets
  ULONGLONG appended = 0;  // payload bytes ever appended: the offsets of the time stamps
  // The last decode step found its picture's end not buffered; the bytes
  // appended up to end_searched hold none.
  bool awaiting_picture_end = false;
  ULONGLONG end_searched = 0;
  DWORD sequence_ended = 0;  // the last decode step passed a sequence end code
};

// A time stamp of the queue: the start time of a sync-point sample and
// where its payload lies among the bytes appended to the input buffer: the
// stamp belongs to the first picture whose start code begins there.
struct TimestampNode {
  REFERENCE_TIME start;
  ULONGLONG offset = 0, end = 0;
};

// The time of a picture taken by the engine, by its number.
struct PictureTime {
  DWORD number = 0;
  bool stamped = false;
  REFERENCE_TIME start = 0;
  DWORD fields = 2;  // how long it is shown, in fields of the frame time
};

// The pictures' times: the stamps of the input samples, queued as their
// payloads are appended and taken by the pictures that start in them, and
// the times of the pictures taken and shown. The decoding side keeps them
// under the decode lock (the streaming calls of "Video In" hold it with the
// receive lock), and so does the sub-picture decoder, which reads where
// the last picture shown ended. Stop empties the queue under the filter and
// receive locks; the start of streaming resets the times under the filter
// lock, before any streaming call.
struct TimeStamps {
  static constexpr DWORD kPictureTimes = 32;  // more pictures than a reference waits for its display

  DWORD previous_skipped = 0;         // the last decode step converted no picture
  REFERENCE_TIME picture_time = 0;    // the stamp of the last picture taken that had one
  REFERENCE_TIME last_stop_time = 0;  // where the last picture shown ended
  CGenericList<TimestampNode> queue{"time stamps", 30};
  REFERENCE_TIME last_start_time = 0;
  REFERENCE_TIME remaining_span = 0x7FFFFFFFFFFFFFFFll;
  TimestampNode *open_stamp = nullptr;  // the stamp of the sample being appended
  PictureTime picture_times[kPictureTimes];
  DWORD last_picture_number = 0;
  DWORD after_break = 1;  // the next picture delivered is the first after a reset of the stream state
};

// Frame-rate votes and quality: the decoding side (under the receive and
// decode locks) counts the I-pictures' spacing into votes for the stream's
// real rate and keeps the decode mode; the output pin's quality messages
// (AlterQuality, on the thread that sends them, under no lock of the
// filter) and the control interface (under the filter lock) change the
// decode mode and its masks, which are atomic for that. The quality level
// is the quality messages' own (the start of streaming resets it); quality
// bits come from the registry when the filter is made.
struct RateControl {
  DWORD votes[3] = {0, 0, 0};  // frame-rate votes for indices 2, 3 and 4
  DWORD frame_rate_index = 0;  // 0 until known, else 2 (24), 3 (25) or 4 (29.97 fps)
  REFERENCE_TIME last_i_interval = 0, interval_sum = 0;
  LONGLONG field_sum = 0;  // fields shown over the measured I-picture intervals
  DWORD pictures_since_i = 0, fields_since_i = 0;
  DWORD quality_level = 3;         // lateness limit in frame times
  REFERENCE_TIME last_i_time = 0;  // the stamp of the last I-picture, when have_last_i
  bool have_last_i = false;
  std::atomic<DWORD> forced_frames{0};  // 0 automatic, else 1, 3 or 7
  std::atomic<DWORD> decode_mode{7};    // picture-type mask in the low 16 bits, quality bits above
  std::atomic<DWORD> frames_mask{7};
  DWORD quality_bits = 0;
  std::atomic<DWORD> ignore_quality{0};
};

// Single-picture stepping and frame capture: the control interface sets
// step mode and asks for a capture under the filter lock, the decoding side
// waits for the step event and answers the capture. The capture request is
// guarded by the part's own mutex (capture_mutex); the decoding side holds
// it while the engine captures, under the engine's decoder lock. The step
// fields are atomic: Stop and flushing end a step wait without the receive
// lock.
struct StepCapture {
  BYTE *capture_bits = nullptr;  // a pending capture request's pixels
  size_t capture_bytes = 0;
  DWORD capture_requested = 0;
  std::mutex capture_mutex;
  std::atomic<DWORD> step_mode{0};
  std::atomic<bool> step_abort{false};  // a stop or flush ends a step wait
  HANDLE capture_event = nullptr;       // set when a capture has been answered
  std::atomic<HANDLE> step_event{nullptr};
};

// The output side: the types "Video Out" offers and takes, the sample being
// filled and the format changes at delivery. The output pin's connection,
// the display probe and the state changes write it under the filter lock;
// delivery (the decode step, a repaint) under the decode lock. The fields
// the control interface reads while pictures are delivered are atomic.
struct OutputState {
  std::atomic<DWORD> format_may_change{0};  // check the output format at each delivered picture
  std::atomic<DWORD> square_pixels{0};      // applied
  DWORD fourcc_overlay = 0;                 // the display offers FOURCC overlays
  DDCAPS dd_caps;
  DWORD stride_align = 0;
  std::atomic<DWORD> applied_aspect_y{3}, applied_aspect_x{4};
  std::atomic<DWORD> aspect_change_pending{0};
  IMediaSample *held_sample = nullptr;  // the "Video Out" sample being filled
  // Caption bytes of decode steps that delivered no picture: they go out
  // with the next picture delivered.
  BYTE held_captions[CAPTION_SAMPLE_SIZE] = {};
  DWORD held_caption_bytes = 0;
  DWORD conversion_pair[2] = {11, 12};
  DWORD end_of_stream_sent = 0;  // "Video In" was not connected at a pause: end of stream went out
  DWORD output_stride = 0;       // also in the request
  DWORD target_offset = 0;       // byte offset of the target rectangle in the output buffer
  DWORD output_picture_width = 0, output_picture_height = 0;  // the picture size the output type was made for
  bool output_type_changed = false;                           // the next sample carries "Video Out"'s new type
  bool repainting = false;                                    // the picture converted is the current one shown again
};
