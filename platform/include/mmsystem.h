// Multimedia services: buffered file access to RIFF files (mmio).
//
// Chunks are found and entered with mmioDescend and left with mmioAscend.
// A chunk whose data would run past the end of its parent chunk or of the
// file is refused (MMIOERR_INVALIDFILE), so a caller that reads cksize
// bytes after a successful descend stays inside the file and the parent.
#pragma once

#include "winbase.h"
#include "windef.h"

DECLARE_HANDLE(HMMIO);
typedef UINT MMRESULT;
typedef DWORD FOURCC;
typedef char *HPSTR;

#define mmioFOURCC(a, b, c, d) \
  ((FOURCC)(BYTE)(a) | ((FOURCC)(BYTE)(b) << 8) | ((FOURCC)(BYTE)(c) << 16) | ((FOURCC)(BYTE)(d) << 24))
#define FOURCC_RIFF mmioFOURCC('R', 'I', 'F', 'F')
#define FOURCC_LIST mmioFOURCC('L', 'I', 'S', 'T')

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_INVALPARAM 11u
#define MMIOERR_BASE 256u
#define MMIOERR_FILENOTFOUND (MMIOERR_BASE + 1)
#define MMIOERR_OUTOFMEMORY (MMIOERR_BASE + 2)
#define MMIOERR_CANNOTOPEN (MMIOERR_BASE + 3)
#define MMIOERR_CANNOTCLOSE (MMIOERR_BASE + 4)
#define MMIOERR_CANNOTREAD (MMIOERR_BASE + 5)
#define MMIOERR_CANNOTWRITE (MMIOERR_BASE + 6)
#define MMIOERR_CANNOTSEEK (MMIOERR_BASE + 7)
#define MMIOERR_CANNOTEXPAND (MMIOERR_BASE + 8)
#define MMIOERR_CHUNKNOTFOUND (MMIOERR_BASE + 9)
#define MMIOERR_INVALIDFILE (MMIOERR_BASE + 16)

// mmioOpen flags. Only reading is offered.
#define MMIO_READ 0x00000000u
#define MMIO_WRITE 0x00000001u
#define MMIO_READWRITE 0x00000002u
#define MMIO_DENYWRITE 0x00000020u
#define MMIO_ALLOCBUF 0x00010000u

// mmioDescend flags: find a chunk by id, or a RIFF or LIST chunk by form type.
#define MMIO_FINDCHUNK 0x0010u
#define MMIO_FINDRIFF 0x0020u
#define MMIO_FINDLIST 0x0040u

#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;        // bytes of data (for RIFF and LIST: the form type and the subchunks)
  FOURCC fccType;      // form type of a RIFF or LIST chunk
  DWORD dwDataOffset;  // file offset of the data
  DWORD dwFlags;
};
typedef MMCKINFO *LPMMCKINFO;
typedef const MMCKINFO *LPCMMCKINFO;

// Opening options; the fields after these are not used.
struct MMIOINFO {
  DWORD dwFlags;
  FOURCC fccIOProc;
  LPVOID pIOProc;
  UINT wErrorRet;  // why mmioOpen failed
};
typedef MMIOINFO *LPMMIOINFO;

// Opens a file for buffered reading; null on failure (the reason in
// info->wErrorRet when info is given).
HMMIO mmioOpenA(LPCSTR path, LPMMIOINFO info, DWORD flags);
#define mmioOpen mmioOpenA
MMRESULT mmioClose(HMMIO mmio, UINT flags);
// Reads up to bytes; the number read (0 at the end of the file), or -1.
LONG mmioRead(HMMIO mmio, HPSTR buffer, LONG bytes);
// The new file position, or -1.
LONG mmioSeek(HMMIO mmio, LONG offset, int origin);
// Enters the next chunk, or with a find flag the first matching chunk from
// the current position on, inside parent when given. The file is then at
// the chunk's data (after the form type of a RIFF or LIST chunk).
MMRESULT mmioDescend(HMMIO mmio, LPMMCKINFO chunk, LPCMMCKINFO parent, UINT flags);
// Moves the file to the end of a chunk entered by mmioDescend (past its pad byte).
MMRESULT mmioAscend(HMMIO mmio, LPMMCKINFO chunk, UINT flags);
