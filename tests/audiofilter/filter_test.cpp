// The audio decoder filter in process: registry settings, media types, the
// two receive roads with the input buffer, time stamps, resets, mute,
// dual mono, pass-through, the events and the property page; and the
// library's registration.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ac3_decoder.h"
#include "ac3_edit.h"
#include "ac3_writer.h"
#include "audio_bitreader.h"
#include "audio_page.h"
#include "harness.h"
#include "kit.h"
#include "mpeg_audio_decoder.h"
#include "mpeg_audio_writer.h"

using namespace audiotest;
using testkit::TempRegistry;

namespace {

// AC-3 frames of the test writer whose content changes from frame to frame
// (2560 bytes each, or 768 with frame size code 20).
Bytes Ac3Stream(int frames, int acmod = 2, int frmsizecod = 36) {
  Bytes es;
  for (int i = 0; i < frames; ++i) {
    // Level and exponent both move with the index, so neighbouring frames decode differently and a
    // lost, doubled or swapped frame shows in the output.
    Ac3FrameSpec spec;
    spec.acmod = acmod;
    spec.frmsizecod = frmsizecod;
    spec.level = 0x0800 + (i * 0x0340) % 0x2400;
    spec.exponent = 6 + i % 4;
    Bytes f = WriteAc3Frame(spec);
    es.insert(es.end(), f.begin(), f.end());
  }
  return es;
}

// The engine on its own over a whole elementary stream, as the reference for
// what the filter's buffering must not change.
Bytes EngineDecode(const Bytes &es, bool passThrough = false, WORD dualMono = 2, size_t firstFrame = 0) {
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamAc3;
  CAc3Decoder dec(&owner, nullptr);
  dec.Reset();
  // Surround on and dual mono choice 2 are what the filter starts with when the registry has no
  // values. The expected output has to be decoded with the same settings.
  dec.SetSurround(1);
  dec.SetPassThrough(passThrough);
  dec.SetDualMonoChannel(dualMono);
  Bytes out, block(kAc3OutputBytes);
  std::vector<size_t> starts = Ac3Frames(es);
  // Frames before firstFrame are not decoded at all, so the first one taken starts from a cleared
  // history, as it does in the filter after a flush.
  for (size_t i = firstFrame; i < starts.size(); ++i) {
    // The engine takes its input from the one shared bit reader, which has to be placed on the
    // sync word before each call. The end is that of the whole stream, not of the frame.
    AudioBitReaderSet(es.data() + starts[i], es.data() + es.size());
    AudioOutputBlock b;
    b.output = block.data();
    dec.DecodeFrame(&b, 0);
    // The whole block is appended whatever the call did, so output frame i always sits at i *
    // kAc3OutputBytes.
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Private stream 1, substream 0x80; chunk is the number of stream bytes each pack carries, without
// regard to frame boundaries.
std::vector<Bytes> Ac3Packs(const Bytes &es, size_t chunk) { return Packetize(es, 0xBD, 0x80, chunk); }

// True when every frame of a decode carries sound: no frame was refused
// (a refused frame leaves 6144 zero bytes).
bool EveryFrameSounds(const Bytes &pcm) {
  // Empty output or a partial block fails as well. Otherwise two equally broken decodes could
  // compare equal in the tests that rely on this check.
  if (pcm.empty() || pcm.size() % kAc3OutputBytes) return false;
  for (size_t at = 0; at < pcm.size(); at += kAc3OutputBytes)
    if (std::all_of(pcm.begin() + long(at), pcm.begin() + long(at + kAc3OutputBytes), [](uint8_t b) { return b == 0; }))
      return false;
  return true;
}

Bytes MpegStream(int frames, const testtools::MpegFrameSpec &spec, unsigned seed = 7) {
  // One generator runs on through all the frames, so their contents differ, while the fixed seed
  // gives the same stream on each run.
  std::mt19937 rng(seed);
  Bytes es;
  for (int i = 0; i < frames; ++i) {
    Bytes f = testtools::WriteMpegFrame(spec, rng);
    es.insert(es.end(), f.begin(), f.end());
  }
  return es;
}

// The MPEG audio decoder on its own over a whole stream.
Bytes MpegDecode(const Bytes &es) {
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamMpeg;
  CMpegAudioDecoder dec(&owner);
  Bytes out, block(kMpegMaxOutputBytes);
  const BYTE *read = es.data(), *end = es.data() + es.size();
  // Four bytes are one MPEG audio frame header; anything shorter cannot start a frame.
  while (end - read >= 4) {
    AudioBitReaderSet(read, end);
    AudioOutputBlock b;
    b.output = block.data();
    dec.DecodeFrames(&b, 0);
    // The length of the output depends on layer and channels, so only the bytes the call reports
    // are taken from the block.
    out.insert(out.end(), block.begin(), block.begin() + long(b.bytesProduced));
    // The next frame starts where the decoder left the shared reader. If the reader did not move
    // forward, going on would repeat the same call for ever.
    if (AudioBitReader.read <= read) break;
    read = AudioBitReader.read;
  }
  return out;
}

void SetRegistry(const std::vector<std::pair<const char *, DWORD>> &values) {
  HKEY key;
  // This opens the key when it is already there, so values from an earlier call in the same test
  // stay until they are overwritten or the key is deleted. A failed assertion here leaves the
  // helper but not the test that called it.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck\\OVAudio", &key), ERROR_SUCCESS);
  for (auto &v : values)
    RegSetValueExA(key, v.first, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v.second), sizeof(DWORD));
  RegCloseKey(key);
}

DWORD Mode(IAudioDecoderSettings *s) {
  // The start value is not a mode the tests expect, so a GetMode that wrote nothing would be
  // noticed. In the modes compared below, bit 0 is the surround matrix and the bits from 1 up hold
  // the stream type: 0 AC-3, 1 MPEG audio, 2 LPCM.
  DWORD m = 0xFFFF;
  s->GetMode(&m);
  return m;
}

// The bytes are the words 0xF872 and 0x4E1F, low byte first, with which an IEC 61937 burst opens.
bool IsBurst(const uint8_t *p) { return p[0] == 0x72 && p[1] == 0xF8 && p[2] == 0x1F && p[3] == 0x4E; }

bool Contains(const std::vector<LONG> &events, LONG code) {
  return std::find(events.begin(), events.end(), code) != events.end();
}

// Each test gets its own registry, so settings written by one test do not reach another. Within a
// test they have to be written before the Harness that should see them is made.
class AudioFilter : public ::testing::Test {
 protected:
  TempRegistry registry;
};

}  // namespace

// ---------------------------------------------------------------------------
// Settings and media types

TEST_F(AudioFilter, RegistrySettingsHaveTheirDefaultsAndBadValuesAreRefused) {
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, DWORD>> values;
    bool createKey;
    CAudioDecoderFilter::Settings want;
  };
  // The wanted values stand in the order divider, channels, quality, quarter flag, bits, dual
  // mono. Values out of range fall back to the default and are not clamped: a divider of 1000
  // gives 1. The quarter flag wins over a divider written beside it.
  const Case cases[] = {
      {"no key", {}, false, {1, 2, 0, 0, 16, 2}},
      {"a key without values", {}, true, {1, 2, 0, 0, 16, 2}},
      {"quarter rate forces the divider to 4",
       {{"AudioFreqDivider", 2}, {"AudioQuarterInt", 1}},
       true,
       {4, 2, 0, 1, 16, 2}},
      {"values as written",
       {{"AudioFreqDivider", 2}, {"AudioChannels", 1}, {"AudioQuality", 3}, {"AudioBits", 8}, {"DualMonoChannel", 3}},
       true,
       {2, 1, 3, 0, 8, 3}},
      {"out of range",
       {{"AudioFreqDivider", 0}, {"AudioChannels", 0}, {"DualMonoChannel", 7}},
       true,
       {1, 2, 0, 0, 16, 2}},
      {"a divider too large", {{"AudioFreqDivider", 1000}}, true, {1, 2, 0, 0, 16, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The key is deleted for each case, because SetRegistry would otherwise leave the values of
    // the case before in place.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck\\OVAudio");
    if (c.createKey) SetRegistry(c.values);
    Harness h(PackType());
    const auto &s = h.filter->RegistrySettings();
    EXPECT_EQ(s.freqDivider, c.want.freqDivider);
    EXPECT_EQ(s.channels, c.want.channels);
    EXPECT_EQ(s.quality, c.want.quality);
    EXPECT_EQ(s.quarterInt, c.want.quarterInt);
    EXPECT_EQ(s.bits, c.want.bits);
    EXPECT_EQ(s.dualMono, c.want.dualMono);
    // Mode 1 (surround matrix) and stream type 2 (LPCM) until a type is set.
    EXPECT_EQ(Mode(h.Settings()), 5u);
  }
  // A string value longer than four bytes cannot be a DWORD: the default.
  HKEY key;
  RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\DiscDeck\\OVAudio", &key);
  // Seven letters and the terminator make 8 bytes, more than the 4 a DWORD has room for.
  RegSetValueExA(key, "AudioBits", 0, REG_SZ, reinterpret_cast<const BYTE *>("sixteen"), 8);
  RegCloseKey(key);
  Harness h(PackType());
  EXPECT_EQ(h.filter->RegistrySettings().bits, 16u);
}

TEST_F(AudioFilter, InputTypesAreAcceptedAsTheirKindsAllow) {
  Harness h(PackType());
  CAudioDecoderFilter *f = h.filter;
  CMediaType shortFormat = PackType(MEDIASUBTYPE_MPEG2_AUDIO);
  // Ten bytes are fewer than the 18 of a WAVEFORMATEX, so its fields cannot all be read.
  shortFormat.ReallocFormatBuffer(10);
  CMediaType noChannels = PackType(GUID_NULL, 0);
  CMediaType pcm;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  pcm.SetFormatType(&FORMAT_WaveFormatEx);
  pcm.AllocFormatBuffer(sizeof(WAVEFORMATEX));
  CMediaType stream;
  stream.SetType(&MEDIATYPE_Stream);
  CMediaType truncatedMpeg = ElementaryMpegType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, 2, 44100);
  // Thirty bytes still hold a whole WAVEFORMATEX but cut off the MPEG fields behind it, so
  // checking the size of the base structure alone would not be enough.
  truncatedMpeg.ReallocFormatBuffer(30);
  const struct {
    const char *what;
    CMediaType type;
    HRESULT want;
  } cases[] = {
      {"DVD pack", PackType(), S_OK},
      {"DVD pack announcing AC-3", PackType(MEDIASUBTYPE_DOLBY_AC3), E_INVALIDARG},
      {"Audio AC-3", ElementaryMpegType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 2, 48000), E_INVALIDARG},
      {"DVD pack MPEG-2 audio", PackType(MEDIASUBTYPE_MPEG2_AUDIO), S_OK},
      {"DVD pack LPCM 24-bit", PackType(MEDIASUBTYPE_DVD_LPCM_AUDIO, 6, 96000, 24), S_OK},
      {"DVD pack LPCM 12-bit", PackType(MEDIASUBTYPE_DVD_LPCM_AUDIO, 2, 48000, 12), E_INVALIDARG},
      {"a format block shorter than its header", shortFormat, E_INVALIDARG},
      {"no channels", noChannels, E_INVALIDARG},
      {"Stream", stream, S_OK},
      {"Audio MPEG Layer II", ElementaryMpegType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, 2, 44100), S_OK},
      {"Audio MPEG Layer I", ElementaryMpegType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, 1, 32000, 1), S_OK},
      {"Audio MPEG Layer III", ElementaryMpegType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, 2, 44100, 3),
       E_INVALIDARG},
      {"Audio MPEG with a cut format block", truncatedMpeg, E_INVALIDARG},
      {"Audio PCM", pcm, E_INVALIDARG},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The filter is asked directly, without a connection, so each verdict depends on the type
    // alone. The Stream type passes although it carries no format block.
    EXPECT_EQ(f->CheckInputType(&c.type), c.want);
  }
  // AC-3 offered as its own type is refused at the pin; the same stream as
  // DVD packs connects and plays as AC-3 once its packs say so.
  Harness ac3(ElementaryMpegType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 2, 48000));
  EXPECT_FALSE(ac3.ConnectInput());
}

