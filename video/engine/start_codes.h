// Start codes of the MPEG video elementary stream and the searches for them.
//
// Every search stays inside the buffered data [ptr, end) of the reader: a
// start code counts only when its four bytes 00 00 01 xx lie inside it.
#pragma once

#include <windows.h>

#include "bit_reader.h"

enum : int {
  PICTURE_START_CODE = 0x100,
  SLICE_START_CODE_FIRST = 0x101,
  SLICE_START_CODE_LAST = 0x1AF,
  USER_DATA_START_CODE = 0x1B2,
  SEQUENCE_HEADER_CODE = 0x1B3,
  SEQUENCE_ERROR_CODE = 0x1B4,
  EXTENSION_START_CODE = 0x1B5,
  SEQUENCE_END_CODE = 0x1B7,
  GROUP_START_CODE = 0x1B8,
  PROGRAM_END_CODE = 0x1B9,
  NO_START_CODE = -1,
};

inline bool IsSliceStartCode(int code) { return code >= SLICE_START_CODE_FIRST && code <= SLICE_START_CODE_LAST; }

// Offset of the first start code (00 00 01 xx, all four bytes inside the
// data) at or after from in data[0, size), or size when there is none.
size_t FindStartCode(const BYTE *data, size_t size, size_t from);

// Finds the next start code from the cursor's byte (a partly read byte
// included) and returns 0x100 + its code byte, the cursor on its first 00
// byte. When there is none, returns NO_START_CODE with the cursor at the end
// of the data less the bytes that may begin a start code there (00, 00 00 or
// 00 00 01), so that scanned data can be dropped and the search resumes at a
// start code split by the end of the buffer. Both partial-byte states are
// cleared either way.
int NextStartCode(BitReader &reader = VideoBits);

// The start code at the cursor, or NO_START_CODE; the cursor does not move.
int StartCodeAt(const BitReader &reader = VideoBits);

// Moves the cursor past the four bytes of a start code, on a byte boundary.
void StepOverStartCode(BitReader &reader = VideoBits);

// Bytes of an extension's body that a scan may skip, from the first byte
// after the extension start code (its identifier in the top four bits):
// never more than the shortest body of that extension.
size_t ExtensionSkip(BYTE first);

// Scans from the cursor for a picture, sequence header, sequence end or GOP
// start code, skipping extension bodies and stepping over every other start
// code. Found: the cursor moves to it, result 0. Not found inside the data:
// result 2, the cursor unchanged.
int ResyncScan(BitReader &reader = VideoBits);

// True when the header whose start code is at the cursor is buffered whole
// with its extensions and user data: a start code of another kind follows
// them inside the data.
bool HeaderGroupBuffered(const BitReader &reader = VideoBits);
