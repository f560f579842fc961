// The sample sheet that the bench shows (samplesheet make, as the samples
// script runs it): every frame's art lies inside its own cell, one figure
// with a clear top row, so that no cell shows a piece of its neighbour.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "run_program.h"

namespace {

constexpr int kCellW = 32, kCellH = 40, kFrames = 8, kRows = 2;

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The pixels (palette indices) of an 8-bit bottom-up BMP, top row first.
bool ReadIndices(const std::string &path, int width, int height, std::vector<uint8_t> *out) {
  const std::vector<uint8_t> file = testtools::ReadFileBytes(path);
  if (file.size() < 54 || int(Le32(file, 18)) != width || int(Le32(file, 22)) != height) return false;
  const size_t data = Le32(file, 10), stride = (size_t(width) + 3) & ~size_t(3);
  if (file.size() < data + stride * size_t(height)) return false;
  out->assign(size_t(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) (*out)[size_t(y) * width + x] = file[data + size_t(height - 1 - y) * stride + x];
  return true;
}

}  // namespace

TEST(SampleSheet, EveryFrameLiesInsideItsCell) {
  testtools::TempDir dir;
  const testtools::ProgramResult made = testtools::RunProgram(SAMPLESHEET_PATH, {"make", dir.File("walker")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const int width = kCellW * kFrames, height = kCellH * kRows;
  std::vector<uint8_t> sheet;
  ASSERT_TRUE(ReadIndices(dir.File("walker8.bmp"), width, height, &sheet));
  for (int row = 0; row < kRows; ++row)
    for (int frame = 0; frame < kFrames; ++frame) {
      SCOPED_TRACE(::testing::Message() << "row " << row << ", frame " << frame);
      auto ink = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < kCellW && y < kCellH &&
               sheet[size_t(row * kCellH + y) * width + frame * kCellW + x] != 0;  // index 0: the key
      };
      int inked = 0, top = 0, bottom = 0;
      for (int x = 0; x < kCellW; ++x) {
        top += ink(x, 0);
        bottom += ink(x, kCellH - 1);
      }
      EXPECT_EQ(top, 0) << "the cell's top row is clear";
      if (row == 0) {
        EXPECT_GT(bottom, 0) << "the walker's feet rest on the cell's bottom row";
      }
      for (int y = 0; y < kCellH; ++y)
        for (int x = 0; x < kCellW; ++x) inked += ink(x, y);
      // One figure: every inked pixel is reached from the first one.
      std::vector<bool> seen(size_t(kCellW) * kCellH, false);
      std::vector<std::pair<int, int>> todo;
      for (int y = 0; y < kCellH && todo.empty(); ++y)
        for (int x = 0; x < kCellW && todo.empty(); ++x)
          if (ink(x, y)) todo.push_back({x, y});
      int reached = 0;
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        if (!ink(x, y) || seen[size_t(y) * kCellW + x]) continue;
        seen[size_t(y) * kCellW + x] = true;
        ++reached;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) todo.push_back({x + dx, y + dy});
      }
      EXPECT_GT(inked, 0);
      EXPECT_EQ(reached, inked) << "pixels apart from the figure";
    }
}
