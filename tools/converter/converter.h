// The converter: command line, cutting a sheet into cells, and the PKX file.
#pragma once

#include <pkx_format.h>

#include "bmp_sheet.h"

struct ConvertOptions {
  LONG cellWidth = 0;
  LONG cellHeight = 0;
  LONG ofsX = 0;  // hot spot inside every cell, in untrimmed cell coordinates
  LONG ofsY = 0;
  bool useKey = false;  // false: "null", whole cells in raw rows
  DWORD key = 0;        // compared with PkxPixelValue of each pixel
};

// Reads a number the way the command line gives it: leading white space, an
// optional sign, decimal digits up to the first other character; no digits
// give 0. False when the value does not fit in 32 bits.
bool ParseNumber(const char *text, LONG *value);

// Decides the colour key: "null", "p" with a palette index, or nine digits
// RRRGGGBBB. False for any other text.
bool ParseColorKey(const char *text, ConvertOptions *options);

// The seven arguments after the program name. False (the usage message is
// due) for another count, a bad number, a cell size of 0 or less, or a bad key.
bool ParseArguments(int argc, char *const argv[], ConvertOptions *options, const char **inFile, const char **outFile);

// Where each image of the sheet comes from and what its record holds.
struct CellPlan {
  PkxHeader header{};
  DWORD key = 0;                      // for run-length rows
  PkxFrameRecord *records = nullptr;  // header.imageCount entries
  POINT *origins = nullptr;           // each image's top-left pixel in the sheet

  CellPlan() = default;
  ~CellPlan();
  CellPlan(const CellPlan &) = delete;
  CellPlan &operator=(const CellPlan &) = delete;
};

enum PlanStatus {
  PLAN_OK = 0,
  PLAN_NO_MEMORY,  // the record table cannot be allocated
  PLAN_TOO_LARGE,  // more images, bigger images or more data than a PKX file holds
};

// Cuts the sheet into cells, trims each to its non-key pixels when a key is
// in force, and sizes every image's rows (the first pass).
PlanStatus PlanCells(const BmpSheet &sheet, const ConvertOptions &options, CellPlan *plan);

// Writes the planned file: header, records, palette (8 bits) and every
// image's rows. False when any write fails.
bool WritePkx(FILE *file, const BmpSheet &sheet, const CellPlan &plan);

// The whole program: messages, streams and exit code.
int PkxconvMain(int argc, char *const argv[]);
