// The DirectSound stand-in: buffer creation, locks with the two-region
// wrap, the software mix (samples, rates, volume, pan, master volume,
// clipping), play positions, and notifications as the play clock passes
// their offsets.
#include <dsound.h>
#include <gtest/gtest.h>
#include <platform/sound.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Gives each test a reset sound state and one device at the normal cooperative level. Buffers from
// Make and handles from Event are kept in lists that TearDown empties, so a test releases only the
// further references it takes itself.
class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetSound();
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  }
  void TearDown() override {
    // Buffers go before the device they came from, and events are closed last because a buffer may
    // still hold them as notification handles.
    for (IDirectSoundBuffer *b : buffers) b->Release();
    if (ds) ds->Release();
    for (HANDLE e : events) CloseHandle(e);
    // A forgotten reference shows up here. The count has to be read before the reset that follows.
    EXPECT_EQ(platform::LiveSoundObjects().total(), 0) << "sound objects left alive";
    platform::ResetSound();
  }

  // A secondary buffer holding these bytes.
  IDirectSoundBuffer *Make(int channels, DWORD rate, int bits, const std::vector<uint8_t> &bytes,
                           DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY |
                                         DSBCAPS_CTRLPOSITIONNOTIFY) {
    // Derives the dependent fields: 2 channels of 16 bits at 44100 give a block of 4 bytes and
    // 176400 bytes per second.
    WAVEFORMATEX f = {WAVE_FORMAT_PCM,           WORD(channels), rate, rate * channels * bits / 8,
                      WORD(channels * bits / 8), WORD(bits),     0};
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), flags, DWORD(bytes.size()), 0, &f};
    IDirectSoundBuffer *b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    if (!b) return nullptr;
    buffers.push_back(b);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // A lock of the whole buffer from offset 0 cannot wrap, so the first region covers all the
    // bytes and is the only one copied.
    EXPECT_EQ(b->Lock(0, DWORD(bytes.size()), &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, bytes.data(), n1);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    return b;
  }
  static std::vector<uint8_t> Mono16(const std::vector<int16_t> &samples) {
    std::vector<uint8_t> out;
    for (int16_t s : samples) {
      // Low byte first, as PCM wants: -200 is 0xFF38 and becomes 0x38, 0xFF.
      out.push_back(uint8_t(s));
      out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
  }
  static std::vector<int16_t> Mix(size_t frames) {
    // The mix is interleaved stereo, two values per frame, left first.
    std::vector<int16_t> out(2 * frames);
    platform::MixSound(out.data(), frames);
    return out;
  }
  static std::vector<int16_t> Left(const std::vector<int16_t> &mix) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < mix.size(); i += 2) out.push_back(mix[i]);
    return out;
  }
  HANDLE Event() {
    // Manual reset, so that polling with Signalled does not clear the event; tests reset it
    // themselves.
    events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    return events.back();
  }
  static bool Signalled(HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; }

  IDirectSound *ds = nullptr;
  std::vector<IDirectSoundBuffer *> buffers;
  std::vector<HANDLE> events;
};