TEST_F(AudioFilter, TheOutputTypeFollowsTheInputAndTheSettings) {
  // Copies the format block into a structure of its own, so the values stay readable after the
  // media type has changed.
  auto format = [](const CMediaType &mt) {
    WAVEFORMATEX w{};
    std::memcpy(&w, mt.pbFormat, sizeof w);
    return w;
  };
  {
    Harness h(PackType());
    CMediaType out;
    // Nothing is offered before the input is connected.
    EXPECT_EQ(static_cast<CAudioOutputPin *>(h.filter->GetPin(1))->GetMediaType(0, &out), VFW_S_NO_MORE_ITEMS);
    ASSERT_TRUE(h.Connect());
    AM_MEDIA_TYPE mt{};
    // The call fills mt with a format block of its own. CMediaType takes a copy, so the original
    // has to be freed here.
    ASSERT_EQ(h.FilterOutput()->ConnectionMediaType(&mt), S_OK);
    CMediaType connected(mt);
    FreeMediaType(mt);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_PCM);
    WAVEFORMATEX w = format(connected);
    EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(w.nChannels, 2);
    EXPECT_EQ(w.nSamplesPerSec, 48000u);
    EXPECT_EQ(w.wBitsPerSample, 16);
    EXPECT_EQ(w.nBlockAlign, 4);
    // 48 000 frames of 4 bytes each: two channels of 16 bits.
    EXPECT_EQ(w.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(connected.lSampleSize, ULONG(kAudioOutputSampleBytes));
    // Exactly one type is offered. Asking past it gives a success code that means the end of the
    // list, while a negative position is an error.
    EXPECT_EQ(h.filter->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(h.filter->GetMediaType(-1, &out), E_INVALIDARG);
    EXPECT_EQ(Mode(h.Settings()), 1u);  // DVD packs start out as AC-3
  }
  {
    SetRegistry({{"AudioChannels", 1}});
    Harness h(ElementaryMpegType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 2, 44100));
    ASSERT_TRUE(h.Connect());
    CMediaType out;
    ASSERT_EQ(h.filter->GetMediaType(0, &out), S_OK);
    EXPECT_EQ(format(out).nChannels, 1);
    EXPECT_EQ(format(out).nSamplesPerSec, 44100u);
    EXPECT_EQ(Mode(h.Settings()), 3u);  // MPEG audio
  }
  {
    // The channel count is set back to 2 because the 1 written above is still in the key.
    SetRegistry({{"AudioChannels", 2}, {"AudioFreqDivider", 3}});
    Harness h(PackType(MEDIASUBTYPE_DVD_LPCM_AUDIO, 2, 96000, 24));
    ASSERT_TRUE(h.Connect());
    CMediaType out;
    ASSERT_EQ(h.filter->GetMediaType(0, &out), S_OK);
    EXPECT_EQ(format(out).nSamplesPerSec, 48000u);  // 96 kHz LPCM leaves at 48 kHz whatever the divider
    Harness ac3(PackType());
    ASSERT_TRUE(ac3.ConnectInput());
    ASSERT_EQ(ac3.filter->GetMediaType(0, &out), S_OK);
    // The divider does apply to AC-3: 48000 / 3 = 16000.
    EXPECT_EQ(format(out).nSamplesPerSec, 16000u);
  }
  {
    SetRegistry({{"AudioBits", 8}});
    Harness h(PackType());
    ASSERT_TRUE(h.ConnectInput());
    CMediaType out;
    // With 8 bits asked for, the output offers no type at all, so the input still connects but the
    // connection as a whole fails.
    EXPECT_EQ(h.filter->GetMediaType(0, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_FALSE(h.Connect());
  }
}

namespace {
// An allocator that grants at most four buffers.
class CStingyAllocator : public CMemAllocator {
 public:
  CStingyAllocator(HRESULT *phr) : CMemAllocator("stingy", nullptr, phr) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *req, ALLOCATOR_PROPERTIES *got) override {
    // Works on a copy, so the caller's request stays as it was; the lower count comes back in got,
    // where the filter has to look for it.
    ALLOCATOR_PROPERTIES r = *req;
    if (r.cBuffers > 4) r.cBuffers = 4;
    return CMemAllocator::SetProperties(&r, got);
  }
};
}  // namespace

TEST_F(AudioFilter, PinsConnectInOrderAndTheBuffersMustBeGranted) {
  Harness h(PackType());
  // While the input is unconnected the output has no type to offer, so it cannot be connected
  // first.
  EXPECT_FALSE(SUCCEEDED(h.graph->ConnectDirect(h.FilterOutput(), h.FilterInput(), nullptr)));
  IPin *pin = nullptr;
  // FindPin takes the pin identifiers "In" and "Out", which differ from the names "Audio In" and
  // "Audio Out" that QueryPinInfo shows. Each pin it finds comes with a reference to release, and
  // on failure the pointer is set to null.
  EXPECT_EQ(h.filter->FindPin(OLESTR("In"), &pin), S_OK);
  EXPECT_EQ(pin, h.FilterInput());
  pin->Release();
  EXPECT_EQ(h.filter->FindPin(OLESTR("Out"), &pin), S_OK);
  pin->Release();
  EXPECT_EQ(h.filter->FindPin(OLESTR("Audio In"), &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(h.filter->FindPin(OLESTR("In"), nullptr), E_POINTER);
  PIN_INFO info;
  h.FilterInput()->QueryPinInfo(&info);
  EXPECT_EQ(std::basic_string<WCHAR>(info.achName), std::basic_string<WCHAR>(OLESTR("Audio In")));
  // QueryPinInfo hands out a reference to the filter, which would otherwise keep it alive after
  // the harness.
  info.pFilter->Release();
  h.FilterOutput()->QueryPinInfo(&info);
  EXPECT_EQ(std::basic_string<WCHAR>(info.achName), std::basic_string<WCHAR>(OLESTR("Audio Out")));
  info.pFilter->Release();
  EXPECT_EQ(h.filter->GetPin(2), nullptr);

  HRESULT hr = S_OK;
  CStingyAllocator *stingy = new CStingyAllocator(&hr);
  // The base class starts the object with no references, so this one keeps it alive through the
  // call and the Release below destroys it.
  stingy->AddRef();
  ALLOCATOR_PROPERTIES props{};
  // The allocator reports success with four buffers, so the filter must compare what was granted
  // with what it needs. A normal allocator still connects afterwards.
  EXPECT_EQ(h.filter->DecideBufferSize(stingy, &props), E_INVALIDARG);
  stingy->Release();
  ASSERT_TRUE(h.Connect());
}

TEST_F(AudioFilter, PauseWithoutInputEndsTheStreamOncePerRun) {
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  IPin *feedPin = nullptr;
  h.FilterInput()->ConnectedTo(&feedPin);
  // Each end of a connection is disconnected separately. The filter's output stays connected, so
  // there is still someone to tell that the stream has ended.
  h.graph->Disconnect(h.FilterInput());
  h.graph->Disconnect(feedPin);
  feedPin->Release();
  EXPECT_EQ(h.filter->Pause(), S_OK);
  h.filter->Run(0);
  // A second Pause without a Stop between must not send another end of stream; after Stop a new
  // run begins and sends its own.
  EXPECT_EQ(h.filter->Pause(), S_OK);
  EXPECT_EQ(h.EndOfStreams(), 1);
  h.filter->Stop();
  EXPECT_EQ(h.filter->Pause(), S_OK);
  EXPECT_EQ(h.EndOfStreams(), 2);
  h.filter->Stop();
}

// ---------------------------------------------------------------------------
// The input road

TEST_F(AudioFilter, FramesSplitOverPacksDecodeAsTheWholeStreamOnEveryRoad) {
  const Bytes es = Ac3Stream(40);
  const Bytes want = EngineDecode(es);
  // A guard on the reference itself: were the engine to refuse frames, the filter could match it
  // by being silent too.
  ASSERT_EQ(want.size(), 40u * kAc3OutputBytes);
  ASSERT_TRUE(EveryFrameSounds(want));
  struct Case {
    const char *what;
    size_t chunk;
    int batch;
  };
  // Packs shorter than a frame, longer than one, and batches that bring
  // more than the 64 KB buffer holds at once.
  const Case cases[] = {{"Receive, 2000-byte payloads", 2000, 1},
                        {"Receive, 333-byte payloads", 333, 1},
                        {"ReceiveMultiple by 8", 2000, 8},
                        {"ReceiveMultiple by 64", 1990, 64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(PackType());
    ASSERT_TRUE(h.Connect());
    ASSERT_EQ(h.Run(), S_OK);
    // The stream is 40 * 2560 = 102 400 bytes. At 1990 bytes a pack that makes 52 packs, so the
    // batch of 64 brings all of them in one call, more than the buffer can take without decoding
    // in between.
    ASSERT_EQ(h.SendPacks(Ac3Packs(es, c.chunk), c.batch), S_OK);
    EXPECT_EQ(h.EndOfStream(), S_OK);
    EXPECT_EQ(h.EndOfStreams(), 1);
    // Compared as a truth value, so a mismatch does not print 245 760 bytes.
    EXPECT_TRUE(h.Output() == want);
    EXPECT_TRUE(h.Events().empty());
    for (const Delivered &d : h.Samples()) EXPECT_LE(d.length, size_t(kAudioOutputSampleBytes));
  }
  // Samples longer than a pack through Receive: only their last 2048 bytes count.
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  for (const Bytes &p : Ac3Packs(es, 2000)) {
    Harness::SampleSpec s;
    // The filler repeats the first byte of the AC-3 sync word. The real pack follows it, so the
    // sample is 4096 bytes long and only its second half may be parsed.
    s.data = Bytes(2048, 0x0B);
    s.data.insert(s.data.end(), p.begin(), p.end());
    ASSERT_EQ(h.Send(s), S_OK);
  }
  h.EndOfStream();
  EXPECT_TRUE(h.Output() == want);
}

TEST_F(AudioFilter, AWholeFrameWaitsForTheNextSampleAndEndOfStreamDrainsTheRest) {
  const Bytes es = Ac3Stream(3, 2, 20);
  const size_t frame = es.size() / 3;
  ASSERT_EQ(frame, 768u);
  const Bytes want = EngineDecode(es);
  ASSERT_TRUE(EveryFrameSounds(want));
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  // Sends n bytes of the stream from offset from as one pack in one sample, so the test decides to
  // the byte how much the filter has buffered.
  auto send = [&](size_t from, size_t n) {
    Pes p;
    p.sub = 0x80;
    p.payload.assign(es.begin() + long(from), es.begin() + long(from + n));
    Harness::SampleSpec s;
    s.data = Pack({p});
    return h.Send(s);
  };
  // The first sample after the start is only buffered.
  ASSERT_EQ(send(0, 500), S_OK);
  ASSERT_EQ(send(500, frame - 500), S_OK);  // frame 0 ends exactly at the end of the data
  // All 768 bytes of frame 0 are there, yet nothing comes out: the filter holds a frame back while
  // no data follows it.
  EXPECT_EQ(h.Output().size(), 0u);
  ASSERT_EQ(send(frame, 1), S_OK);  // one byte of frame 1
  EXPECT_EQ(h.Output().size(), size_t(kAc3OutputBytes));
  // These 1535 bytes finish frame 1 and end exactly with frame 2. Frame 1 now has data behind it
  // and comes out; frame 2 waits in its turn until the end of the stream.
  ASSERT_EQ(send(frame + 1, 2 * frame - 1), S_OK);
  EXPECT_EQ(h.Output().size(), 2u * kAc3OutputBytes);
  h.EndOfStream();
  EXPECT_TRUE(h.Output() == want);
}

TEST_F(AudioFilter, OutputTimesStartAtTheStampOfTheFirstBufferedFrameAndRunOn) {
  const Bytes es = Ac3Stream(20, 2, 20);
  const size_t frame = es.size() / 20;
  const Bytes want = EngineDecode(es);
  ASSERT_TRUE(EveryFrameSounds(want));
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  Pes first;
  first.sub = 0x80;
  // This sample has no time stamp. Being the first after the start it is only buffered, so its
  // 1152 bytes are still there when the stamped sample arrives.
  first.payload.assign(es.begin(), es.begin() + long(frame * 3 / 2));  // 1.5 frames
  Harness::SampleSpec s;
  s.data = Pack({first});
  ASSERT_EQ(h.Send(s), S_OK);
  size_t at = frame * 3 / 2;
  bool stamp = true;
  while (at < es.size()) {
    Pes p;
    p.sub = 0x80;
    size_t n = std::min<size_t>(1900, es.size() - at);
    p.payload.assign(es.begin() + long(at), es.begin() + long(at + n));
    at += n;
    Harness::SampleSpec next;
    next.data = Pack({p});
    // Only the next sample carries a stamp; those after it have none, so the later output times
    // have to be counted on from the first.
    next.timed = next.sync = stamp;
    next.start = 10000000;
    stamp = false;
    ASSERT_EQ(h.Send(next), S_OK);
  }
  h.EndOfStream();
  std::vector<Delivered> out = h.Samples();
  ASSERT_FALSE(out.empty());
  // The stamp belongs to the data arriving, and the frames buffered before it are earlier. The
  // frame cut off counts as whole, so 1.5 frames take off two frame times.
  EXPECT_EQ(out[0].start, 9360000);  // 10 000 000 less two frames of 320 000
  REFERENCE_TIME t = out[0].start;
  size_t frames = 0;
  for (const Delivered &d : out) {
    EXPECT_TRUE(d.timed && d.sync);
    EXPECT_EQ(d.start, t);
    // Each output sample holds whole frames of 6144 bytes and lasts 320 000 units for each of
    // them. It starts where the one before it stopped, without gap or overlap.
    EXPECT_EQ(d.stop - d.start, REFERENCE_TIME(d.length / kAc3OutputBytes) * 320000);
    t = d.stop;
    frames += d.length / kAc3OutputBytes;
  }
  EXPECT_EQ(frames, 20u);
  EXPECT_TRUE(h.Output() == want);
}

TEST_F(AudioFilter, DiscontinuityAndFlushStartDecodingAfresh) {
  const Bytes es = Ac3Stream(24);
  const std::vector<size_t> starts = Ac3Frames(es);
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  // Frames 0 to 11 only. The last of them is still waiting in the buffer when the discontinuity
  // comes, and is dropped with it.
  std::vector<Bytes> packs = Ac3Packs(Bytes(es.begin(), es.begin() + long(starts[12])), 2000);
  ASSERT_EQ(h.SendPacks(packs, 1), S_OK);
  EXPECT_GT(h.Output().size(), 0u);
  // A discontinuity drops what is buffered; its own sample is only buffered.
  const Bytes tail(es.begin() + long(starts[12]), es.end());
  std::vector<Bytes> rest = Ac3Packs(tail, 2000);
  h.ClearCapture();
  Harness::SampleSpec s;
  s.data = rest[0];
  s.discontinuity = true;
  ASSERT_EQ(h.Send(s), S_OK);
  EXPECT_EQ(h.Output().size(), 0u);
  // Exactly the payload of the marked sample: what was left over from before is gone.
  EXPECT_EQ(h.filter->BufferedBytes(), 2000u);
  // The first pack has already been sent with the mark, and sending it twice would put 2000 stray
  // bytes into the stream.
  rest.erase(rest.begin());
  ASSERT_EQ(h.SendPacks(rest, 1), S_OK);
  h.EndOfStream();
  // The expected output comes from an engine that has seen only the tail. It matches only if the
  // decoder's history was cleared along with the buffer.
  EXPECT_TRUE(h.Output() == EngineDecode(tail));

  // A flush empties the buffer; decoding then starts from the next frame.
  h.ClearCapture();
  std::vector<Bytes> again = Ac3Packs(es, 2000);
  ASSERT_EQ(h.SendPacks(std::vector<Bytes>(again.begin(), again.begin() + 5), 1), S_OK);
  ASSERT_EQ(h.Flush(), S_OK);
  EXPECT_EQ(h.filter->BufferedBytes(), 0u);
  // Output from before the flush is forgotten, so the comparison covers just the frames decoded
  // after it.
  h.ClearCapture();
  // Pack 5 starts at byte 10 000, while frame 3 runs from 7680 to 10 240. Its last 240 bytes have
  // to be skipped to reach the sync word of frame 4.
  ASSERT_EQ(h.SendPacks(std::vector<Bytes>(again.begin() + 5, again.end()), 1), S_OK);
  h.EndOfStream();
  // Pack 5 starts inside frame 3; frame 4 is the first whole one.
  EXPECT_TRUE(h.Output() == EngineDecode(es, false, 2, 4));
}

TEST_F(AudioFilter, PacksWithoutAudioRaiseAStreamErrorAndAreDropped) {
  const Bytes es = Ac3Stream(10);
  std::vector<Bytes> packs = Ac3Packs(es, 2000);
  Pes sub;
  sub.sub = 0x20;
  sub.payload = Bytes(500, 0x11);
  packs.insert(packs.begin() + 4, Pack({sub}));
  Pes video;
  video.id = 0xE0;
  video.payload = Bytes(1800, 0x22);
  // Position 7 counts the sub-picture pack already put in at 4. In batches of six, one bad pack
  // falls into the first batch and the other into the second.
  packs.insert(packs.begin() + 7, Pack({video}));
  for (int batch : {1, 6}) {
    SCOPED_TRACE(batch);
    Harness h(PackType());
    ASSERT_TRUE(h.Connect());
    h.Run();
    ASSERT_EQ(h.SendPacks(packs, batch), S_OK);
    h.EndOfStream();
    std::vector<LONG> events = h.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), EC_STREAM_ERROR_STILLPLAYING), 2);
    // A pack without audio must not disturb the buffer: the AC-3 frame split around it still joins
    // up.
    EXPECT_TRUE(h.Output() == EngineDecode(es));
  }
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  std::vector<Harness::SampleSpec> batch(3);
  batch[0].data = packs[0];
  // Index 4 is the sub-picture pack, placed between two good ones. The call still reports success
  // and counts it among the three processed, so the sender does not offer it again.
  batch[1].data = packs[4];
  batch[2].data = packs[1];
  LONG processed = 0;
  EXPECT_EQ(h.SendBatch(batch, &processed), S_OK);
  EXPECT_EQ(processed, 3);
}

TEST_F(AudioFilter, TheStreamTypeFollowsThePacksAndTheEnginesWithIt) {
  const Bytes ac3 = Ac3Stream(6);
  std::vector<std::vector<int32_t>> signal(1600, std::vector<int32_t>(2));
  // Left rises by 512 a frame and right falls by 256, which leaves steps of 2 and -1 in 16 bits.
  // Each sample frame is therefore distinct, and exchanged channels would show.
  for (size_t f = 0; f < signal.size(); ++f) signal[f] = {int32_t(f * 512), -int32_t(f * 256)};
  const Bytes lpcm = LpcmEncode(signal, 16);
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  EXPECT_TRUE(h.filter->HasEngine(kAudioStreamAc3));
  std::vector<Bytes> packs = Ac3Packs(ac3, 2000);
  std::vector<Bytes> l = Packetize(lpcm, 0xBD, 0xA0, 2000);
  packs.insert(packs.end(), l.begin(), l.end());
  // The AC-3 takes 8 packs and the LPCM 4, so with batches of four the third batch is all LPCM and
  // the type changes between two batches.
  ASSERT_EQ(h.SendPacks(packs, 4), S_OK);
  // Surround stays on, and the stream type is now 2, LPCM.
  EXPECT_EQ(Mode(h.Settings()), 1u | 2u << 1);
  h.EndOfStream();
  // The AC-3 frames before the change were dropped with the buffer; the
  // LPCM after it plays whole, its samples byte-swapped.
  Bytes out = h.Output();
  // How many AC-3 frames came out before the change is left open, so the LPCM is looked for at the
  // end of the output.
  ASSERT_GE(out.size(), lpcm.size());
  Bytes tail(out.end() - long(lpcm.size()), out.end());
  for (size_t i = 0; i < lpcm.size(); i += 2) {
    ASSERT_EQ(tail[i], lpcm[i + 1]) << i;
    ASSERT_EQ(tail[i + 1], lpcm[i]) << i;
  }
  EXPECT_EQ(h.EndOfStreams(), 1);

  // MPEG audio lets go of the AC-3 engine; AC-3 after it makes a new one.
  Harness m(PackType());
  ASSERT_TRUE(m.Connect());
  m.Run();
  ASSERT_EQ(m.SendPacks(Packetize(MpegStream(10, testtools::MpegFrameSpec()), 0xC0, -1, 2000), 1), S_OK);
  EXPECT_FALSE(m.filter->HasEngine(kAudioStreamAc3));
  EXPECT_TRUE(m.filter->HasEngine(kAudioStreamMpeg));
  EXPECT_EQ(Mode(m.Settings()), 1u | 1u << 1);
  ASSERT_EQ(m.SendPacks(Ac3Packs(ac3, 2000), 1), S_OK);
  EXPECT_TRUE(m.filter->HasEngine(kAudioStreamAc3));
  // The type is back at 0 and the surround bit has outlived both changes of engine.
  EXPECT_EQ(Mode(m.Settings()), 1u);
}

TEST_F(AudioFilter, MpegFramesKeepTheirOwnLengthRateAndChannels) {
  testtools::MpegFrameSpec stereo;
  const Bytes layer2 = MpegStream(30, stereo);
  testtools::MpegFrameSpec mono;
  mono.layer = 1;
  // Mode 3 is single channel, so this stream differs from the announced type in layer, rate and
  // channel count at once.
  mono.mode = 3;
  mono.sampleRateIndex = 2;  // 32 kHz
  mono.bitRateIndex = 6;
  const Bytes layer1 = MpegStream(40, mono);
  struct Case {
    const char *what;
    const Bytes &es;
    REFERENCE_TIME frameTime;
    DWORD rate;
    bool mono;
  };
  const Case cases[] = {{"Layer II stereo 48 kHz", layer2, 240000, 48000, false},
                        {"Layer I mono 32 kHz", layer1, 120000, 32000, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The pack type announces stereo at 48 kHz, whatever the frames say.
    Harness h(PackType(MEDIASUBTYPE_MPEG2_AUDIO));
    ASSERT_TRUE(h.Connect());
    h.Run();
    ASSERT_EQ(h.SendPacks(Packetize(c.es, 0xC0, -1, 1500), 1), S_OK);
    h.EndOfStream();
    Bytes want = MpegDecode(c.es);
    if (c.mono) {  // to the stereo output, each sample on both sides
      Bytes both;
      // The engine alone gives one channel, while the connected output has two; each 16-bit sample
      // is therefore expected twice in a row.
      for (size_t i = 0; i + 1 < want.size(); i += 2)
        both.insert(both.end(), {want[i], want[i + 1], want[i], want[i + 1]});
      want = both;
    }
    EXPECT_TRUE(h.Output() == want);
    std::vector<Delivered> out = h.Samples();
    ASSERT_FALSE(out.empty());
    // A rate the output does not carry yet comes with a new type on the first sample.
    EXPECT_EQ(out[0].typeChanged, c.rate != 48000);
    if (out[0].typeChanged) {
      EXPECT_EQ(out[0].format.nSamplesPerSec, c.rate);
      EXPECT_EQ(out[0].format.nChannels, 2);
      EXPECT_TRUE(out[0].discontinuity);
    }
    for (const Delivered &d : out) EXPECT_EQ(d.stop - d.start, REFERENCE_TIME(d.length / 4) * 10000000 / c.rate);
  }
}

// One bit gone wrong in a frame header names another rate, a rate or
// version nobody decodes, or a length off the tables, or breaks the sync
// word; or in the body of a
// frame whose CRC covers it: that frame plays as silence of its full length
// at the stream's rate, and the frames around it as they are. Each such
// frame raises one stream-error event that says it was concealed, and why.
TEST_F(AudioFilter, ADamagedFrameMidStreamGivesSilenceInItsPlaceAndIsReported) {
  const Bytes ac3 = Ac3Stream(16);
  testtools::MpegFrameSpec spec;
  const Bytes mpeg = MpegStream(16, spec);
  spec.crc = true;
  const Bytes mpegCrc = MpegStream(16, spec);
  // Taken from the specification with the CRC switched on, but good for both streams: the CRC
  // takes its room inside the frame and does not make it longer.
  const size_t mpegFrame = testtools::MpegFrameLength(spec);
  enum Kind { kAc3, kMpeg, kMpegCrc };
  struct Case {
    const char *what;
    Kind kind;
    size_t byte;  // from the frame's sync word
    uint8_t flip;
    int frames = 1;     // damaged frames in a row
    LONG reported = 0;  // the kind of concealment reported (0: either)
  };
  // In AC-3, byte 4 holds the sample rate code in its top two bits and the frame size code in the
  // other six. It reads 0x24 in these frames, so flipping 0x40 gives rate code 1 with the size
  // code 36 unchanged. In MPEG audio, byte 2 holds the bit-rate index in its upper half and the
  // sampling index in bits 2 and 3.
  const Case cases[] = {
      {"AC-3 fscod 48 -> 44.1 kHz", kAc3, 4, 0x40},
      {"AC-3 fscod 3", kAc3, 4, 0xC0},
      {"AC-3 bsid 8 -> 24", kAc3, 5, 0x80},
      {"AC-3 frmsizecod 36 -> 63", kAc3, 4, 36 ^ 63},
      {"MPEG 48 -> 44.1 kHz", kMpeg, 2, 0x04},
      {"MPEG sampling index 3", kMpeg, 2, 0x08},
      {"MPEG bit-rate index 15", kMpeg, 2, 0x50},
      {"AC-3, three frames at 44.1 kHz", kAc3, 4, 0x40, 3},
      {"MPEG, three frames at 44.1 kHz", kMpeg, 2, 0x04, 3},
      {"AC-3 sync word", kAc3, 0, 0x01},
      {"MPEG sync word", kMpeg, 1, 0x80},
      {"AC-3, two sync words in a row", kAc3, 1, 0x10, 2},
      {"AC-3 audio block", kAc3, 300, 0x10, 2, OVAUDIO_STREAM_ERROR_CRC},
      {"MPEG allocation under a CRC", kMpegCrc, 7, 0x20, 1, OVAUDIO_STREAM_ERROR_CRC},
      {"MPEG mode under a CRC", kMpegCrc, 3, 0x40, 2, OVAUDIO_STREAM_ERROR_CRC},
  };
  // Far enough in that clean frames stand on both sides, even with three damaged in a row.
  const int damaged = 6;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool isAc3 = c.kind == kAc3;
    const Bytes &clean = isAc3 ? ac3 : c.kind == kMpeg ? mpeg : mpegCrc;
    const size_t frameBytes = isAc3 ? clean.size() / 16 : mpegFrame;
    const size_t outBytes = isAc3 ? kAc3OutputBytes : kMpegMaxOutputBytes;
    // The lambda below overwrites this on each run, so it holds the events of the clean stream
    // first and of the damaged one afterwards.
    std::vector<Harness::Event> events;
    auto decode = [&](const Bytes &es) {
      Harness h(PackType(isAc3 ? GUID_NULL : MEDIASUBTYPE_MPEG2_AUDIO));
      EXPECT_TRUE(h.Connect());
      h.Run();
      EXPECT_EQ(h.SendPacks(isAc3 ? Ac3Packs(es, 2000) : Packetize(es, 0xC0, -1, 1500), 8), S_OK);
      h.EndOfStream();
      // A rate misread from a damaged header must not reach the output type; the stream's own rate
      // stays in force.
      for (const Delivered &d : h.Samples()) EXPECT_FALSE(d.typeChanged);
      events = h.FullEvents();
      return h.Output();
    };
    const Bytes want = decode(clean);
    ASSERT_EQ(want.size(), 16 * outBytes);
    // The clean stream has to pass without a stream error, or the count taken from the damaged run
    // would mean nothing.
    for (const Harness::Event &e : events) EXPECT_NE(e.code, EC_STREAM_ERROR_STILLPLAYING);
    Bytes bad = clean;
    // The same byte is flipped in each of the c.frames frames from number 6 on.
    for (int i = 0; i < c.frames; ++i) bad[(damaged + i) * frameBytes + c.byte] ^= c.flip;
    const Bytes got = decode(bad);
    // Silence takes the place of the damaged frames one for one, so nothing behind them moves in
    // time.
    ASSERT_EQ(got.size(), want.size());
    auto frame = [&](const Bytes &b, int i) {
      return Bytes(b.begin() + long(i * outBytes), b.begin() + long((i + 1) * outBytes));
    };
    for (int i = 0; i < c.frames; ++i) EXPECT_TRUE(frame(got, damaged + i) == Bytes(outBytes, 0)) << "frame " << i;
    for (int i = 0; i < 16; ++i) {
      if (i >= damaged && i <= damaged + c.frames) continue;  // the next one starts from a cleared history
      EXPECT_TRUE(frame(got, i) == frame(want, i)) << "frame " << i;
    }
    int reported = 0;
    for (const Harness::Event &e : events) {
      if (e.code != EC_STREAM_ERROR_STILLPLAYING) continue;
      ++reported;
      EXPECT_EQ(e.param1, E_FAIL);
      if (c.reported)
        EXPECT_EQ(e.param2, c.reported);
      else
        EXPECT_TRUE(e.param2 == OVAUDIO_STREAM_ERROR_FRAME_MUTED || e.param2 == OVAUDIO_STREAM_ERROR_CRC) << e.param2;
    }
    // A run of three damaged frames gives three events, not one for the whole run.
    EXPECT_EQ(reported, c.frames);
  }
}

TEST_F(AudioFilter, LpcmOfAnyWidthLeavesAsSixteenBitStereo) {
  struct Case {
    int bits, channels, rate;
    DWORD divider;
  };
  const Case cases[] = {{16, 2, 48000, 1}, {20, 2, 48000, 1}, {24, 6, 48000, 1},
                        {16, 1, 48000, 2}, {24, 2, 96000, 1}, {20, 8, 96000, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.channels) + " channels " +
                 std::to_string(c.rate));
    SetRegistry({{"AudioFreqDivider", c.divider}});
    const size_t frames = 4000;
    std::vector<std::vector<int32_t>> signal(frames, std::vector<int32_t>(size_t(c.channels)));
    for (size_t f = 0; f < frames; ++f)
      for (int k = 0; k < c.channels; ++k)
        signal[f][size_t(k)] = int32_t((f * 3001 + size_t(k) * 977) % 8000000) - 4000000;
    const Bytes es = LpcmEncode(signal, c.bits);
    LpcmLayout layout;
    layout.channels = c.channels;
    layout.bits = c.bits;
    Harness h(PackType(MEDIASUBTYPE_DVD_LPCM_AUDIO, c.channels, c.rate, c.bits));
    ASSERT_TRUE(h.Connect());
    h.Run();
    ASSERT_EQ(h.SendPacks(Packetize(es, 0xBD, 0xA0, 2001), 1), S_OK);  // groups split over packs
    h.EndOfStream();
    // At 96 kHz every second frame is kept whatever the divider says: the last case asks for 4 and
    // still gets 2.
    const DWORD keep = c.rate == 96000 ? 2 : c.divider;
    std::vector<int16_t> want;  // a one-channel stream stays one channel
    for (size_t f = 0; f < frames; f += keep) {
      want.push_back(int16_t(signal[f][0] >> 8));
      // Of streams with more channels only the first two are used, without a downmix of the
      // others.
      if (c.channels > 1) want.push_back(int16_t(signal[f][1] >> 8));
    }
    EXPECT_EQ(Samples16(h.Output()), want);
    std::vector<Delivered> out = h.Samples();
    ASSERT_FALSE(out.empty());
    // Times follow the input frames at the input rate.
    REFERENCE_TIME total = 0;
    for (const Delivered &d : out) total += d.stop - d.start;
    // The duration follows the input, not the frames kept: 4000 frames at 48 kHz are 833 333.3
    // units. Each output sample may lose a fraction to rounding at both ends, hence the tolerance
    // of 2 for each.
    EXPECT_NEAR(double(total), double(frames) * 1e7 / c.rate, 2.0 * double(out.size()));
  }
}

