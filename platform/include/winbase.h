// Kernel services: local heap, strings, time, memory status, system information.
#pragma once

#include "windef.h"
#include "winerror.h"

// Local heap. LocalAlloc with LMEM_ZEROINIT returns zero-filled memory.
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL mem);  // returns null on success
SIZE_T LocalSize(HLOCAL mem);

// Strings (8-bit).
LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
LPSTR lstrcatA(LPSTR dst, LPCSTR src);
int lstrlenA(LPCSTR s);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
#define lstrcpy lstrcpyA
#define lstrcat lstrcatA
#define lstrlen lstrlenA

// Time.
DWORD timeGetTime();   // milliseconds of a monotonic clock, wraps at 2^32
DWORD GetTickCount();  // the same clock
void Sleep(DWORD ms);

// Memory status. The fields are SIZE_T so that large machines report right;
// dwLength is sizeof(MEMORYSTATUS) on this build.
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;    // percent of physical memory in use
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
typedef MEMORYSTATUS *LPMEMORYSTATUS;
void GlobalMemoryStatus(LPMEMORYSTATUS status);

// System information.
#define PROCESSOR_INTEL_386 386
#define PROCESSOR_INTEL_486 486
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
typedef SYSTEM_INFO *LPSYSTEM_INFO;
void GetSystemInfo(LPSYSTEM_INFO info);

// Misc.
DWORD GetLastError();
void SetLastError(DWORD error);
int MulDiv(int number, int numerator, int denominator);
