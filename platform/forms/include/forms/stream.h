// File streams of the form library. Every failure raises StreamError with
// a message naming the file, so that a caller that does not catch it ends
// in the application's error display.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace forms {

class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileStream {
 public:
  enum Mode { OpenRead, Create };  // Create makes the file or empties it
  enum Origin { FromBeginning, FromCurrent, FromEnd };

  FileStream(const std::string &path, Mode mode);
  ~FileStream();
  FileStream(const FileStream &) = delete;
  FileStream &operator=(const FileStream &) = delete;

  // Up to count bytes; the number read.
  size_t Read(void *buffer, size_t count);
  // Exactly count bytes, or StreamError.
  void ReadBuffer(void *buffer, size_t count);
  void WriteBuffer(const void *buffer, size_t count);
  // The new position; StreamError for a position before the start.
  uint64_t Seek(int64_t offset, Origin origin);
  uint64_t Position() const { return position_; }
  uint64_t Size() const { return size_; }
  // Writes what is buffered and closes the file; StreamError when that
  // fails. The destructor closes without reporting.
  void Close();
  const std::string &FileName() const { return path_; }

 private:
  std::string path_;
  FILE *file_ = nullptr;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

}  // namespace forms
