// The music cross-fade: an actor that lowers the playing music to 25 % in
// equal steps, stops it, starts the next piece at 0 % and raises it from
// 25 % to 100 %, one step per run of the actor list.
#include "sound_support.h"
#include "spawn.h"

using namespace soundtest;

namespace {

class Fade : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    MusicFadeActive = 0;
    manager = new DSoundManager(nullptr);
    list = CreateActorList();
    first = Wave("first.wav", Tone(3000, 1));
    second = Wave("second.wav", Tone(3000, 2));
  }
  void TearDown() override {
    delete list;
    delete manager;
    MusicFadeActive = 0;
    SoundTest::TearDown();
  }
  DSoundChannel *PlayingMusic(int percent) {
    DSoundChannel *c = PlayMusic(manager, first.c_str());
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    c->SetVolumePercent(percent);
    c->Play(0, 1);
    return c;
  }
  // The music volumes after each frame until the fade actor has gone: the
  // old channel's while it holds a sound, then the new one's.
  struct Frame {
    int oldVolume;  // -1: stopped
    int newVolume;  // -1: not started
  };
  std::vector<Frame> Run(DSoundChannel *old, int maxFrames = 100) {
    std::vector<Frame> frames;
    for (int i = 0; i < maxFrames && list->GetCount() > 0; ++i) {
      list->RunAll();
      DSoundChannel *now = manager->FindPlayingMusic();
      const bool oldPlays = old && old->HasBuffer() && now == old;
      frames.push_back({oldPlays ? old->GetVolumePercent() : -1, !oldPlays && now ? now->GetVolumePercent() : -1});
      if (now && now != old) {
        EXPECT_STREQ(now->GetName(), second.c_str());
      }
    }
    return frames;
  }

  DSoundManager *manager = nullptr;
  CActorList *list = nullptr;
  std::string first, second;
};

}  // namespace

