// Buffered reading of RIFF files.
//
// Positions and sizes are checked in 64 bits. The search for a chunk stays
// inside its parent and the file. The chunk found may state a size that runs
// past them, as the platform's reader allows (a file written to a pipe
// states 0xFFFFFFFF, a truncated file more than it holds): reads end at the
// file's end, and the caller bounds them by the size.
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;  // RIFF offsets are 32-bit

struct MmioFile {
  FILE *file;
  uint64_t length;
};

MmioFile *FileOf(HMMIO h) { return reinterpret_cast<MmioFile *>(h); }

uint64_t Tell(MmioFile *f) {
  const long long at = ftello(f->file);
  return at < 0 ? 0 : uint64_t(at);
}

bool SeekTo(MmioFile *f, uint64_t at) { return at <= kMaxOffset && fseeko(f->file, off_t(at), SEEK_SET) == 0; }

bool ReadExact(MmioFile *f, void *out, size_t bytes) { return std::fread(out, 1, bytes, f->file) == bytes; }

DWORD Le32(const BYTE *p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

}  // namespace

HMMIO mmioOpenA(LPCSTR path, LPMMIOINFO info, DWORD flags) {
  auto fail = [info](UINT why) -> HMMIO {
    if (info) info->wErrorRet = why;
    return nullptr;
  };
  if (!path) return fail(MMSYSERR_INVALPARAM);
  if (flags & (MMIO_WRITE | MMIO_READWRITE)) return fail(MMIOERR_CANNOTWRITE);
  FILE *file = std::fopen(path, "rb");
  if (!file) return fail(MMIOERR_CANNOTOPEN);
  long long length = -1;
  if (fseeko(file, 0, SEEK_END) == 0) length = ftello(file);
  if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return fail(MMIOERR_CANNOTSEEK);
  }
  MmioFile *f = new (std::nothrow) MmioFile{file, uint64_t(length)};
  if (!f) {
    std::fclose(file);
    return fail(MMIOERR_OUTOFMEMORY);
  }
  if (info) info->wErrorRet = MMSYSERR_NOERROR;
  return reinterpret_cast<HMMIO>(f);
}

MMRESULT mmioClose(HMMIO h, UINT) {
  MmioFile *f = FileOf(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  const bool ok = std::fclose(f->file) == 0;
  delete f;
  return ok ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}

LONG mmioRead(HMMIO h, HPSTR buffer, LONG bytes) {
  MmioFile *f = FileOf(h);
  if (!f || bytes < 0 || (bytes > 0 && !buffer)) return -1;
  const size_t got = std::fread(buffer, 1, size_t(bytes), f->file);
  if (got < size_t(bytes) && std::ferror(f->file)) {
    std::clearerr(f->file);
    return -1;
  }
  return LONG(got);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  MmioFile *f = FileOf(h);
  if (!f) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = int64_t(Tell(f)); break;
    case SEEK_END: base = int64_t(f->length); break;
    default: return -1;
  }
  const int64_t at = base + offset;
  if (at < 0 || at > 0x7FFFFFFF || fseeko(f->file, off_t(at), SEEK_SET) != 0) return -1;
  return LONG(at);
}

MMRESULT mmioDescend(HMMIO h, LPMMCKINFO chunk, LPCMMCKINFO parent, UINT flags) {
  MmioFile *f = FileOf(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  // The region the chunk must lie in: the parent's data, or the file.
  uint64_t end = f->length;
  if (parent) {
    const uint64_t parentEnd = uint64_t(parent->dwDataOffset) + parent->cksize;
    if (parentEnd < end) end = parentEnd;
  }
  FOURCC wantId = 0, wantType = 0;
  if (flags & MMIO_FINDRIFF) {
    wantId = FOURCC_RIFF;
    wantType = chunk->fccType;
  } else if (flags & MMIO_FINDLIST) {
    wantId = FOURCC_LIST;
    wantType = chunk->fccType;
  } else if (flags & MMIO_FINDCHUNK) {
    wantId = chunk->ckid;
  }
  const bool finding = (flags & (MMIO_FINDRIFF | MMIO_FINDLIST | MMIO_FINDCHUNK)) != 0;
  uint64_t at = Tell(f);
  for (;;) {
    if (at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    BYTE header[12];
    if (!SeekTo(f, at) || !ReadExact(f, header, 8)) return MMIOERR_CANNOTREAD;
    const FOURCC id = Le32(header);
    const DWORD size = Le32(header + 4);
    const uint64_t data = at + 8;
    FOURCC type = 0;
    const bool form = id == FOURCC_RIFF || id == FOURCC_LIST;
    if (form) {
      if (size < 4 || data + 4 > end) return MMIOERR_INVALIDFILE;
      if (!ReadExact(f, header + 8, 4)) return MMIOERR_CANNOTREAD;
      type = Le32(header + 8);
    }
    const bool match = !finding || (id == wantId && (!(flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) || type == wantType));
    if (match) {
      if (data > kMaxOffset) return MMIOERR_INVALIDFILE;
      chunk->ckid = id;
      chunk->cksize = size;
      chunk->fccType = type;
      chunk->dwDataOffset = DWORD(data);
      chunk->dwFlags = 0;
      return SeekTo(f, data + (form ? 4 : 0)) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
    }
    at = data + size + (size & 1);  // chunks are padded to even sizes
  }
}

MMRESULT mmioAscend(HMMIO h, LPMMCKINFO chunk, UINT) {
  MmioFile *f = FileOf(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  const uint64_t end = uint64_t(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
  return SeekTo(f, end) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}