// LPCM packs need not hold whole sample frames (a muxer fills each pack
// with 2010 bytes of 24-bit stereo, 167.5 groups). When packs go missing,
// or one cannot be parsed, the stamps (somewhere inside each packet, as a
// muxer puts them) show how many: their bytes come back as silence, so the
// sample frames behind the gap stay whole and the output keeps its length.
// The output is that of the stream with the lost packs' bytes zeroed, and
// each gap raises one event.
TEST_F(AudioFilter, MissingLpcmPacksPlayAsSilenceAndTheRestStaysAligned) {
  struct Case {
    const char *what;
    int bits, channels;
    std::vector<size_t> lost;        // packs that never arrive
    std::vector<size_t> unparsable;  // packs whose packet start code is damaged
    bool stampsInside;               // stamps anywhere inside their packets, else at their first byte
    int batch;
    int gaps;
  };
  const Case cases[] = {
      {"24-bit, one pack missing", 24, 2, {10}, {}, false, 8, 1},
      {"24-bit, two packs missing, stamps inside their packets", 24, 2, {10, 11}, {}, true, 8, 1},
      {"16-bit, two gaps, through Receive", 16, 2, {7, 20}, {}, true, 1, 2},
      {"24-bit, a pack that cannot be parsed", 24, 2, {}, {12}, true, 8, 1},
      {"20-bit, six channels, one pack missing", 20, 6, {5}, {}, true, 8, 1},
      {"24-bit, nothing missing", 24, 2, {}, {}, true, 8, 0},
  };
  // The 80 400 bytes divide evenly into sample frames of all three formats used: 13 400 of 6
  // bytes, 20 100 of 4 and 5360 of 15.
  const size_t payload = 2010, packs = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LpcmLayout layout;
    layout.channels = c.channels;
    layout.bits = c.bits;
    const size_t frames = packs * payload / (layout.GroupBytes() / layout.GroupFrames());
    std::vector<std::vector<int32_t>> signal(frames, std::vector<int32_t>(size_t(c.channels)));
    for (size_t f = 0; f < frames; ++f)
      for (int k = 0; k < c.channels; ++k)
        signal[f][size_t(k)] = int32_t(3000000 * std::sin(0.01 * double(f) * (k + 1)) + k * 1000);
    Bytes es = LpcmEncode(signal, c.bits);
    es.resize(packs * payload);
    // Links a byte position to a time: 24-bit stereo runs at 288 000 bytes a second, so one lost
    // pack of 2010 bytes leaves a hole of about 7 ms between the stamps.
    const double bytesPerSecond = 48000.0 * layout.GroupBytes() / layout.GroupFrames();
    // The packs as the host hands them over: the PES time in 100-ns units.
    auto samples = [&](const Bytes &data, bool drop) {
      std::vector<Harness::SampleSpec> out;
      for (size_t i = 0; i < packs; ++i) {
        // A lost pack is left out, but the stamps of the later ones still come from their place in
        // the full stream. That jump is all the filter has to tell how much is missing.
        if (drop && std::count(c.lost.begin(), c.lost.end(), i)) continue;
        Pes p;
        p.sub = 0xA0;
        p.payload.assign(data.begin() + long(i * payload), data.begin() + long((i + 1) * payload));
        Harness::SampleSpec s;
        s.data = Pack({p});
        if (drop && std::count(c.unparsable.begin(), c.unparsable.end(), i))
          s.data[14 + 3] = 0xBB;  // system header, no payload
        // Spreads the stamps over the packets in a fixed but uneven way: pack 10 has 370 % 100 =
        // 70 and is stamped at 0.70 of its payload. The filter must not take this scatter for a
        // gap, which the last case checks.
        const double inside = c.stampsInside ? double((i * 37) % 100) / 100.0 : 0.0;
        const int64_t pts = int64_t((double(i * payload) + inside * (payload - 6)) / bytesPerSecond * 90000.0);
        s.timed = s.sync = true;
        // Turns 90 kHz ticks into 100 ns units: 90 000 * 1000 / 9 is 10 000 000, one second. The
        // stream as a whole starts at one second.
        s.start = 10000000 + pts * 1000 / 9;
        out.push_back(s);
      }
      return out;
    };
    auto decode = [&](const std::vector<Harness::SampleSpec> &in, std::vector<Harness::Event> *events) {
      Harness h(PackType(MEDIASUBTYPE_DVD_LPCM_AUDIO, c.channels, 48000, c.bits));
      EXPECT_TRUE(h.Connect());
      h.Run();
      EXPECT_EQ(h.SendSamples(in, c.batch), S_OK);
      h.EndOfStream();
      *events = h.FullEvents();
      return h.Output();
    };
    // The reference is the complete stream with the lost payloads zeroed. A payload can begin or
    // end inside a sample frame or group, so the zeros have to match byte for byte there too.
    Bytes zeroed = es;
    for (size_t i : c.lost) std::fill(zeroed.begin() + long(i * payload), zeroed.begin() + long((i + 1) * payload), 0);
    for (size_t i : c.unparsable)
      std::fill(zeroed.begin() + long(i * payload), zeroed.begin() + long((i + 1) * payload), 0);
    std::vector<Harness::Event> wantEvents, gotEvents;
    const Bytes want = decode(samples(zeroed, false), &wantEvents);
    const Bytes got = decode(samples(es, true), &gotEvents);
    // Whatever the input format, each sample frame leaves as 4 bytes, and the zeroed packs count
    // like the others.
    EXPECT_EQ(want.size(), frames * 4);
    EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
    int realigned = 0;
    for (const Harness::Event &e : gotEvents)
      if (e.code == EC_STREAM_ERROR_STILLPLAYING && e.param2 == OVAUDIO_STREAM_ERROR_LPCM_REALIGNED) ++realigned;
    // Two packs missing in a row make one gap and one event, and a stream with nothing missing
    // raises none however its stamps are scattered.
    EXPECT_EQ(realigned, c.gaps);
  }
}

