// CMediaType: an AM_MEDIA_TYPE that owns its format block.
#pragma once

#include "strmif.h"
#include "uuids.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID *majortype);
  CMediaType(const AM_MEDIA_TYPE &rt, HRESULT *phr = nullptr);
  CMediaType(const CMediaType &rt, HRESULT *phr = nullptr);
  ~CMediaType();

  CMediaType &operator=(const CMediaType &rt);
  CMediaType &operator=(const AM_MEDIA_TYPE &rt);
  BOOL operator==(const CMediaType &rt) const;
  BOOL operator!=(const CMediaType &rt) const { return !(*this == rt); }

  HRESULT Set(const CMediaType &rt);
  HRESULT Set(const AM_MEDIA_TYPE &rt);
  BOOL IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

  const GUID *Type() const { return &majortype; }
  void SetType(const GUID *ptype) { majortype = *ptype; }
  const GUID *Subtype() const { return &subtype; }
  void SetSubtype(const GUID *ptype) { subtype = *ptype; }
  const GUID *FormatType() const { return &formattype; }
  void SetFormatType(const GUID *pformattype) { formattype = *pformattype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  void SetSampleSize(ULONG sz);  // 0 makes the samples variable-size
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  BYTE *Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  BOOL SetFormat(const BYTE *pFormat, ULONG length);  // copies
  void SetFormatBlock(BYTE *pFormat, ULONG length);   // takes a CoTaskMemAlloc'd block
  BYTE *AllocFormatBuffer(ULONG length);              // zero-filled; the old block is freed
  BYTE *ReallocFormatBuffer(ULONG length);            // keeps the old bytes that fit
  void ResetFormatBuffer();

  void InitMediaType();
  BOOL IsPartiallySpecified() const;
  BOOL MatchesPartial(const CMediaType *ppartial) const;
};

// Free functions over AM_MEDIA_TYPE.
void FreeMediaType(AM_MEDIA_TYPE &mt);                      // frees the format block and pUnk
void DeleteMediaType(AM_MEDIA_TYPE *pmt);                   // FreeMediaType, then CoTaskMemFree of the struct
AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *pSrc);  // CoTaskMemAlloc'd copy, null on failure
HRESULT CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource);
