// DirectSound: the sound device, its primary and secondary buffers, and
// position notifications.
//
// The device mixes every playing secondary buffer in software into one
// 16-bit stereo output stream that a back end pulls (platform/sound.h).
// Buffers hold 8- or 16-bit PCM, mono or stereo, at 100..100000 Hz.
#pragma once

#include "guiddef.h"
#include "mmreg.h"
#include "unknwn.h"
#include "windef.h"
#include "winerror.h"

struct IDirectSound;
struct IDirectSoundBuffer;
struct IDirectSoundNotify;
typedef IDirectSound *LPDIRECTSOUND;
typedef IDirectSoundBuffer *LPDIRECTSOUNDBUFFER;
typedef IDirectSoundNotify *LPDIRECTSOUNDNOTIFY;

DEFINE_GUID(IID_IDirectSound, 0x5d1c2a40, 0x7e63, 0x4b0f, 0x9a, 0x3e, 0x21, 0x6c, 0x84, 0x0b, 0xd1, 0x57);
DEFINE_GUID(IID_IDirectSoundBuffer, 0x5d1c2a41, 0x7e63, 0x4b0f, 0x9a, 0x3e, 0x21, 0x6c, 0x84, 0x0b, 0xd1, 0x57);
DEFINE_GUID(IID_IDirectSoundNotify, 0x5d1c2a42, 0x7e63, 0x4b0f, 0x9a, 0x3e, 0x21, 0x6c, 0x84, 0x0b, 0xd1, 0x57);

// Result codes.
#define MAKE_DSHRESULT(code) ((HRESULT)(0x88780000u | (code)))
#define DS_OK S_OK
#define DSERR_GENERIC E_FAIL
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_NOINTERFACE E_NOINTERFACE
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)

// Cooperative levels.
#define DSSCL_NORMAL 0x00000001u
#define DSSCL_PRIORITY 0x00000002u
#define DSSCL_EXCLUSIVE 0x00000003u
#define DSSCL_WRITEPRIMARY 0x00000004u

// Buffer capabilities.
#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_LOCHARDWARE 0x00000004u
#define DSBCAPS_LOCSOFTWARE 0x00000008u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_STICKYFOCUS 0x00004000u
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u

// Play, status and lock flags.
#define DSBPLAY_LOOPING 0x00000001u
#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_BUFFERLOST 0x00000002u
#define DSBSTATUS_LOOPING 0x00000004u
#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

// Ranges.
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBPAN_LEFT (-10000)
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
#define DSBFREQUENCY_ORIGINAL 0u
#define DSBFREQUENCY_MIN 100u
#define DSBFREQUENCY_MAX 100000u
#define DSBSIZE_MIN 4u
#define DSBSIZE_MAX 0x0FFFFFFFu

// A notification position of DSBPN_OFFSETSTOP fires when the buffer stops.
#define DSBPN_OFFSETSTOP 0xFFFFFFFFu

struct DSBUFFERDESC {
  DWORD dwSize;  // sizeof(DSBUFFERDESC)
  DWORD dwFlags;
  DWORD dwBufferBytes;  // 0 for the primary buffer
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;  // null for the primary buffer
};
typedef DSBUFFERDESC *LPDSBUFFERDESC;
typedef const DSBUFFERDESC *LPCDSBUFFERDESC;

struct DSBPOSITIONNOTIFY {
  DWORD dwOffset;  // byte offset in the buffer, or DSBPN_OFFSETSTOP
  HANDLE hEventNotify;
};
typedef DSBPOSITIONNOTIFY *LPDSBPOSITIONNOTIFY;
typedef const DSBPOSITIONNOTIFY *LPCDSBPOSITIONNOTIFY;

// The device.
interface IDirectSound : public IUnknown {
  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER *buffer, LPUNKNOWN outer) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) PURE;

 protected:
  ~IDirectSound() = default;
};

// A sound buffer. Lock hands out at most two regions (the second when the
// locked range wraps past the buffer's end); the data reaches the buffer at
// Unlock. A buffer takes one lock at a time.
interface IDirectSoundBuffer : public IUnknown {
  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) PURE;
  STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD bytes, LPDWORD written) PURE;
  STDMETHOD(GetVolume)(LPLONG volume) PURE;
  STDMETHOD(GetPan)(LPLONG pan) PURE;
  STDMETHOD(GetFrequency)(LPDWORD frequency) PURE;
  STDMETHOD(GetStatus)(LPDWORD status) PURE;
  STDMETHOD(Lock)
  (DWORD offset, DWORD bytes, LPVOID *part1, LPDWORD bytes1, LPVOID *part2, LPDWORD bytes2, DWORD flags) PURE;
  STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) PURE;
  STDMETHOD(SetCurrentPosition)(DWORD position) PURE;
  STDMETHOD(SetVolume)(LONG volume) PURE;
  STDMETHOD(SetPan)(LONG pan) PURE;
  STDMETHOD(SetFrequency)(DWORD frequency) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Unlock)(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) PURE;
  STDMETHOD(Restore)() PURE;

 protected:
  ~IDirectSoundBuffer() = default;
};

// Position notifications of a buffer made with DSBCAPS_CTRLPOSITIONNOTIFY:
// each event is signalled when the play position passes its offset. The
// positions can only be set while the buffer is stopped.
interface IDirectSoundNotify : public IUnknown {
  STDMETHOD(SetNotificationPositions)(DWORD count, LPCDSBPOSITIONNOTIFY positions) PURE;

 protected:
  ~IDirectSoundNotify() = default;
};

// The default device (guid null) and nothing else.
HRESULT DirectSoundCreate(LPCGUID guid, LPDIRECTSOUND *device, LPUNKNOWN outer);