TEST_F(AudioFilter, MuteSilencesEveryStreamTypeOnBothRoads) {
  const Bytes es = Ac3Stream(12);
  // Both values are well away from zero in 16 bits (482 and -2556), so only the mute can turn them
  // into zeros.
  std::vector<std::vector<int32_t>> signal(2000, std::vector<int32_t>{123456, -654321});
  const Bytes lpcm = LpcmEncode(signal, 16);
  const Bytes mpeg = MpegStream(12, testtools::MpegFrameSpec());
  // The byte counts are those of normal playback: 6144 for an AC-3 frame, 4608 for a stereo Layer
  // II frame, and for 16-bit stereo LPCM the size of its input.
  const struct {
    const char *what;
    CMediaType type;
    std::vector<Bytes> packs;
    size_t bytes;
  } kinds[] = {{"AC-3", PackType(), Ac3Packs(es, 2000), 12 * kAc3OutputBytes},
               {"MPEG audio", PackType(MEDIASUBTYPE_MPEG2_AUDIO), Packetize(mpeg, 0xC0, -1, 2000), 12 * 4608},
               {"LPCM", PackType(MEDIASUBTYPE_DVD_LPCM_AUDIO), Packetize(lpcm, 0xBD, 0xA0, 2000), lpcm.size()}};
  for (int batch : {1, 4}) {
    for (const auto &k : kinds) {
      SCOPED_TRACE(std::string(k.what) + " batch " + std::to_string(batch));
      Harness h(k.type);
      ASSERT_TRUE(h.Connect());
      h.Run();
      // Set after Run and before the first pack, so the mute has to take effect on a running
      // filter.
      ASSERT_EQ(h.Settings()->SetMute(1), S_OK);
      DWORD mute = 0;
      h.Settings()->GetMute(&mute);
      EXPECT_EQ(mute, 1u);
      ASSERT_EQ(h.SendPacks(k.packs, batch), S_OK);
      h.EndOfStream();
      Bytes out = h.Output();
      // Mute zeroes the samples but still delivers them, which keeps the output at its full length
      // and the clock running.
      EXPECT_EQ(out.size(), k.bytes);
      EXPECT_EQ(std::count(out.begin(), out.end(), 0), long(out.size()));
    }
  }
}

