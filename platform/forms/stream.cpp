/*
 * Wraps a C stdio handle as a file stream that tracks its own position and size. The constructor
 * accepts only regular files; reads and writes advance the position, a write past the end grows
 * the size, and Seek turns its origins into one absolute offset. Failures are thrown with the
 * quoted path, except that Read just returns a short count.
 */
#include <forms/stream.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace forms {

namespace {

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

}  // namespace

FileStream::FileStream(const std::string &path, Mode mode) : path_(path) {
  file_ = std::fopen(path.c_str(), mode == Create ? "wb" : "rb");
  if (!file_) throw StreamError("Cannot open " + Quoted(path) + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
    throw StreamError("Cannot open " + Quoted(path) + ": not a regular file");
  }
  // Create has just emptied the file, so its size starts at 0 and grows through WriteBuffer.
  if (mode == OpenRead) size_ = uint64_t(st.st_size);
}

FileStream::~FileStream() {
  if (file_) std::fclose(file_);
}

size_t FileStream::Read(void *buffer, size_t count) {
  if (!file_ || !count) return 0;
  size_t n = std::fread(buffer, 1, count, file_);
  position_ += n;
  return n;
}

void FileStream::ReadBuffer(void *buffer, size_t count) {
  if (Read(buffer, count) != count)
    throw StreamError("Cannot read " + Quoted(path_) + ": the file ends before the data it should hold");
}

void FileStream::WriteBuffer(const void *buffer, size_t count) {
  if (!count) return;
  if (!file_ || std::fwrite(buffer, 1, count, file_) != count)
    throw StreamError("Cannot write " + Quoted(path_) + ": " + std::strerror(errno));
  position_ += count;
  if (position_ > size_) size_ = position_;
}

uint64_t FileStream::Seek(int64_t offset, Origin origin) {
  int64_t base = origin == FromBeginning ? 0 : origin == FromCurrent ? int64_t(position_) : int64_t(size_);
  if (!file_ || (offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base))
    throw StreamError("Cannot seek in " + Quoted(path_) + ": position out of range");
  // A target past the end is allowed; size_ changes only when something is written there.
  int64_t to = base + offset;
  if (fseeko(file_, off_t(to), SEEK_SET) != 0)
    throw StreamError("Cannot seek in " + Quoted(path_) + ": " + std::strerror(errno));
  position_ = uint64_t(to);
  return position_;
}

void FileStream::Close() {
  if (!file_) return;
  FILE *f = file_;
  // Cleared before anything can throw, so the destructor never closes the handle a second time.
  file_ = nullptr;
  // Must be read before fclose, which ends the stream's life.
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) throw StreamError("Cannot write " + Quoted(path_) + ": " + std::strerror(errno));
}

}  // namespace forms
