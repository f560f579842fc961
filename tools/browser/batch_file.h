// The batch file that rebuilds a PKX file from its BMP sheet with a new
// hot spot: one converter command line, a line break and "exit".
#pragma once

#include <string>

struct BatchFile {
  std::string path;  // the PKX file's path with ".bat" in place of ".pkx"
  std::string text;
};

// The batch file for the PKX file at pkxPath (a path whose file name ends
// in an extension), for an image of width x height pixels with hot spot
// (hotX, hotY). The command names the sheet and the PKX file by their
// names alone, to be run in their folder; a name with characters other
// than letters, digits and . _ + - is put between double quotes. False,
// with the reason in *error, for a name that a command line cannot carry
// safely: control characters, " % ! $ ` or backslash, or an empty name.
bool MakeBatchFile(const std::string &pkxPath, int width, int height, int hotX, int hotY, BatchFile *out,
                   std::string *error);

// Creates the file or replaces it; false with the reason in *error.
bool WriteBatchFile(const BatchFile &batch, std::string *error);
