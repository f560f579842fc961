// The sound manager: channels handed out in turn, music and protected
// effects kept, failed loads, the master volume, and no device at all.
#include "sound_manager.h"

#include "sound_support.h"

using namespace soundtest;

namespace {

// Each test builds its own manager beside the base fixture's device. The inherited TearDown counts
// the sound objects still alive, so a manager has to be destroyed before its test body ends.
class Manager : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    // 50 stereo frames for the effect and 5000 for the music. Both members hold file paths, not
    // samples.
    effect = Wave("fx.wav", Tone(50, 1));
    music = Wave("music.wav", Tone(5000, 2));
  }
  // Gives -1 for a pointer that is in no slot. Use it on a ready manager only: without a device
  // GetChannel returns null for each index, so a null channel would match slot 0.
  int IndexOf(DSoundManager &m, DSoundChannel *channel) {
    for (int i = 0; i < DSoundManager::kChannels; ++i)
      if (m.GetChannel(i) == channel) return i;
    return -1;
  }
  std::string effect, music;
};

}  // namespace

TEST_F(Manager, ChannelsAreHandedOutInTurn) {
  DSoundManager m(nullptr);
  ASSERT_EQ(m.IsReady(), 1);
  // Nine effects: channels 0-7, then the oldest started again.
  for (int i = 0; i < 9; ++i) {
    DSoundChannel *c = PlayEffect(&m, effect.c_str());
    ASSERT_NE(c, nullptr);
    // The ninth pass, i = 8, has to come back to 8 % 8 = 0.
    EXPECT_EQ(IndexOf(m, c), i % 8);
    EXPECT_EQ(c->GetKind(), SoundKindEffect);
    EXPECT_EQ(c->IsPlaying(), 0) << "loaded, not played";
  }
  // The ninth effect took channel 0, so the search goes on from 1.
  EXPECT_EQ(m.GetNextIndex(), 1);
  EXPECT_EQ(platform::LiveSoundObjects().buffers, 9) << "eight channels and the primary buffer";
  // A stopped channel is free, and taken before any that holds a sound.
  m.StopChannel(5);
  // The search starts at 1, and channels 1 to 4 still hold effects. Getting 5 shows that a free
  // channel further on wins over restarting the effect at 1.
  EXPECT_EQ(IndexOf(m, PlayEffect(&m, effect.c_str())), 5);
  EXPECT_EQ(m.GetNextIndex(), 6);
}

TEST_F(Manager, MusicAndProtectedEffectsAreNeverTakenOver) {
  DSoundManager m(nullptr);
  DSoundChannel *tune = PlayMusic(&m, music.c_str());
  ASSERT_NE(tune, nullptr);
  EXPECT_EQ(IndexOf(m, tune), 0);
  for (int i = 1; i < 8; ++i) ASSERT_EQ(IndexOf(m, PlayEffect(&m, effect.c_str())), i);
  // All eight hold sounds: the next effect takes the first effect after
  // the search position, never the music.
  EXPECT_EQ(m.GetNextIndex(), 0);
  // The search begins at 0, passes over the music there and restarts the effect on 1.
  EXPECT_EQ(IndexOf(m, PlayEffect(&m, effect.c_str())), 1);
  // Protected effects stay as well.
  for (int i = 2; i < 8; ++i) m.StopChannel(i);
  // With channel 1 stopped too, only the music on 0 is left, so the seven protected effects below
  // fill the remaining channels exactly.
  m.StopChannel(1);
  for (int i = 1; i < 8; ++i) ASSERT_NE(m.Play(effect.c_str(), SoundKindProtectedEffect), nullptr);
  // With one music and seven protected channels there is nothing to take over, so a plain effect
  // and a second piece of music both get null.
  EXPECT_EQ(m.Play(effect.c_str(), SoundKindEffect), nullptr);
  EXPECT_EQ(m.Play(music.c_str(), SoundKindMusic), nullptr);
  EXPECT_EQ(tune->GetKind(), SoundKindMusic);
  EXPECT_EQ(tune->HasBuffer(), 1);
  m.StopAll();
  // StopAll spares no kind: music and protected effects lose their buffers as well, while the
  // channel objects stay.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.GetChannel(i)->HasBuffer(), 0);
}