TEST_F(AudioFilter, DualMonoChannelChoosesTheDownmixOfTwoIndependentChannels) {
  // Channel mode 0 is dual mono, the mode in which the two channels are independent programmes and
  // the choice applies.
  const Bytes es = Ac3Stream(6, 0);
  auto peak = [](const Bytes &pcm) {
    int m = 0;
    for (int16_t v : Samples16(pcm)) m = std::max(m, std::abs(int(v)));
    return m;
  };
  int peaks[4] = {};
  for (DWORD choice = 0; choice < 4; ++choice) {
    SetRegistry({{"DualMonoChannel", choice}});
    Harness h(PackType());
    ASSERT_TRUE(h.Connect());
    h.Run();
    ASSERT_EQ(h.SendPacks(Ac3Packs(es, 2000), 1), S_OK);
    h.EndOfStream();
    Bytes out = h.Output();
    // The engine is given the same choice directly, which shows that the registry value reaches
    // the decoder unchanged.
    EXPECT_TRUE(out == EngineDecode(es, false, WORD(choice))) << choice;
    peaks[choice] = peak(out);
  }
  // The ratios below divide by this peak, so a silent or very quiet decode must stop the test
  // here.
  ASSERT_GT(peaks[2], 1000);
  // One channel on both sides is 3 dB down on the two side by side.
  EXPECT_NEAR(double(peaks[0]) / peaks[2], 0.7071, 0.01);
  EXPECT_NEAR(double(peaks[1]) / peaks[2], 0.7071, 0.01);
  EXPECT_NEAR(double(peaks[3]) / peaks[2], 1.0, 0.01);
}

