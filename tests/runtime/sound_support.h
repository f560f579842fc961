// Helpers for the sound suites: a fresh sound output and device per test
// (with a check that every DirectSound object is gone at the end), WAVE
// files in a temporary folder, and pulling the mix.
#pragma once

#include <dsound.h>
#include <gtest/gtest.h>
#include <platform/sound.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bmp_writer.h"
#include "run_program.h"
#include "sound_channel.h"
#include "wave_writer.h"

namespace soundtest {

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetSound();
    ASSERT_EQ(DirectSoundCreate(nullptr, &device, nullptr), DS_OK);
    ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  }
  void TearDown() override {
    if (device) device->Release();
    device = nullptr;
    EXPECT_EQ(platform::LiveSoundObjects().total(), 0) << "sound objects left alive";
    platform::ResetSound();
  }

  // A 16-bit stereo file at the output rate from interleaved samples.
  std::string Wave(const std::string &name, const std::vector<int16_t> &samples) {
    return File(name, testtools::PcmWave(2, 44100, 16, testtools::SampleBytes(samples)));
  }
  std::string File(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(testtools::WriteFileBytes(path, bytes));
    return path;
  }

  IDirectSound *device = nullptr;
  testtools::TempDir dir;
};

// Interleaved output of the next frames.
inline std::vector<int16_t> Pull(size_t frames) {
  std::vector<int16_t> out(2 * frames);
  platform::MixSound(out.data(), frames);
  return out;
}

// Waits until the channel has written at least `count` halves: the worker
// refills on its own thread after a notification.
inline void WaitForRefills(const DSoundChannel &channel, unsigned count) {
  while (channel.GetRefillCount() < count) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Distinct, nonzero stereo samples.
inline std::vector<int16_t> Tone(size_t frames, int seed) {
  std::vector<int16_t> out(2 * frames);
  uint32_t x = 2463534242u + uint32_t(seed) * 7919u;
  for (int16_t &s : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s = int16_t(uint16_t(x) | 1u);
  }
  return out;
}

}  // namespace soundtest
