// Row plans: the plain layout, line doubling and the two-image layouts, with
// the rows that reduced quality skips.
#include <algorithm>
#include <cstdlib>

#include "output_internal.h"

namespace outconv {

namespace {

// Row pairs skipped at each output quality: bit b skips the pair whose count
// of rows still to go, halved, is b modulo 8.
const BYTE kQualityRowMasks[8] = {0x00, 0x01, 0x11, 0x15, 0x55, 0x57, 0x77, 0x7F};

// One image drawn into the plan.
struct ImageCall {
  bool cover;
  int border;
  bool halve;  // without line doubling: half as many rows (every second source row of a field)
  int rows;    // output rows, at most the picture's rows
  bool field;  // top-field source
  int mode;    // bit 0: line doubling; bit 1: every second output row
  int start;   // first output row
};

void AddImage(const PlanInput &in, Plan *plan, int index, const ImageCall &c) {
  PlanImage &image = plan->images[index];
  image.cover = c.cover;
  image.border = c.border;
  image.field = c.field;
  const int available = c.field ? (in.picture_rows + 1) / 2 : in.picture_rows;
  const int rows = std::min(c.rows, in.picture_rows);
  if (rows <= 0 || available <= 0) return;
  const bool doubling = (c.mode & 1) != 0;
  const int step = (c.mode & 2) ? 2 : 1;
  const int src_rows = std::min(doubling || c.halve ? rows / 2 : rows, available);
  image.src_rows = src_rows;

  const unsigned mask = kQualityRowMasks[in.quality & 7];
  const int out_rows = static_cast<int>(plan->rows.size());
  int written = 0;
  auto put = [&](int src, int src2) {
    const long long row = c.start + static_cast<long long>(written++) * step;
    if (row >= 0 && row < out_rows) plan->rows[row] = {kRowPicture, static_cast<uint8_t>(index), src, src2};
  };
  for (int i = 0; i < src_rows;) {
    const int to_go = src_rows - i;
    if (mask & (1u << ((to_go / 2) % 8))) {
      i += 2;  // a row pair skipped: the rows that follow move up
      continue;
    }
    put(i, -1);
    if (doubling) {
      // The second row is the average with the next source row; the frame's
      // last two rows are repeated, and a field's last row has no next row.
      const int next = i + 1 < available ? i + 1 : i;
      put(i, !c.field && i >= src_rows - 2 ? -1 : next == i ? -1 : next);
    }
    i++;
  }
}

void AddBlack(Plan *plan, long long start, long long count) {
  const long long rows = static_cast<long long>(plan->rows.size());
  for (long long r = std::max(start, 0LL); r < start + count && r < rows; r++) plan->rows[r] = {kRowBlack, 0, 0, -1};
}

void AddTwoImages(const PlanInput &in, Plan *plan) {
  const int height = in.picture_rows, rows = in.rows;
  const long long shift = in.letterbox_shift;
  const int border = static_cast<int>(std::min<long long>(std::llabs(shift), in.width) & ~1LL);
  const bool cover1 = shift > 0, cover2 = shift < 0;
  const bool tall = rows >= 2LL * height;
  if (in.mode & 0x40) {  // woven: the images on alternate rows
    if (!tall) {
      AddImage(in, plan, 0, {cover1, border, true, rows, true, 2, 0});
      AddImage(in, plan, 1, {cover2, border, true, rows, true, 2, 1});
    } else {
      const int first = std::min(height, rows);
      AddImage(in, plan, 0, {cover1, border, false, first, false, 2, 0});
      AddImage(in, plan, 1, {cover2, border, false, std::min(rows - first, height), false, 2, 1});
    }
    return;
  }
  // Banded: black rows between the images.
  long long extra = in.extra_lines - (in.mpeg1 ? 1 : 0);
  const int gap = static_cast<int>(std::clamp<long long>(extra, 0, rows));
  if (!tall) {
    AddImage(in, plan, 0, {cover1, border, true, rows - gap, true, 0, 0});
    AddBlack(plan, (rows - gap) / 2, gap);
    AddImage(in, plan, 1, {cover2, border, true, rows - gap, true, 0, gap / 2 + rows / 2});
  } else {
    const int first = std::min(height, rows);
    AddImage(in, plan, 0, {cover1, border, false, first, false, 0, 0});
    const int black = std::min(gap, rows - height);
    AddBlack(plan, height, black);
    const int second = height + black;
    AddImage(in, plan, 1, {cover2, border, false, std::min(rows - second, height), false, 0, second});
  }
}

}  // namespace

unsigned KeptPairs(DWORD quality) {
  switch (quality) {
    case 0: return 0xF;
    case 1:
    case 2: return 0xD;  // pairs 0, 2, 3 of each four
    case 3:
    case 4: return 0x5;   // pairs 0, 2
    default: return 0x1;  // pair 0
  }
}

void BuildPlan(const PlanInput &in, Plan *plan) {
  plan->rows.assign(in.rows > 0 ? in.rows : 0, PlanRow{});
  plan->images[0] = plan->images[1] = PlanImage{};
  if (in.rows <= 0 || in.picture_rows <= 0) return;
  const DWORD mode = in.mode;
  if ((mode & 0x83) == 0x82) {
    AddTwoImages(in, plan);
  } else if (IsLayoutMode(mode)) {
    AddImage(in, plan, 0, {false, 0, true, in.rows, (mode & 1) != 0, 1, 0});
  } else {
    AddImage(in, plan, 0, {false, 0, false, std::min(in.picture_rows, in.rows), false, 0, 0});
  }
}

}  // namespace outconv