TEST_F(Sound, CreateSoundBufferChecksItsDescription) {
  WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  struct Case {
    const char *name;
    DWORD size, flags, bytes;
    WAVEFORMATEX format;
    bool withFormat;
    HRESULT expected;
  };
  // Returns a changed copy of the good format, leaving pcm intact for the other cases.
  auto with = [&](auto change) {
    WAVEFORMATEX f = pcm;
    change(f);
    return f;
  };
  // The cases sit right at the limits: rates of 99 and 100001, a size one above DSBSIZE_MAX, and 2
  // bytes where a frame takes 4. Where channels or bits change, the block align changes too (3 *
  // 16 / 8 = 6), so the refusal is not caused by a mismatch between them.
  const Case cases[] = {
      {"good", sizeof(DSBUFFERDESC), 0, 4096, pcm, true, DS_OK},
      {"wrong size field", sizeof(DSBUFFERDESC) + 4, 0, 4096, pcm, true, DSERR_INVALIDPARAM},
      {"no format", sizeof(DSBUFFERDESC), 0, 4096, pcm, false, DSERR_INVALIDPARAM},
      {"float samples", sizeof(DSBUFFERDESC), 0, 4096, with([](WAVEFORMATEX &f) { f.wFormatTag = 3; }), true,
       DSERR_BADFORMAT},
      {"three channels", sizeof(DSBUFFERDESC), 0, 4096,
       with([](WAVEFORMATEX &f) { f.nChannels = 3, f.nBlockAlign = 6; }), true, DSERR_BADFORMAT},
      {"24 bits", sizeof(DSBUFFERDESC), 0, 4096,
       with([](WAVEFORMATEX &f) { f.wBitsPerSample = 24, f.nBlockAlign = 6; }), true, DSERR_BADFORMAT},
      {"block align wrong", sizeof(DSBUFFERDESC), 0, 4096, with([](WAVEFORMATEX &f) { f.nBlockAlign = 3; }), true,
       DSERR_BADFORMAT},
      {"rate too low", sizeof(DSBUFFERDESC), 0, 4096, with([](WAVEFORMATEX &f) { f.nSamplesPerSec = 99; }), true,
       DSERR_BADFORMAT},
      {"rate too high", sizeof(DSBUFFERDESC), 0, 4096, with([](WAVEFORMATEX &f) { f.nSamplesPerSec = 100001; }), true,
       DSERR_BADFORMAT},
      {"no bytes", sizeof(DSBUFFERDESC), 0, 0, pcm, true, DSERR_INVALIDPARAM},
      {"less than a frame", sizeof(DSBUFFERDESC), 0, 2, pcm, true, DSERR_INVALIDPARAM},
      {"too large", sizeof(DSBUFFERDESC), 0, DSBSIZE_MAX + 1, pcm, true, DSERR_INVALIDPARAM},
      {"primary with bytes", sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 4096, pcm, false, DSERR_INVALIDPARAM},
      {"primary with a format", sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, pcm, true, DSERR_INVALIDPARAM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WAVEFORMATEX f = c.format;
    DSBUFFERDESC desc = {c.size, c.flags, c.bytes, 0, c.withFormat ? &f : nullptr};
    // Starts as a non-null value, so the null check below proves that a failing call clears the
    // pointer.
    IDirectSoundBuffer *b = reinterpret_cast<IDirectSoundBuffer *>(1);
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), c.expected);
    if (c.expected == DS_OK) {
      ASSERT_NE(b, nullptr);
      b->Release();
    } else {
      EXPECT_EQ(b, nullptr);
    }
  }
  // Nothing is made before the cooperative level is set.
  IDirectSound *fresh = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &fresh, nullptr), DS_OK);
  // The same values as the good case above, which leaves the missing cooperative level as the only
  // reason to refuse.
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), 0, 4096, 0, &pcm};
  IDirectSoundBuffer *b = nullptr;
  EXPECT_EQ(fresh->CreateSoundBuffer(&desc, &b, nullptr), DSERR_PRIOLEVELNEEDED);
  fresh->Release();
}

TEST_F(Sound, PrimaryBufferIsOnePerDeviceAndSetsTheMasterVolume) {
  // A primary buffer is described with no size and no format; giving either is refused, as the
  // cases above show.
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, 0, nullptr};
  IDirectSoundBuffer *primary = nullptr, *again = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &again, nullptr), DS_OK);
  EXPECT_EQ(primary, again);
  // The second creation returned the same object with one more reference. This drops it, and
  // TearDown drops the first.
  again->Release();
  buffers.push_back(primary);
  void *p = nullptr;
  DWORD n = 0;
  // The device is at the normal level, which does not allow writing to the primary buffer.
  EXPECT_EQ(primary->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_PRIOLEVELNEEDED);

  IDirectSoundBuffer *b = Make(1, 44100, 16, Mono16({20000, -20000, 1000, 0}));
  // The loop is four frames long, so each Mix(4) ends where it began and the next mix starts at
  // the first sample again.
  b->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_EQ(Left(Mix(4)), (std::vector<int16_t>{20000, -20000, 1000, 0}));
  EXPECT_EQ(primary->SetVolume(DSBVOLUME_MIN), DS_OK);
  EXPECT_EQ(Left(Mix(4)), (std::vector<int16_t>{0, 0, 0, 0})) << "master at the floor is silence";
  // Volume is in hundredths of a decibel: -6.02 dB is a factor of about 0.5, which takes 20000 to
  // about 10000. The tolerance of 20 allows for rounding.
  EXPECT_EQ(primary->SetVolume(-602), DS_OK);  // about half the amplitude
  const std::vector<int16_t> half = Left(Mix(1));
  EXPECT_NEAR(half[0], 10000, 20);
}