TEST_F(Manager, FailedLoadsAndBadRequests) {
  DSoundManager m(nullptr);
  ASSERT_NE(PlayEffect(&m, effect.c_str()), nullptr);
  // One good load moves the search to channel 1, so the failures below can be told from a position
  // that never moved.
  ASSERT_EQ(m.GetNextIndex(), 1);
  const std::string missing = dir.File("missing.wav");
  EXPECT_EQ(PlayEffect(&m, missing.c_str()), nullptr);
  EXPECT_EQ(PlayMusic(&m, missing.c_str()), nullptr);
  EXPECT_EQ(m.GetNextIndex(), 1) << "a failed load leaves the search position";
  // Both failed loads land on channel 1. The music request came last, so its kind replaces the
  // effect's.
  EXPECT_EQ(m.GetChannel(1)->GetKind(), SoundKindMusic) << "the kind is set even so";
  EXPECT_EQ(m.GetChannel(1)->HasBuffer(), 0);
  EXPECT_EQ(IndexOf(m, PlayEffect(&m, effect.c_str())), 1) << "the same channel is tried again";

  EXPECT_EQ(PlayEffect(nullptr, effect.c_str()), nullptr);
  EXPECT_EQ(PlayEffect(&m, nullptr), nullptr);
  EXPECT_EQ(PlayMusic(nullptr, music.c_str()), nullptr);
  EXPECT_EQ(PlayMusic(&m, nullptr), nullptr);
  // An unknown kind plays nothing and disturbs no channel.
  for (int i = 2; i < 8; ++i) ASSERT_NE(PlayEffect(&m, effect.c_str()), nullptr);
  for (BYTE kind : {BYTE(0), BYTE(5)}) EXPECT_EQ(m.Play(effect.c_str(), kind), nullptr);
  // All eight channels were filled first, so a request that wrongly took one over would have had
  // to disturb a loaded sound.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.GetChannel(i)->HasBuffer(), 1);
  // Out-of-range indices are ignored.
  m.PlayChannel(8, 0);
  m.StopChannel(-1);
  EXPECT_EQ(m.GetChannel(8), nullptr);
  m.PlayChannel(0, 0);
  EXPECT_EQ(m.GetChannel(0)->IsPlaying(), 1);
}

TEST_F(Manager, FindPlayingMusicSkipsPausedAndStoppedMusic) {
  DSoundManager m(nullptr);
  EXPECT_EQ(m.FindPlayingMusic(), nullptr);
  DSoundChannel *first = PlayMusic(&m, music.c_str());
  DSoundChannel *second = PlayMusic(&m, music.c_str());
  DSoundChannel *fx = PlayEffect(&m, effect.c_str());
  ASSERT_TRUE(first && second && fx);
  // A playing effect is in place before the first check, so the search has to look at the kind as
  // well as the playing state.
  fx->Play(0, 1);
  EXPECT_EQ(m.FindPlayingMusic(), nullptr) << "loaded music that is not playing";
  first->Play(0, 1);
  second->Play(0, 1);
  // When both pieces play, the one on the lower channel is returned.
  EXPECT_EQ(m.FindPlayingMusic(), first);
  first->Pause();
  EXPECT_EQ(m.FindPlayingMusic(), second);
  second->Stop();
  EXPECT_EQ(m.FindPlayingMusic(), nullptr);
  first->Resume();
  EXPECT_EQ(m.FindPlayingMusic(), first);
}

TEST_F(Manager, MasterVolumeReachesTheMix) {
  DSoundManager m(nullptr, DSSCL_PRIORITY);
  EXPECT_EQ(m.GetMasterVolumePercent(), 100);
  EXPECT_EQ(m.GetMasterVolume(), 0);
  // Two stereo frames of one constant value. The sound is played looping, so each one-frame pull
  // below reads the same level however many came before.
  const std::string loud = Wave("loud.wav", {20000, 20000, 20000, 20000});
  DSoundChannel *c = PlayEffect(&m, loud.c_str());
  ASSERT_NE(c, nullptr);
  c->Play(0, 1);
  EXPECT_EQ(Pull(1), (std::vector<int16_t>{20000, 20000}));
  m.SetMasterVolumePercent(50);
  // Volumes are in hundredths of a decibel: -1999 is -19.99 dB, a factor of about 0.1001, which
  // turns 20000 into about 2002.
  EXPECT_EQ(m.GetMasterVolume(), -1999);
  const std::vector<int16_t> tenth = Pull(1);
  EXPECT_NEAR(tenth[0], 2002, 4) << "-19.99 dB";
  m.SetMasterVolumePercent(-1);
  EXPECT_EQ(m.GetMasterVolumePercent(), 0);
  EXPECT_EQ(Pull(1), (std::vector<int16_t>{0, 0}));
  // Zero is full volume, and values above it are clamped to it.
  m.SetMasterVolume(123);
  EXPECT_EQ(m.GetMasterVolume(), 0);
}

TEST_F(Manager, WithoutADeviceNothingPlays) {
  platform::ResetSound(platform::SoundOutput{44100, false});
  DSoundManager m(nullptr);
  EXPECT_EQ(m.IsReady(), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.GetChannel(i), nullptr);
  EXPECT_EQ(PlayEffect(&m, effect.c_str()), nullptr);
  EXPECT_EQ(PlayMusic(&m, music.c_str()), nullptr);
  EXPECT_EQ(m.FindPlayingMusic(), nullptr);
  m.StopAll();
  m.SetMasterVolumePercent(50);
  // The volume is kept and converted even with no device to apply it to.
  EXPECT_EQ(m.GetMasterVolume(), -1999);
}

TEST_F(Manager, DeletingTheManagerReleasesEverything) {
  DSoundManager *m = new DSoundManager(nullptr);
  PlayMusic(m, music.c_str())->Play(0, 1);
  PlayEffect(m, effect.c_str())->Play(0, 0);
  // The 50-frame effect ends within these 100 frames while the looping music goes on, so the
  // delete meets both a finished and a running channel.
  Pull(100);
  delete m;
  device->Release();
  // The fixture's device is released early so that the total can reach zero. The null keeps
  // TearDown from releasing it twice.
  device = nullptr;
  EXPECT_EQ(platform::LiveSoundObjects().total(), 0);
}