TEST_F(AudioFilter, TheDividerAndAOneChannelOutputReshapeDecodedFrames) {
  const Bytes es = Ac3Stream(10);
  const std::vector<int16_t> full = Samples16(EngineDecode(es));
  SetRegistry({{"AudioFreqDivider", 2}, {"AudioChannels", 1}});
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  ASSERT_EQ(h.SendPacks(Ac3Packs(es, 2000), 8), S_OK);
  h.EndOfStream();
  // Every second sample frame, left and right mixed, at half the rate.
  std::vector<int16_t> want;
  // Four values are two stereo frames, so this takes frames 0, 2, 4 and so on, and mixes the left
  // and right of each.
  for (size_t i = 0; i + 1 < full.size(); i += 4) want.push_back(int16_t((full[i] + full[i + 1]) >> 1));
  EXPECT_EQ(Samples16(h.Output()), want);
  REFERENCE_TIME total = 0;
  for (const Delivered &d : h.Samples()) total += d.stop - d.start;
  // Half the frames at half the rate last as long as before: ten AC-3 frames of 32 ms.
  EXPECT_EQ(total, 10 * 320000);
}

TEST_F(AudioFilter, PassThroughTurnsTheNextFrameIntoABurst) {
  const Bytes es = Ac3Stream(16);
  const std::vector<size_t> starts = Ac3Frames(es);
  // The same stream decoded with pass-through on from the start, so block i is the burst of frame
  // i whenever the filter is switched.
  const Bytes bursts = EngineDecode(es, true);
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  std::vector<Bytes> packs = Ac3Packs(es, 2000);
  ASSERT_EQ(h.SendPacks(std::vector<Bytes>(packs.begin(), packs.begin() + 8), 1), S_OK);
  // Counted from the output instead of assumed: frames still held in the buffer at the switch
  // already come out as bursts.
  const size_t before = h.Output().size() / kAc3OutputBytes;
  ASSERT_GT(before, 2u);
  ASSERT_EQ(h.Settings()->SetMode(kAudioModePassThrough), S_OK);
  // Reading the mode back gives the pass-through value alone, without the surround bit that was
  // set before.
  EXPECT_EQ(Mode(h.Settings()), kAudioModePassThrough);  // stream type 0
  ASSERT_EQ(h.SendPacks(std::vector<Bytes>(packs.begin() + 8, packs.end()), 1), S_OK);
  h.EndOfStream();
  Bytes out = h.Output();
  // The switch neither loses nor repeats a frame, and a burst takes up as many bytes as the
  // decoded frame it replaces.
  ASSERT_EQ(out.size(), 16u * kAc3OutputBytes);
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t *block = out.data() + i * kAc3OutputBytes;
    if (i < before) {
      EXPECT_FALSE(IsBurst(block)) << i;
    } else {
      ASSERT_TRUE(IsBurst(block)) << i;
      EXPECT_EQ(std::memcmp(block, bursts.data() + i * kAc3OutputBytes, kAc3OutputBytes), 0) << i;
    }
  }
}

