// The pass-through test filter: a filter library that copies each sample of
// its input pin "In" to its output pin "Out" with the sample's times, flags
// and type, built and registered the way the decoder filters are.
#pragma once

#include <guiddef.h>

DEFINE_GUID(CLSID_PassThruTest, 0x32833106, 0x536e, 0x45df, 0x80, 0xb2, 0xd0, 0x02, 0xcc, 0x92, 0xd3, 0x3d);

// A sample holding these bytes is passed on and reported to the graph as a
// stream error (EC_STREAM_ERROR_STILLPLAYING), as a decoder reports data it
// cannot use.
#define PASSTHRU_STREAM_ERROR_MARK "passthru: stream error"
// These bytes and a digit 1-9 after them: a stream error the filter
// concealed, of that kind (the event's second parameter), as a decoder
// reports damage it covered up.
#define PASSTHRU_CONCEALED_ERROR_MARK "passthru: concealed error "

// The file name of the library in the build's bin folder.
#define PASSTHRU_LIBRARY "libpassthru_filter.so"
