// Process-wide engine options and the small helpers shared by the engine
// and its applications.
#pragma once

#include <windows.h>

extern BOOL ShowFps;           // frame-rate readout drawn while 1
extern BOOL ShowMemory;        // memory readout drawn while this and ShowFps are 1
extern BYTE BackBufferCount;   // back buffers a full-screen display asks for
extern WORD TransparentColor;  // the 16-bit pixel that marks empty layer pixels
extern int UseMmx;             // MMX paths are taken only while nonzero (kernels.h)

void EnableFpsOverlay();
void DisableFpsOverlay();
void EnableMemoryOverlay();
void DisableMemoryOverlay();
void SetBackBufferCount(BYTE count);
void SetTransparentColor(WORD pixel);

// 1 when the processor has MMX, else 0. A 386 or 486 is never asked.
int DetectMmx();

// Inclusive rectangles: right and bottom are the last column and row.
int RectContains(const RECT *outer, const RECT *inner);
int RectsIntersect(const RECT *a, const RECT *b);

// Copies first into buffer and appends second; null when buffer is null.
// The caller provides room for both and the terminator.
char *JoinStrings(char *buffer, const char *first, const char *second);

// Fills the record with the system's memory status; null when status is null.
MEMORYSTATUS *GetMemoryStatus(MEMORYSTATUS *status);
