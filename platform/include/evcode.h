// Filter-graph event codes (IMediaEventSink::Notify).
#pragma once

#define EC_COMPLETE 0x01    // (HRESULT, sending filter or 0)
#define EC_USERABORT 0x02   // (0, 0)
#define EC_ERRORABORT 0x03  // (HRESULT, 0)
#define EC_TIME 0x04
#define EC_REPAINT 0x05                    // (IPin* or 0, 0)
#define EC_STREAM_ERROR_STOPPED 0x06       // (HRESULT, 0)
#define EC_STREAM_ERROR_STILLPLAYING 0x07  // (HRESULT, 0)
#define EC_ERROR_STILLPLAYING 0x08         // (HRESULT, 0)
#define EC_VIDEO_SIZE_CHANGED 0x0A         // ((height << 16) | width, 0)
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_USER 0x8000  // codes from here up are a filter's own
