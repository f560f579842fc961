// Any bytes as a program stream: it opens with an error or yields units that
// lie inside the data, and the media types made from it are whole.
#include <pack_source.h>
#include <program_stream.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  host::ProgramStream ps;
  std::string error;
  if (!ps.OpenMemory(data, size, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  host::Unit u;
  while (ps.Next(&u)) {
    if (u.data < data || u.data + u.size > data + size) std::abort();
    if (u.payload < data || u.payload + u.payloadSize > data + size) std::abort();
  }
  if (ps.Skipped().bytes > size) std::abort();
  for (const CMediaType &t : host::VideoTypes(ps.Info()))
    if (t.cbFormat && !t.pbFormat) std::abort();
  host::AudioTypes(ps.Info());
  return 0;
}