TEST_F(AudioFilter, NoOutputBufferAbortsTheStream) {
  const Bytes es = Ac3Stream(8);
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  h.Run();
  std::vector<Bytes> packs = Ac3Packs(es, 2000);
  // Two packs carry 4000 bytes, enough for the first frame, so the filter has been delivering
  // before its buffers are taken away.
  ASSERT_EQ(h.SendPacks(std::vector<Bytes>(packs.begin(), packs.begin() + 2), 1), S_OK);
  // The output's allocator goes away under the running filter.
  h.filter->OutputPin()->Inactive();
  HRESULT hr = S_OK;
  // Not each pack completes a frame, and a pack that is only buffered needs no output buffer. The
  // loop therefore goes on until a call fails.
  for (size_t i = 2; i < packs.size() && SUCCEEDED(hr); ++i) {
    Harness::SampleSpec s;
    s.data = packs[i];
    hr = h.Send(s);
  }
  // The allocator's own error comes back to the sender, and the graph is told separately that
  // playback has ended.
  EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  EXPECT_TRUE(Contains(h.Events(), EC_ERRORABORT));
}

// ---------------------------------------------------------------------------
// The property page

TEST_F(AudioFilter, ThePageShowsAndSetsTheDownmix) {
  Harness h(PackType());
  HRESULT hr = S_OK;
  CUnknown *unk = CAudioDecoderPage::CreateInstance(nullptr, &hr);
  ASSERT_NE(unk, nullptr);
  IPropertyPage *page = nullptr;
  // CreateInstance returns an object with no references yet; this query takes the first one, which
  // the Release at the end gives back.
  ASSERT_EQ(unk->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void **>(&page)), S_OK);
  PROPPAGEINFO info;
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::basic_string<WCHAR>(info.pszTitle), std::basic_string<WCHAR>(OLESTR("Audio Decoder")));
  // The title was allocated for the caller, who has to free it.
  CoTaskMemFree(info.pszTitle);

  // An object without the settings interface.
  IMemAllocator *other = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&other), S_OK);
  IUnknown *otherUnknown = other;
  // The page has to find out when it is handed an object that it cannot work with, not later when
  // the dialog is shown.
  EXPECT_EQ(page->SetObjects(1, &otherUnknown), E_NOINTERFACE);
  other->Release();

  ASSERT_TRUE(h.ConnectInput());  // DVD packs: AC-3, mode 1
  // The cast goes through IBaseFilter because the filter implements several COM interfaces, and a
  // direct conversion to IUnknown would be ambiguous.
  IUnknown *filter = static_cast<IBaseFilter *>(h.filter);
  ASSERT_EQ(page->SetObjects(1, &filter), S_OK);
  ASSERT_EQ(page->Activate(nullptr, nullptr, FALSE), S_OK);
  HWND dialog = platform::LastDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(platform::DialogItemText(dialog, kAudioPageStereo), "Stereo");
  EXPECT_EQ(platform::DialogItemText(dialog, kAudioPageSurround), "Dolby Surround");
  EXPECT_EQ(IsDlgButtonChecked(dialog, kAudioPageSurround), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, kAudioPageStereo), UINT(BST_UNCHECKED));
  // A click applies at once; the page never asks for Apply.
  ASSERT_TRUE(platform::ClickDialogButton(dialog, kAudioPageStereo));
  // The mask takes the surround bit and bit 7 together: after a click on stereo both have to be
  // clear, while the stream type bits between are left aside.
  EXPECT_EQ(Mode(h.Settings()) & 0x81u, 0u);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  ASSERT_TRUE(platform::ClickDialogButton(dialog, kAudioPageSurround));
  EXPECT_EQ(Mode(h.Settings()) & 0x81u, 1u);
  // A command message counts as handled and returns 1; a message the page has no use for returns
  // 0.
  EXPECT_EQ(platform::SendDialogMessage(dialog, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0), 1);
  EXPECT_EQ(platform::SendDialogMessage(dialog, 0x0200, 0, 0), 0);
  ASSERT_EQ(page->Deactivate(), S_OK);

  // Pass-through shows as surround, and any click turns it off.
  h.Settings()->SetMode(kAudioModePassThrough);
  ASSERT_EQ(page->SetObjects(1, &filter), S_OK);
  ASSERT_EQ(page->Activate(nullptr, nullptr, FALSE), S_OK);
  dialog = platform::LastDialog();
  EXPECT_EQ(IsDlgButtonChecked(dialog, kAudioPageSurround), UINT(BST_CHECKED));
  // The button is already checked, yet the click must still write the mode. A page that acted only
  // on a change of selection would leave pass-through on.
  ASSERT_TRUE(platform::ClickDialogButton(dialog, kAudioPageSurround));
  EXPECT_EQ(Mode(h.Settings()) & 0x81u, 1u);
  page->Deactivate();
  // An empty object list detaches the page from the filter before the page itself is released.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  page->Release();
}

