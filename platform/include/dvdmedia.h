// DVD media: VIDEOINFOHEADER2, MPEG2VIDEOINFO and the DVD sub-picture
// property set.
#pragma once

#include "amvideo.h"

// Lays out the binary blocks that describe DVD and MPEG-2 video and that carry sub-picture
// properties. VIDEOINFOHEADER2 is the fixed header, and MPEG2VIDEOINFO starts with one and ends in
// a sequence header of variable length. The sub-picture structs are byte-packed, and the static
// asserts stop the build if a size or offset moves.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  // Both names share one DWORD, so writing either changes the other and the size stays 112.
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 is 112 bytes");

struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  // Declared with one element but used as a variable tail, so sizeof does not give the block's
  // real length.
  DWORD dwSequenceHeader[1];  // cbSequenceHeader bytes: sequence header and extensions
};
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132, "MPEG2VIDEOINFO layout");
// Counts from the tail's offset, since sizeof already includes one DWORD of it: 140 header bytes
// give 132 + 140 = 272.
#define SIZE_MPEG2VIDEOINFO(pv) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (pv)->cbSequenceHeader)

#define AMINTERLACE_IsInterlaced 0x00000001u
#define AMMPEG2_DoPanScan 0x00000001u
#define AMMPEG2_DVDLine21Field1 0x00000002u
#define AMMPEG2_DVDLine21Field2 0x00000004u
#define AMMPEG2_SourceIsLetterboxed 0x00000008u
#define AMMPEG2_FilmCameraMode 0x00000010u

// The DVD sub-picture property set of a sub-picture input pin.
DEFINE_GUID(AM_KSPROPSETID_DvdSubPic, 0x6ad4f4f0, 0x5da2, 0x4412, 0x9b, 0xc0, 0x93, 0xd0, 0xcc, 0x23, 0x4a, 0x35);
enum AM_PROPERTY_DVDSUBPIC {
  AM_PROPERTY_DVDSUBPIC_PALETTE = 0,
  AM_PROPERTY_DVDSUBPIC_HLI = 1,
  AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON = 2,
};

#pragma pack(push, 1)
// One palette entry.
struct AM_DVD_YUV {
  BYTE Reserved;
  BYTE Y;
  BYTE U;
  BYTE V;
};

struct AM_PROPERTY_SPPAL {
  AM_DVD_YUV sppal[16];
};

// Colour and contrast nibbles of a highlight.
struct AM_COLCON {
  // Four bits hold 0 to 15, the same range as the indexes of sppal.
  BYTE emph1col : 4;
  BYTE emph2col : 4;
  BYTE backcol : 4;
  BYTE patcol : 4;
  BYTE emph1con : 4;
  BYTE emph2con : 4;
  BYTE backcon : 4;
  BYTE patcon : 4;
};

// A button highlight.
struct AM_PROPERTY_SPHLI {
  USHORT HLISS;  // active when not 0
  USHORT Reserved;
  ULONG StartPTM;
  ULONG EndPTM;
  USHORT StartX;
  USHORT StartY;
  USHORT StopX;
  USHORT StopY;
  AM_COLCON ColCon;
};

typedef BOOL AM_PROPERTY_COMPOSIT_ON;
#pragma pack(pop)
static_assert(sizeof(AM_DVD_YUV) == 4 && sizeof(AM_PROPERTY_SPPAL) == 64, "palette layout");
static_assert(sizeof(AM_COLCON) == 4 && sizeof(AM_PROPERTY_SPHLI) == 24, "highlight layout");