TEST_F(Sound, MixAddsSamplesAtEveryFormatAndRate) {
  struct Case {
    const char *name;
    int channels, bits;
    DWORD rate;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> expected;  // left, right pairs
  };
  // 8-bit samples are unsigned around 0x80: 0xFF gives 127 * 256 = 32512 and 0x00 gives -32768. At
  // half the output rate each sample spans two frames and the one between is the average, so 100
  // and 300 give 200; four samples make seven frames up to the last one.
  const Case cases[] = {
      {"16-bit stereo at the output rate",
       2,
       16,
       44100,
       Mono16({100, -200, 32767, -32768}),
       {100, -200, 32767, -32768}},
      {"16-bit mono to both sides", 1, 16, 44100, Mono16({-5, 7}), {-5, -5, 7, 7}},
      {"8-bit stereo", 2, 8, 44100, {0x80, 0xFF, 0x00, 0x81}, {0, 32512, -32768, 256}},
      {"half rate: every second output frame between two samples",
       1,
       16,
       22050,
       Mono16({0, 100, 300, -100}),
       {0, 0, 50, 50, 100, 100, 200, 200, 300, 300, 100, 100, -100, -100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IDirectSoundBuffer *b = Make(c.channels, c.rate, c.bits, c.bytes);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(Mix(c.expected.size() / 2), c.expected);
    // The buffer lives until TearDown, so it is stopped to keep it out of the next case's mix.
    b->Stop();
  }
}

TEST_F(Sound, VolumePanFrequencyAndClipping) {
  IDirectSoundBuffer *a = Make(1, 44100, 16, Mono16({20000, 20000, 20000, 20000}));
  IDirectSoundBuffer *b = Make(1, 44100, 16, Mono16({20000, -30000, 10, 10}));
  a->Play(0, 0, DSBPLAY_LOOPING);
  b->Play(0, 0, DSBPLAY_LOOPING);
  // The first frame adds up to 40000 and is held at 32767; the second is 20000 - 30000 = -10000
  // and passes unchanged.
  EXPECT_EQ(Mix(2), (std::vector<int16_t>{32767, 32767, -10000, -10000})) << "sums clip to 16 bits";
  b->Stop();
  // Pan attenuates the other side; the floor silences it.
  EXPECT_EQ(a->SetPan(DSBPAN_LEFT), DS_OK);
  EXPECT_EQ(Mix(1), (std::vector<int16_t>{20000, 0}));
  // A positive pan lowers the left side, here by 6.02 dB to about half, and leaves the right at
  // full level.
  EXPECT_EQ(a->SetPan(602), DS_OK);
  std::vector<int16_t> m = Mix(1);
  EXPECT_NEAR(m[0], 10000, 20);
  EXPECT_EQ(m[1], 20000);
  EXPECT_EQ(a->SetPan(DSBPAN_RIGHT + 1), DSERR_INVALIDPARAM);
  EXPECT_EQ(a->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(a->SetVolume(-1204), DS_OK);  // a quarter
  m = Mix(1);
  // The pan of 602 still applies, so the right side is measured, where only the volume acts:
  // -12.04 dB takes 20000 to about 5000.
  EXPECT_NEAR(m[1], 5000, 20);
  LONG v = 0;
  EXPECT_EQ(a->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, -1204);
  // Frequency: the original rate again for 0, the range otherwise.
  EXPECT_EQ(a->SetFrequency(50), DSERR_INVALIDPARAM);
  EXPECT_EQ(a->SetFrequency(22050), DS_OK);
  DWORD f = 0;
  EXPECT_EQ(a->GetFrequency(&f), DS_OK);
  EXPECT_EQ(f, 22050u);
  EXPECT_EQ(a->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  EXPECT_EQ(a->GetFrequency(&f), DS_OK);
  EXPECT_EQ(f, 44100u);
  // Controls the buffer was not made with are not there.
  IDirectSoundBuffer *plain = Make(1, 44100, 16, Mono16({1, 2}), 0);
  EXPECT_EQ(plain->SetVolume(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetFrequency(8000), DSERR_CONTROLUNAVAIL);
  void *notify = reinterpret_cast<void *>(1);
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundNotify, &notify), E_NOINTERFACE);
  EXPECT_EQ(notify, nullptr);
}

TEST_F(Sound, LockWrapsIntoTwoRegions) {
  std::vector<uint8_t> bytes(100);
  // Each byte holds its own index, so a value read through a region tells which offset it came
  // from.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  IDirectSoundBuffer *b = Make(1, 44100, 16, bytes);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // 40 bytes from offset 80 of 100: the first region is bytes 80 to 99, and the other 20 wrap
  // round to bytes 0 to 19.
  ASSERT_EQ(b->Lock(80, 40, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 20u);
  EXPECT_EQ(n2, 20u);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(p1)[0], 80) << "the regions hold the buffer's bytes";
  EXPECT_EQ(static_cast<uint8_t *>(p2)[19], 19);
  void *q1 = nullptr;
  DWORD m1 = 0;
  EXPECT_EQ(b->Lock(0, 4, &q1, &m1, nullptr, nullptr, 0), DSERR_INVALIDCALL) << "one lock at a time";
  std::memset(p1, 0xAA, n1);
  std::memset(p2, 0xBB, n2);
  // The refused call leaves the lock in place, so the correct Unlock after it still succeeds.
  EXPECT_EQ(b->Unlock(p2, n1, p1, n2), DSERR_INVALIDPARAM) << "regions swapped";
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  uint8_t now[100];
  ASSERT_TRUE(platform::ReadSoundBuffer(b, 0, now, 100));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(now[i], i < 20 ? 0xBB : i >= 80 ? 0xAA : i) << "byte " << i;

  struct Bad {
    DWORD offset, bytes;
    bool second;
  };
  // An offset equal to the size, no bytes, more bytes than the buffer holds, and a range that
  // wraps (90 + 20 = 110) with nowhere to return the second region.
  for (const Bad &c : {Bad{100, 4, true}, Bad{0, 0, true}, Bad{0, 101, true}, Bad{90, 20, false}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, c.second ? &p2 : nullptr, c.second ? &n2 : nullptr, 0),
              DSERR_INVALIDPARAM);
  }
  // With this flag the byte count is ignored, so the zero that was refused above is accepted. Only
  // the sum of the two regions is checked, not where they split.
  ASSERT_EQ(b->Lock(7, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1 + n2, 100u);
  EXPECT_EQ(b->Unlock(p1, 0, p2, 0), DS_OK) << "writing nothing back";
  ASSERT_TRUE(platform::ReadSoundBuffer(b, 0, now, 100));
  EXPECT_EQ(now[50], 50);
}

TEST_F(Sound, PlayPositionsStopsAndNotifications) {
  // 1000 mono frames, 2000 bytes; events at the start, the middle and the stop.
  IDirectSoundBuffer *b = Make(1, 44100, 16, std::vector<uint8_t>(2000, 0));
  void *p = nullptr;
  // The interface is counted, so the test has to release it at the end or TearDown would find the
  // buffer still alive.
  ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, &p), S_OK);
  IDirectSoundNotify *notify = static_cast<IDirectSoundNotify *>(p);
  HANDLE start = Event(), middle = Event(), stop = Event();
  const DSBPOSITIONNOTIFY positions[3] = {{0, start}, {1000, middle}, {DSBPN_OFFSETSTOP, stop}};
  // Valid offsets run from 0 to 1999, so 2000 is the first one outside.
  const DSBPOSITIONNOTIFY outside = {2000, start};
  EXPECT_EQ(notify->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
  ASSERT_EQ(notify->SetNotificationPositions(3, positions), DS_OK);

  DWORD play = 0, write = 0, status = 0;
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(notify->SetNotificationPositions(3, positions), DSERR_INVALIDCALL) << "not while playing";
  EXPECT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  struct Step {
    size_t frames;
    DWORD play;
    bool start, middle, stop;
  };
  // Each event fires in the pull that passes its offset, once.
  const Step steps[] = {
      {10, 20, true, false, false},     {490, 1000, false, false, false}, {1, 1002, false, true, false},
      {498, 1998, false, false, false}, {1, 0, false, false, false},      {1, 2, true, false, false},
      {2000, 2, true, true, false},
  };
  // An event fires when the frame at its offset is played, not when the position reaches it: 10 +
  // 490 frames stop at byte 1000 with nothing fired, and one more frame fires the middle. Likewise
  // the wrap to 0 is silent until the next frame. 2000 frames are two full loops, back to byte 2,
  // and pass both offsets without a stop.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.frames);
    // With no output array the play clock still advances, which is all that this test needs.
    platform::MixSound(nullptr, s.frames);
    EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, s.play);
    // 441 frames are 10 ms at 44100, or 882 bytes, wrapped at the buffer's end: play at 1998 gives
    // write at 880.
    EXPECT_EQ(write, (s.play + 441 * 2) % 2000) << "10 ms ahead";
    EXPECT_EQ(Signalled(start), s.start);
    EXPECT_EQ(Signalled(middle), s.middle);
    EXPECT_EQ(Signalled(stop), s.stop);
    // Clears the events so that the next step sees only what its own pull fired.
    for (HANDLE e : events) ResetEvent(e);
  }
  // Played once, the buffer stops at its end and goes back to its start.
  ASSERT_EQ(b->SetCurrentPosition(1500), DS_OK);
  EXPECT_EQ(b->SetCurrentPosition(2000), DSERR_INVALIDPARAM);
  // The refused position left 1500 in force. That is frame 750, so 250 frames remain and a pull of
  // 300 runs past the end.
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  platform::MixSound(nullptr, 300);
  EXPECT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  // A stopped buffer has no lead: write equals play instead of being 882 bytes ahead.
  EXPECT_EQ(write, 0u);
  EXPECT_FALSE(Signalled(start)) << "the end of a buffer played once is not its start";
  EXPECT_TRUE(Signalled(stop));
  ResetEvent(stop);
  // Stop fires the stop event only for a playing buffer.
  EXPECT_EQ(b->Stop(), DS_OK);
  EXPECT_FALSE(Signalled(stop));
  b->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_EQ(b->Stop(), DS_OK);
  EXPECT_TRUE(Signalled(stop));
  notify->Release();
}

