// Shapes of random streams from the test-side generator, shared by the
// oracle comparison and the in-process checks: each runs with seeds 1 to
// kGeneratedSeeds.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "mpeg_generator.h"

struct GeneratedCase {
  const char *name;
  testtools::GeneratorOptions options;  // the seed is set per run
};
// Test listings name the case.
inline void PrintTo(const GeneratedCase &c, std::ostream *os) { *os << c.name; }

constexpr int kGeneratedSeeds = 3;

inline std::vector<GeneratedCase> GeneratedCases() {
  auto with = [](auto change) {
    testtools::GeneratorOptions o;
    change(o);
    return o;
  };
  // clang-format off
  return {
      {"mpeg1", with([](auto &o) { o.mpeg2 = false; o.width = 80; o.height = 48; })},
      {"mpeg1_odd_size", with([](auto &o) { o.mpeg2 = false; o.width = 50; o.height = 30; })},
      {"progressive_odd_size", with([](auto &o) { o.width = 72; o.height = 40; })},
      {"interlaced_frames", with([](auto &o) { o.interlaced = true; o.field_percent = 0; o.width = 64; o.height = 64; })},
      {"field_pictures", with([](auto &o) {
         o.interlaced = true; o.field_percent = 100; o.width = 64; o.height = 64; o.frames = 10; o.gop = 3;
       })},
      {"interlaced_mixed_odd_size", with([](auto &o) { o.interlaced = true; o.width = 90; o.height = 70; })},
      {"interlaced_wide", with([](auto &o) { o.interlaced = true; o.width = 720; o.height = 32; o.frames = 5; })},
      // Wider than standard definition: the predictions that prefetch.
      {"interlaced_wider_than_sd", with([](auto &o) { o.interlaced = true; o.width = 752; o.height = 32; o.frames = 5; })},
      {"p_only_dual_prime", with([](auto &o) {
         o.interlaced = true; o.width = 80; o.height = 64; o.b_frames = 0; o.gop = 12; o.frames = 12;
       })},
  };
  // clang-format on
}

inline testtools::GeneratorOptions GeneratedOptions(const GeneratedCase &c, int seed) {
  testtools::GeneratorOptions o = c.options;
  o.seed = static_cast<uint32_t>(seed);
  return o;
}