TEST_F(Fade, TimelinesOfAFade) {
  const struct {
    const char *name;
    int startPercent;  // -1: no music playing
    bool withFile;
    int frames;
    std::vector<int> oldVolumes, newVolumes;  // per frame; -1 none
  } cases[] = {
      {"three frames from 100 %", 100, true, 3, {75, 50, 25, -1, -1, -1, -1, -1}, {-1, -1, -1, 0, 50, 75, 100, 100}},
      {"from 25 %: stopped after the fade-out all the same",
       25,
       true,
       2,
       {25, 25, -1, -1, -1, -1},
       {-1, -1, 0, 62, 100, 100}},
      {"from 10 %: raised to 25 % and stopped",
       10,
       true,
       4,
       {13, 17, 21, 25, -1, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, 0, 43, 62, 81, 100, 100}},
      {"seven frames: the last step lands on the end",
       100,
       true,
       7,
       {89, 78, 67, 57, 46, 35, 25, -1, -1, -1, -1, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1, -1, -1, 0, 35, 46, 57, 67, 78, 89, 100, 100}},
      {"no music playing: the new one starts at once", -1, true, 2, {-1, -1, -1, -1}, {0, 62, 100, 100}},
      {"no file: the music fades out and stops", 100, false, 3, {75, 50, 25, -1}, {-1, -1, -1, -1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    manager->StopAll();
    DSoundChannel *old = c.startPercent >= 0 ? PlayingMusic(c.startPercent) : nullptr;
    CActor *fade = StartMusicFade(manager, list, c.withFile ? second.c_str() : nullptr, c.frames);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(MusicFadeActive, 1);
    EXPECT_EQ(fade->GetRegister(), c.frames);
    std::vector<int> oldV, newV;
    for (const Frame &f : Run(old)) {
      oldV.push_back(f.oldVolume);
      newV.push_back(f.newVolume);
    }
    EXPECT_EQ(oldV, c.oldVolumes);
    EXPECT_EQ(newV, c.newVolumes);
    EXPECT_EQ(list->GetCount(), 0) << "the fade actor removes itself";
    EXPECT_EQ(MusicFadeActive, 0);
  }
}

TEST_F(Fade, RefusedFadesMakeNothing) {
  PlayingMusic(100);
  EXPECT_EQ(StartMusicFade(manager, list, second.c_str(), 0), nullptr);
  EXPECT_EQ(StartMusicFade(manager, list, second.c_str(), -3), nullptr);
  EXPECT_EQ(StartMusicFade(nullptr, list, second.c_str(), 3), nullptr);
  EXPECT_EQ(StartMusicFade(manager, nullptr, second.c_str(), 3), nullptr);
  EXPECT_EQ(list->GetCount(), 0);
  ASSERT_NE(StartMusicFade(manager, list, second.c_str(), 3), nullptr);
  EXPECT_EQ(StartMusicFade(manager, list, second.c_str(), 3), nullptr) << "one fade at a time";
  EXPECT_EQ(list->GetCount(), 1);
  // With nothing playing and nothing to start there is nothing to fade.
  manager->StopAll();
  delete list;
  list = CreateActorList();
  EXPECT_EQ(MusicFadeActive, 0) << "a fade actor deleted with its list ends the fade";
  EXPECT_EQ(StartMusicFade(manager, list, nullptr, 3), nullptr);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(MusicFadeActive, 0);
}

TEST_F(Fade, AStopThatFailsIsTriedAgainNextFrame) {
  DSoundChannel *old = PlayingMusic(100);
  ASSERT_NE(StartMusicFade(manager, list, second.c_str(), 1), nullptr);
  list->RunAll();
  EXPECT_EQ(old->GetVolumePercent(), 25);
  platform::FailNextSoundCall(platform::DSCall::Stop);
  list->RunAll();
  EXPECT_EQ(old->HasBuffer(), 1) << "not stopped this frame";
  EXPECT_EQ(manager->FindPlayingMusic(), old);
  list->RunAll();
  EXPECT_EQ(old->HasBuffer(), 0);
  DSoundChannel *next = manager->FindPlayingMusic();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetVolumePercent(), 0);
}

TEST_F(Fade, NewMusicThatWillNotOpenEndsTheFade) {
  DSoundChannel *old = PlayingMusic(100);
  const std::string missing = dir.File("missing.wav");
  ASSERT_NE(StartMusicFade(manager, list, missing.c_str(), 2), nullptr);
  std::vector<Frame> frames = Run(old);
  EXPECT_EQ(frames.size(), 4u) << "two steps, the stop with the failed start, the end";
  EXPECT_EQ(manager->FindPlayingMusic(), nullptr);
  EXPECT_EQ(MusicFadeActive, 0);
}

// The game replaces its sound manager during a fade (as CApp::CreateSound
// does): the fade ends with the manager, and touches nothing of the new one.
TEST_F(Fade, AReplacedManagerEndsTheFade) {
  for (const char *file : {second.c_str(), static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(file ? "with new music" : "a fade-out");
    PlayingMusic(100);
    ASSERT_NE(StartMusicFade(manager, list, file, 5), nullptr);
    list->RunAll();
    delete manager;
    manager = new DSoundManager(nullptr);
    list->RunAll();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(MusicFadeActive, 0);
    for (int i = 0; i < DSoundManager::kChannels; ++i) {
      EXPECT_EQ(manager->GetChannel(i)->HasBuffer(), 0) << "channel " << i;
      EXPECT_EQ(manager->GetChannel(i)->GetVolumePercent(), 100) << "channel " << i;
    }
  }
}

// The game stops the faded music itself (as CApp::StopMusic does) and plays
// effects until one lands on the music's channel: the fade leaves that
// effect alone, and goes on to the new music if it has one.
TEST_F(Fade, ASoundThatTakesTheFadedChannelIsLeftAlone) {
  const std::string effect = Wave("effect.wav", Tone(500, 3));
  for (bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "with new music" : "a fade-out");
    manager->StopAll();
    DSoundChannel *music = PlayingMusic(100);
    ASSERT_NE(StartMusicFade(manager, list, withFile ? second.c_str() : nullptr, 5), nullptr);
    list->RunAll();
    EXPECT_EQ(music->GetVolumePercent(), 85);
    music->Stop();
    DSoundChannel *landed = nullptr;
    for (int i = 0; i < DSoundManager::kChannels; ++i) {
      landed = PlayEffect(manager, effect.c_str());
      ASSERT_NE(landed, nullptr);
      landed->Play(0, 0);
    }
    ASSERT_EQ(landed, music) << "the eighth effect takes the music's channel";
    std::vector<int> frames;
    for (int i = 0; i < 20 && list->GetCount() > 0; ++i) {
      list->RunAll();
      frames.push_back(landed->GetVolumePercent());
      EXPECT_EQ(landed->HasBuffer(), 1) << "the effect is not stopped";
    }
    EXPECT_EQ(frames, std::vector<int>(frames.size(), 100));
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(MusicFadeActive, 0);
    if (withFile) {
      // The new music starts at once (on another effect's channel) and is
      // raised over five frames.
      EXPECT_EQ(frames.size(), 7u);
      DSoundChannel *next = manager->FindPlayingMusic();
      ASSERT_NE(next, nullptr);
      EXPECT_NE(next, landed);
      EXPECT_EQ(next->GetVolumePercent(), 100);
    } else {
      EXPECT_EQ(frames.size(), 1u) << "nothing more to fade: the fade ends";
    }
  }
}