TEST_F(Sound, DevicesAndFaults) {
  // With false as its second value this output offers no driver, so creating a device has to fail
  // and clear the pointer. The plain reset further down brings the usual output back.
  platform::ResetSound(platform::SoundOutput{44100, false});
  IDirectSound *none = reinterpret_cast<IDirectSound *>(1);
  EXPECT_EQ(DirectSoundCreate(nullptr, &none, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(none, nullptr);
  platform::ResetSound();
  // The final 1 lets one Stop through before the fault: the first call succeeds, the second fails,
  // and the third shows that the fault is used up.
  platform::FailNextSoundCall(platform::DSCall::Stop, DSERR_GENERIC, 1);
  IDirectSoundBuffer *b = Make(1, 44100, 16, Mono16({1, 2}));
  EXPECT_EQ(b->Stop(), DS_OK);
  EXPECT_EQ(b->Stop(), DSERR_GENERIC) << "the second stop fails";
  EXPECT_EQ(b->Stop(), DS_OK);
  // A buffer keeps its device alive; released last, the device goes with it.
  IDirectSound *device = ds;
  // Cleared so that TearDown does not release the device a second time.
  ds = nullptr;
  // The remaining count comes from the buffer's hold on the device. TearDown later releases that
  // buffer, and its leak check then proves that the device went too.
  EXPECT_GT(device->Release(), 0u);
  EXPECT_EQ(platform::LiveSoundObjects().devices, 1);
  EXPECT_STREQ(platform::SoundBackendName(), "headless");
}

}  // namespace
