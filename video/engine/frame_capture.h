// Frame capture: the reference picture displayed last as the pixels of a
// bottom-up 24-bit bitmap (CMpeg2Decoder::CaptureRgb24), for the control
// interface's current-image request. Rows are blue, green, red per pixel and
// padded to a multiple of four bytes, as a bitmap's rows are; for the usual
// widths (multiples of four) there is no padding.
#pragma once

#include <windows.h>

#include <cstddef>

// Bytes per row and bytes of the pixels of a width x height capture.
size_t CaptureRgb24Stride(DWORD width);
size_t CaptureRgb24Bytes(DWORD width, DWORD height);
