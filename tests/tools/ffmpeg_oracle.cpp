// ffmpeg's header tracer and ffprobe as a reference for stream contents.
#include "ffmpeg_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

// The redirection merges both streams because ffmpeg logs its header trace to standard error. out
// is cleared first, so it is empty if the command cannot be started.
bool RunCommand(const std::string &command, std::string *out) {
  out->clear();
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p) == 0;
}

std::vector<TracedPicture> TracePictures(const std::string &path) {
  // The tracer reads MPEG-1 as well when told the stream is MPEG-2 video.
  std::string out;
  if (!RunCommand("ffmpeg -hide_banner -f mpegvideo -vcodec mpeg2video -i '" + path +
                      "' -c copy -bsf:v trace_headers -f null -",
                  &out))
    return {};
  std::vector<TracedPicture> pictures;
  TracedPicture sequence;  // sequence values so far
  TracedPicture *current = &sequence;
  bool started = false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tag = line.find("[trace_headers @ ");
    if (tag == std::string::npos) continue;
    const size_t close = line.find("] ", tag);
    if (close == std::string::npos) continue;
    const std::string text = line.substr(close + 2);
    if (text.rfind("Packet:", 0) == 0) {
      started = true;  // what came before is the stream's extradata
      continue;
    }
    if (!started) continue;
    if (text == "Sequence Header") {
      // Matrix values are appended one by one, so without this a repeated header would grow a list
      // from 64 to 128 values. Plain fields are simply overwritten.
      sequence.matrices.clear();
      current = &sequence;
      continue;
    }
    if (text == "Picture Header") {
      // Each picture starts as a copy of the sequence values, so later sequence headers do not
      // alter it. current is taken again after every push_back, which may move the elements.
      pictures.push_back(sequence);
      current = &pictures.back();
      continue;
    }
    // "<bit position> <name> <bits> = <value>"
    std::istringstream fields(text);
    std::string position, name, bits, equals;
    long value;
    // Section titles and other lines without a numeric value fail here and are skipped.
    if (!(fields >> position >> name >> bits >> equals >> value) || equals != "=") continue;
    const size_t bracket = name.find('[');
    if (bracket != std::string::npos && name.find("matrix") != std::string::npos) {
      // Cutting the index gathers all elements under one name, in the order traced. Other indexed
      // names keep their brackets and stay separate fields.
      current->matrices[name.substr(0, bracket)].push_back(static_cast<int>(value));
    } else {
      current->fields[name] = value;
    }
  }
  return pictures;
}

std::string ProbePictureTypes(const std::string &path) {
  std::string out;
  if (!RunCommand("ffprobe -v error -show_entries frame=pict_type,coded_picture_number -of csv=p=0 '" + path + "'",
                  &out))
    return "";
  std::vector<std::pair<long, char>> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0) continue;
    // A line holds the type, then the coded number, which becomes the position in the result:
    // lines I,0 then B,2 then P,1 give IPB.
    frames.emplace_back(std::atol(line.c_str() + comma + 1), line[0]);
  }
  // A position that no frame claims keeps its question mark.
  std::string types(frames.size(), '?');
  for (const auto &f : frames)
    if (f.first >= 0 && static_cast<size_t>(f.first) < types.size()) types[f.first] = f.second;
  return types;
}
