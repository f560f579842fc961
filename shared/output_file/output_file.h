// Writing a program's output file so that nothing half-written is ever left
// under its name.
//
// A regular file, or a name that does not exist yet, is written as a hidden
// temporary beside it and renamed over it once whole: a write that fails, or
// a run stopped by SIGINT, SIGTERM, SIGHUP or SIGXFSZ, keeps the previous
// file and removes the temporary. A name that is a symbolic link is written
// at the file it leads to. The new file keeps the old one's permissions and
// owner, and a file the user could not write is refused, as opening it for
// writing would be. Devices, pipes, and regular files in a folder that takes
// no new file are written in place; a folder cannot be opened.
//
// Temporaries are named ".NAME.PROGRAM.PID.XXXXXX". Before making one, the
// helper removes the program's temporaries in that folder whose process is
// gone (a run killed with SIGKILL cannot remove its own).
//
// With kDashIsStdout the name "-" is standard output. kNoSync leaves the
// new file to reach the disk in the system's own time (large outputs of
// programs whose peers do not wait for it either).
//
// Use:
//   OutputFile output(name);
//   FILE *f = output.Open();          // null: the output cannot be opened (errno)
//   ... write to f ...
//   bool whole = output.Finish(ok);   // ok: every write succeeded
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
 public:
  enum Flags : unsigned {
    kDashIsStdout = 1,  // "-" names standard output
    kNoSync = 2,        // the rename does not wait for the data to reach the disk
  };
  explicit OutputFile(const char *name, unsigned flags = 0);
  ~OutputFile();  // removes the temporary when Finish did not put it in place
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // The stream to write; null when the output cannot be opened.
  FILE *Open();
  // Closes the stream and puts the file in place; false when anything failed
  // (ok false, a write, the flush to the disk, the rename), and then the
  // previous file stays and no temporary is left.
  bool Finish(bool ok);
  // Removes what was written (a failed run); the previous file stays.
  void Abandon() { Finish(false); }

  // The output is the program's standard output: "-", or a name that leads
  // to the same file (/dev/stdout), which is then written in place.
  // Messages meant for standard output then belong on standard error.
  bool IsStandardOutput() const { return stdout_; }

 private:
  std::string name_;    // as given
  std::string target_;  // the file the name leads to
  std::string temp_;    // the new file beside it, while it is written
  FILE *file_ = nullptr;
  int error_ = 0;  // why the output is refused (errno), 0 when it is not
  int slot_ = -1;  // where the temporary is recorded for the signal handler
  unsigned flags_ = 0;
  bool stdout_ = false;  // the output is standard output
  bool dash_ = false;    // named "-": the stream is stdout itself
};
