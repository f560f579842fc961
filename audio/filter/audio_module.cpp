// The OVAudio library: its class table, registration data and exports.
#include <streams.h>

#include "audio_filter.h"
#include "audio_page.h"

namespace {

// Ties the filter and its property page to the DirectShow base classes: the exported register
// calls walk g_Templates, whose filter entry leads through kSetup and kPins to these media type
// tables.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DVD_LPCM_AUDIO},
    {&MEDIATYPE_Stream, &GUID_NULL},
};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// The numbers before the type tables are their lengths, so a type added to a table needs its count
// raised here too.
const AMOVIESETUP_PIN kPins[] = {
    {OLESTR("Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, OLESTR("Output"), 4, kInputTypes},
    {OLESTR("Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, OLESTR("Input"), 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_AudioDecoderFilter, OLESTR("Orvane Mpeg Audio Decoder"), 0x600000, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {OLESTR("DVD Audio Decoder"), &CLSID_AudioDecoderFilter, CAudioDecoderFilter::CreateInstance, nullptr, &kSetup},
    {OLESTR("Audio Decoder Property Page"), &CLSID_AudioDecoderPage, CAudioDecoderPage::CreateInstance, nullptr,
     nullptr},
};
// Must match the entries of g_Templates, since the base classes loop by this count.
int g_cTemplates = 2;

HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