// ---------------------------------------------------------------------------
// The library

TEST_F(AudioFilter, TheLibraryRegistersItsFilterAndPageAndExportsOnlyItsEntryPoints) {
  const std::string lib = BinDir() + "/libOVAudio.so";
  std::string out;
  // Registration runs in a separate program, so OV_REGISTRY points it at the registry of this
  // test; the entries it writes are then read back here.
  ASSERT_EQ(Shell("OV_REGISTRY='" + registry.Path() + "' '" + BinDir() + "/regsvr' '" + lib + "'", &out), 0) << out;
  bool found = false;
  for (const platform::RegisteredFilter &f : platform::RegisteredFilters()) {
    if (f.clsid != CLSID_AudioDecoderFilter) continue;
    found = true;
    EXPECT_EQ(f.name, "Orvane Mpeg Audio Decoder");
    EXPECT_EQ(f.merit, 0x600000u);
    ASSERT_EQ(f.pins.size(), 2u);
    // The pin names in the registration, "Input" and "Output", are not the names the live pins
    // give.
    EXPECT_EQ(f.pins[0].name, "Input");
    EXPECT_FALSE(f.pins[0].output);
    ASSERT_EQ(f.pins[0].types.size(), 4u);
    EXPECT_EQ(f.pins[0].types[0].minor, MEDIASUBTYPE_DOLBY_AC3);
    EXPECT_EQ(f.pins[0].types[3].major, MEDIATYPE_Stream);
    EXPECT_EQ(f.pins[1].name, "Output");
    EXPECT_TRUE(f.pins[1].output);
    ASSERT_EQ(f.pins[1].types.size(), 1u);
    EXPECT_EQ(f.pins[1].types[0].minor, MEDIASUBTYPE_PCM);
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(platform::FindFiltersForInput(MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO).empty());

  CoInitialize(nullptr);
  IBaseFilter *filter = nullptr;
  // Here the filter is made by class identifier from the registered library, while the tests above
  // work with the class directly.
  ASSERT_EQ(CoCreateInstance(CLSID_AudioDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void **>(&filter)),
            S_OK);
  IAudioDecoderSettings *settings = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IAudioDecoderSettings, reinterpret_cast<void **>(&settings)), S_OK);
  // The same start state as in process: surround on and stream type LPCM until an input type is
  // set.
  EXPECT_EQ(Mode(settings), 5u);
  settings->Release();
  ISpecifyPropertyPages *pages = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void **>(&pages)), S_OK);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_EQ(ids.pElems[0], CLSID_AudioDecoderPage);
  // The array of page identifiers belongs to the caller.
  CoTaskMemFree(ids.pElems);
  pages->Release();
  FILTER_INFO info;
  filter->QueryFilterInfo(&info);
  // The filter was never added to a graph, so FILTER_INFO brought no graph reference that would
  // need releasing.
  filter->Release();
  IPropertyPage *page = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioDecoderPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void **>(&page)),
            S_OK);
  page->Release();
  // With the page, the filter and its interfaces released, nothing from the library is in use when
  // COM is asked to unload it.
  CoFreeUnusedLibraries();
  CoUninitialize();

  void *handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  for (const char *name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  // These names are internal to the library. An exported global on ELF systems can be bound to one
  // of the same name in the loading program, and this test program itself uses an AudioBitReader.
  for (const char *name : {"AMovieDllRegisterServer2", "g_Templates", "AudioBitReader", "InitCpuFlags"})
    EXPECT_EQ(dlsym(handle, name), nullptr) << name;
  dlclose(handle);

  // Unregistering has to remove the filter from the same registry that the first command filled.
  ASSERT_EQ(Shell("OV_REGISTRY='" + registry.Path() + "' '" + BinDir() + "/regsvr' -u '" + lib + "'", &out), 0) << out;
  for (const platform::RegisteredFilter &f : platform::RegisteredFilters())
    EXPECT_NE(f.clsid, CLSID_AudioDecoderFilter);
}
