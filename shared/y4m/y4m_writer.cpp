/*
 * Writes decoded pictures as a YUV4MPEG2 stream and turns MPEG aspect and rate codes into the
 * ratios its header carries, with 0:0 for unknown. Start must come before Frame, which takes its
 * plane sizes from the format stored there. Both list their bytes in parts_ and leave WriteAll to
 * drain it. NoteFields gathers the field order along the way, and Finish, called last, uses it to
 * correct one letter of the header.
 */
#include "y4m_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>

namespace y4m {

namespace {

int64_t Gcd(int64_t a, int64_t b) {
  while (b) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The INT_MAX test follows the division, so large products that reduce to small terms are kept.
Ratio Reduced(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return Ratio{};
  const int64_t g = Gcd(num, den);
  num /= g;
  den /= g;
  if (num > INT_MAX || den > INT_MAX) return Ratio{};
  return Ratio{int(num), int(den)};
}

// The ratio of numbers up to `limit` nearest to x > 0: the last convergent
// of its continued fraction within the limit, or the semiconvergent after
// it when that is nearer.
Ratio Nearest(double x, int64_t limit) {
  // h1/k1 is the latest convergent and h0/k0 the one before; 1/0 and 0/1 are the seeds the
  // recurrence needs. For 1.5 the steps give 1/1, then 3/2.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double v = x;
  for (int step = 0; step < 64; ++step) {
    const int64_t a = int64_t(std::floor(v));
    const int64_t h2 = a * h1 + h0, k2 = a * k1 + k0;
    if (h2 > limit || k2 > limit) {
      // The largest t that keeps both terms within the limit; a zero h1 or k1 sets no bound and
      // must not be divided by. For 1/0.9157 and limit 255, after 12/11 and 83/76, t is 2 and
      // gives 178/163, which is nearer than 83/76.
      const int64_t t = std::min(h1 ? (limit - h0) / h1 : limit, k1 ? (limit - k0) / k1 : limit);
      const int64_t hs = t * h1 + h0, ks = t * k1 + k0;
      if (t > 0 && ks > 0 && std::fabs(double(hs) / double(ks) - x) < std::fabs(double(h1) / double(k1) - x))
        return Reduced(hs, ks);
      break;
    }
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    const double f = v - double(a);
    // The fraction has reached x, and going on would divide by a remainder at or near zero.
    if (f < 1e-9) break;
    v = 1 / f;
  }
  return Reduced(h1, k1);
}

const char *ChromaName(Chroma c) {
  switch (c) {
    case Chroma::k420Mpeg2: return "420mpeg2";
    case Chroma::k420Jpeg: return "420jpeg";
    case Chroma::k422: return "422";
    case Chroma::k444: return "444";
  }
  return "420mpeg2";
}

}  // namespace

Ratio Mpeg2SampleAspect(unsigned aspectCode, int width, int height) {
  if (width <= 0 || height <= 0) return Ratio{};
  switch (aspectCode) {
    case 1: return Ratio{1, 1};
    // For 720 x 576 this is 2304:2160, reduced to 16:15.
    case 2: return Reduced(4 * int64_t(height), 3 * int64_t(width));
    case 3: return Reduced(16 * int64_t(height), 9 * int64_t(width));
    case 4: return Reduced(221 * int64_t(height), 100 * int64_t(width));
    default: return Ratio{};
  }
}

Ratio Mpeg1SampleAspect(unsigned aspectCode) {
  // A pel's height / width, by code (0 and 15 are forbidden or reserved).
  static const double kPelAspect[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                        0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
  if (aspectCode == 0 || aspectCode >= 15) return Ratio{};
  if (aspectCode == 1) return Ratio{1, 1};
  // Inverted because the table holds height / width and the stream wants width / height.
  return Nearest(1 / kPelAspect[aspectCode], 255);
}

Ratio SampleAspect(bool mpeg2, unsigned aspectCode, int width, int height) {
  return mpeg2 ? Mpeg2SampleAspect(aspectCode, width, height) : Mpeg1SampleAspect(aspectCode);
}

Ratio MpegFrameRate(unsigned frameRateCode) {
  static const Ratio kRates[9] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                  {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  return frameRateCode < 9 ? kRates[frameRateCode] : Ratio{};
}

Ratio FrameRateOfFrameTime(int64_t frameTime) {
  // Most of these times are not whole numbers (1001/24000 s is 417083.33 units), so the values
  // rounded down and up are both listed. Without its entry 417083 would come out as 24:1.
  static const struct {
    int64_t time;
    Ratio rate;
  } kTimes[] = {{417083, {24000, 1001}}, {417084, {24000, 1001}}, {416666, {24, 1}},       {416667, {24, 1}},
                {400000, {25, 1}},       {333666, {30000, 1001}}, {333667, {30000, 1001}}, {333333, {30, 1}},
                {200000, {50, 1}},       {166833, {60000, 1001}}, {166834, {60000, 1001}}, {166666, {60, 1}},
                {166667, {60, 1}}};
  for (const auto &t : kTimes)
    if (t.time == frameTime) return t.rate;
  if (frameTime <= 0) return Ratio{};
  // Half the divisor is added to round to nearest: 350000 gives 29, not 28. Frame times over two
  // seconds round to 0 and so give 0:0.
  const int64_t perSecond = (10000000 + frameTime / 2) / frameTime;
  return perSecond > 0 ? Ratio{int(perSecond), 1} : Ratio{};
}

Fields PictureFields(bool progressiveSequence, bool progressiveFrame, bool fieldPicture, bool topFirst) {
  if (progressiveSequence || (progressiveFrame && !fieldPicture)) return Fields::kProgressive;
  return topFirst ? Fields::kTopFirst : Fields::kBottomFirst;
}

std::string HeaderLine(const Format &f) {
  char line[160];
  std::snprintf(line, sizeof line, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d C%s\n", f.width, f.height, f.rate.num,
                f.rate.den, char(f.fields), f.aspect.num, f.aspect.den, ChromaName(f.chroma));
  return line;
}

bool Writer::Start(const Format &format) {
  format_ = format;
  const std::string header = HeaderLine(format);
  // Finish uses this as an offset in the file, so the header has to be the first thing in it.
  fieldsOffset_ = header.find(" I") + 2;
  // The part points into the local header string, which is good only because WriteAll runs before
  // the string goes away.
  parts_.assign(1, iovec{const_cast<char *>(header.data()), header.size()});
  if (!WriteAll()) return false;
  started_ = true;
  // Fields noted before Start take precedence; the format's own value counts only when there are
  // none.
  if (!noted_) NoteFields(format.fields);
  return true;
}

void Writer::NoteFields(Fields fields) {
  if (!noted_) {
    noted_ = true;
    first_ = fields;
  } else if (fields != first_) {
    mixed_ = true;
  }
}

bool Writer::Frame(const uint8_t *const planes[3], const size_t strides[3]) {
  static const char kFrame[] = "FRAME\n";
  parts_.clear();
  parts_.push_back({const_cast<char *>(kFrame), 6});
  for (int p = 0; p < 3; ++p) {
    const size_t width = size_t(format_.PlaneWidth(p)), rows = size_t(format_.PlaneHeight(p));
    uint8_t *plane = const_cast<uint8_t *>(planes[p]);
    if (strides[p] == width) {  // the plane's rows follow each other: one piece
      parts_.push_back({plane, width * rows});
      continue;
    }
    for (size_t y = 0; y < rows; ++y) {
      uint8_t *row = plane + y * strides[p];
      iovec &last = parts_.back();
      // A row that begins where the last piece ends, such as a plane's first row right behind the
      // previous plane, lengthens that piece and saves an entry.
      if (static_cast<uint8_t *>(last.iov_base) + last.iov_len == row)
        last.iov_len += width;
      else
        parts_.push_back({row, width});
    }
  }
  if (!WriteAll()) return false;
  ++frames_;
  return true;
}

bool Writer::Finish() {
  if (!started_ || !mixed_ || format_.fields == Fields::kMixed) return true;
  // A pipe cannot be rewritten: its reader has the header it has.
  if (lseek(fd_, 0, SEEK_CUR) < 0) return true;
  const char mixed = char(Fields::kMixed);
  // One letter replaces another, so no frame data moves, and pwrite leaves the file position
  // alone.
  if (pwrite(fd_, &mixed, 1, off_t(fieldsOffset_)) != 1) return false;
  // Makes a second Finish return early.
  format_.fields = Fields::kMixed;
  return true;
}

// Writes every part, resuming after short writes and interruptions.
bool Writer::WriteAll() {
  size_t first = 0;
  while (first < parts_.size()) {
    // writev refuses more than IOV_MAX pieces, so a long list goes out in several calls.
    const int count = int(std::min<size_t>(parts_.size() - first, IOV_MAX));
    ssize_t n = writev(fd_, &parts_[first], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress is treated as a full device, since retrying could loop forever. errno is set
    // here because writev reported no error.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // Drops the parts written whole, then trims the one cut short. With parts of 6 and 100 bytes
    // and n = 56, the first goes and the second resumes 50 bytes in.
    while (first < parts_.size() && size_t(n) >= parts_[first].iov_len) {
      n -= ssize_t(parts_[first].iov_len);
      ++first;
    }
    if (first < parts_.size()) {
      parts_[first].iov_base = static_cast<uint8_t *>(parts_[first].iov_base) + n;
      parts_[first].iov_len -= size_t(n);
    }
  }
  return true;
}

}  // namespace y4m
