// CMediaType and the AM_MEDIA_TYPE helpers.
#include <streams.h>

#include <cstring>

// Manages media types whose format block and pUnk reference belong to the structure holding them.
// Copies go through CopyMediaType, which duplicates the block and adds a reference, and
// FreeMediaType undoes both. Format blocks come from CoTaskMemAlloc, and cbFormat gives the size
// of the block in pbFormat. The free functions do the same work for plain AM_MEDIA_TYPE
// structures.
CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID *type) {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE &rt, HRESULT *phr) {
  // Set frees the present contents first, so the pointers must be cleared before it is called.
  InitMediaType();
  HRESULT hr = Set(rt);
  if (phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType &rt, HRESULT *phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  HRESULT hr = Set(rt);
  if (phr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType &CMediaType::operator=(const CMediaType &rt) {
  // The result is dropped here; after a failed copy the object holds the default empty type.
  // Callers that need to know should use Set.
  Set(rt);
  return *this;
}

CMediaType &CMediaType::operator=(const AM_MEDIA_TYPE &rt) {
  Set(rt);
  return *this;
}

// Sample size and the flags are not compared, so types differing only in those are equal.
BOOL CMediaType::operator==(const CMediaType &rt) const {
  return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype && cbFormat == rt.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType &rt) { return Set(static_cast<const AM_MEDIA_TYPE &>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE &rt) {
  // Copying onto itself would free the format block before reading it.
  if (&rt == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  // A failed copy has already taken over the GUIDs; this returns to the defaults rather than
  // leaving half a type.
  if (FAILED(hr)) InitMediaType();
  return hr;
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

// A length of 0 clears the format and succeeds. The source must not lie inside this object's own
// block, which is freed before the copy.
BOOL CMediaType::SetFormat(const BYTE *pformat, ULONG length) {
  if (length && !pformat) return FALSE;
  BYTE *p = AllocFormatBuffer(length);
  if (!p && length) return FALSE;
  if (length) std::memcpy(p, pformat, length);
  return TRUE;
}

// Takes ownership without copying, so the block must come from CoTaskMemAlloc and the caller must
// not free it.
void CMediaType::SetFormatBlock(BYTE *pformat, ULONG length) {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = pformat;
  cbFormat = pformat ? length : 0;
}

BYTE *CMediaType::AllocFormatBuffer(ULONG length) {
  // The old block goes first, so after a failed allocation the type has no format.
  ResetFormatBuffer();
  if (length == 0) return nullptr;
  BYTE *p = static_cast<BYTE *>(CoTaskMemAlloc(length));
  if (!p) return nullptr;
  std::memset(p, 0, length);
  pbFormat = p;
  cbFormat = length;
  return p;
}

BYTE *CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // The new block is allocated before the old one is dropped, so a failure keeps the old format.
  // Growing from 40 to 60 bytes keeps 40 and zeroes 20; shrinking to 16 keeps the first 16.
  BYTE *p = static_cast<BYTE *>(CoTaskMemAlloc(length));
  if (!p) return nullptr;
  std::memset(p, 0, length);
  if (pbFormat) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = length;
  return p;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  // Overwrites the pointers without freeing them, so it may be called only when nothing is owned.
  std::memset(static_cast<AM_MEDIA_TYPE *>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// GUID_NULL fields in p match anything; the format block is compared only if p names a format
// type.
BOOL CMediaType::MatchesPartial(const CMediaType *p) const {
  if (p->majortype != GUID_NULL && majortype != p->majortype) return FALSE;
  if (p->subtype != GUID_NULL && subtype != p->subtype) return FALSE;
  if (p->formattype != GUID_NULL) {
    if (formattype != p->formattype || cbFormat != p->cbFormat) return FALSE;
    if (cbFormat && std::memcmp(pbFormat, p->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

// Clears the pointers it frees, so a second call does nothing. The GUIDs stay as they were.
void FreeMediaType(AM_MEDIA_TYPE &mt) {
  if (mt.cbFormat || mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

// The structure itself must come from CoTaskMemAlloc, as it does from CreateMediaType.
void DeleteMediaType(AM_MEDIA_TYPE *pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Overwrites dst without freeing its old contents, so a caller reusing a structure must free it
// first, as Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE *dst, const AM_MEDIA_TYPE *src) {
  if (!dst || !src) return E_POINTER;
  *dst = *src;
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat && src->pbFormat) {
    dst->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(src->cbFormat));
    if (!dst->pbFormat) {
      // The pointer was copied without a reference of its own; clearing it keeps a later
      // FreeMediaType from releasing one that was never taken.
      dst->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

// Returns null if src is null or memory runs out; otherwise the result is to be freed with
// DeleteMediaType.
AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *src) {
  AM_MEDIA_TYPE *p = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!p) return nullptr;
  if (FAILED(CopyMediaType(p, src))) {
    CoTaskMemFree(p);
    return nullptr;
  }
  return p;
}
