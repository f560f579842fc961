/*
 * Builds the text of a batch file that runs one converter command on a BMP sheet and a PKX file,
 * and puts it on disk. MakeBatchFile splits the path, rejects names it cannot quote and fills a
 * BatchFile in memory; WriteBatchFile then creates the file from it. Both report failure by
 * returning false with the reason in *error.
 */
#include "batch_file.h"

#include <forms/stream.h>

#include <cstdio>

namespace {

bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

// Characters that keep a special meaning inside double quotes for one of
// the command interpreters that run batch files, or that end the line.
bool Unsafe(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '"' || c == '%' || c == '!' || c == '$' || c == '`' || c == '\\';
}

// The word as one argument of the command line.
std::string Argument(const std::string &word) {
  for (unsigned char c : word)
    if (!Plain(c)) return "\"" + word + "\"";
  return word;
}

}  // namespace

bool MakeBatchFile(const std::string &pkxPath, int width, int height, int hotX, int hotY, BatchFile *out,
                   std::string *error) {
  const size_t slash = pkxPath.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = pkxPath.find_last_of('.');
  // A dot before the name start belongs to a folder: in "a.b/c" the dot is at 1 and the name
  // starts at 4.
  if (dot == std::string::npos || dot < nameStart) {
    *error = "\"" + pkxPath + "\" has no extension to replace";
    return false;
  }
  const std::string cut = pkxPath.substr(0, dot);
  const std::string base = cut.substr(nameStart);
  if (base.empty()) {
    *error = "\"" + pkxPath + "\" has no name before its extension";
    return false;
  }
  // Only the base name is tested, because the folder part goes into out->path and not into the
  // command text.
  for (unsigned char c : base)
    if (Unsafe(c)) {
      *error = "\"" + pkxPath + "\": its name holds a character a command line cannot carry safely";
      return false;
    }
  // With 32-bit ints the longest result is 9 + 4 * 12 + 5 = 62 characters plus the terminator.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "pkxconv2 %d %d %d %d p000 ", width, height, hotX, hotY);
  out->path = cut + ".bat";
  out->text = numbers + Argument(base + ".bmp") + " " + Argument(base + ".pkx") + "\nexit";
  return true;
}

bool WriteBatchFile(const BatchFile &batch, std::string *error) {
  try {
    forms::FileStream file(batch.path, forms::FileStream::Create);
    file.WriteBuffer(batch.text.data(), batch.text.size());
    file.Close();
    return true;
  } catch (const forms::StreamError &e) {
    *error = e.what();
    return false;
  }
}
