// The ffmpeg and ffprobe command-line programs as an independent reference:
// making test streams, and reading back what they see in a stream.
#pragma once

#include <map>
#include <string>
#include <vector>

// Options that make an ffmpeg encode write the same bytes on every machine,
// given among the output options: one thread (with more, how the work is
// split, and so the stream, depends on the core count) and the plain C code
// (its SIMD forms round differently).
#define FFMPEG_SAME_BYTES "-threads 1 -cpuflags 0"

// Runs a shell command; its standard output and error in out. True when it exited 0.
bool RunCommand(const std::string &command, std::string *out);

// Header fields of one picture as ffmpeg's header tracer reads them, with the
// values of the sequence it belongs to. Fields are named as in the headers
// ("temporal_reference", "picture_structure", "horizontal_size_value", ...);
// matrices are lists in coded (zig-zag) order.
struct TracedPicture {
  std::map<std::string, long> fields;
  std::map<std::string, std::vector<int>> matrices;
  long Get(const std::string &name, long absent = -1) const {
    auto it = fields.find(name);
    return it == fields.end() ? absent : it->second;
  }
};

// The pictures of an MPEG-1 or MPEG-2 video elementary stream in coding
// order; empty when ffmpeg cannot read it.
std::vector<TracedPicture> TracePictures(const std::string &path);

// Picture types ('I', 'P', 'B') in coding order, from ffprobe.
std::string ProbePictureTypes(const std::string &path);
