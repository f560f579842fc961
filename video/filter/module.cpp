// The OVVideo library: its class table, registration data and the two
// registration exports.
#include <streams.h>

#include "video_filter.h"
#include "video_page.h"

namespace {

const AMOVIESETUP_MEDIATYPE kVideoInTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
};
const AMOVIESETUP_MEDIATYPE kSubpictureTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_DVD_SUBPICTURE},
    {&MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_DVD_SUBPICTURE},
};
// GUID_NULL as subtype is a wildcard: the pin registers for any subtype of its major type.
const AMOVIESETUP_MEDIATYPE kVideoOutTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kCaptionTypes[] = {{&MEDIATYPE_AUXLine21Data, &GUID_NULL}};

// Each count must equal the length of the type array after it, which registration walks by that
// number.
const AMOVIESETUP_PIN kPins[] = {
    {OLESTR("Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, OLESTR("Output"), 4, kVideoInTypes},
    {OLESTR("Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, OLESTR("Output"), 2, kSubpictureTypes},
    {OLESTR("Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, OLESTR("Input"), 1, kVideoOutTypes},
    {OLESTR("Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, OLESTR("Input"), 1, kCaptionTypes},
};

// The merit lies between MERIT_NORMAL (0x600000) and MERIT_PREFERRED (0x800000), so graph building
// tries this filter before those of normal merit.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrvaneVideoDecoder, OLESTR("Orvane Mpeg Video Decoder"), 0x680000, 4,
                                         kPins};

}  // namespace

// Entries without setup data, such as the page, are registered as COM classes but not as filters.
CFactoryTemplate g_Templates[] = {
    {OLESTR("Orvane Video Decoder"), &CLSID_OrvaneVideoDecoder, CVideoDecoderFilter::CreateInstance, nullptr,
     &kFilterSetup},
    {OLESTR("Video Decoder Property Page"), &CLSID_VideoDecoderPage, CVideoDecoderPage::CreateInstance, nullptr,
     nullptr},
};
// Must equal the entry count of g_Templates, which the base classes loop over.
int g_cTemplates = 2;

HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
