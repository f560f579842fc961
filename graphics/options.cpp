/*
 * Holds the drawing options as plain globals with simple setters, beside helpers for CPU
 * detection, rectangles, strings and memory status that keep no state. DetectMmx only reports:
 * UseMmx stays 0, selecting the plain kernels, until a caller stores a nonzero value.
 */
#include "options.h"

#include <platform/cpu.h>

BOOL ShowFps = 0;
BOOL ShowMemory = 0;
BYTE BackBufferCount = 1;
WORD TransparentColor = 0;
int UseMmx = 0;

void EnableFpsOverlay() { ShowFps = 1; }
void DisableFpsOverlay() { ShowFps = 0; }
void EnableMemoryOverlay() { ShowMemory = 1; }
void DisableMemoryOverlay() { ShowMemory = 0; }
void SetBackBufferCount(BYTE count) { BackBufferCount = count; }
void SetTransparentColor(WORD pixel) { TransparentColor = pixel; }

int DetectMmx() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  if (info.dwProcessorType == PROCESSOR_INTEL_386 || info.dwProcessorType == PROCESSOR_INTEL_486) return 0;
  platform::CpuidRegs regs{};
  // A processor that faults on CPUID has no MMX.
  if (!platform::Cpuid(1, &regs)) return 0;
  // CPUID leaf 1 reports MMX in EDX bit 23.
  return (regs.edx & (1u << 23)) ? 1 : 0;
}

int RectContains(const RECT *outer, const RECT *inner) {
  return outer->left <= inner->left && outer->right >= inner->right && outer->top <= inner->top &&
                 outer->bottom >= inner->bottom
             ? 1
             : 0;
}

// A shared edge counts as overlap: columns 0..9 meet 9..12 but not 10..12.
int RectsIntersect(const RECT *a, const RECT *b) {
  return a->left <= b->right && a->top <= b->bottom && a->right >= b->left && a->bottom >= b->top ? 1 : 0;
}

char *JoinStrings(char *buffer, const char *first, const char *second) {
  if (!buffer) return nullptr;
  lstrcpyA(buffer, first);
  // Appending searches for the terminator that the copy above has just written.
  lstrcatA(buffer, second);
  return buffer;
}

MEMORYSTATUS *GetMemoryStatus(MEMORYSTATUS *status) {
  if (!status) return nullptr;
  status->dwLength = sizeof(MEMORYSTATUS);
  GlobalMemoryStatus(status);
  return status;
}
