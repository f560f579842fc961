// The library's registration and exports, its class objects, the settings
// the filter reads from the registry, its pins and its state changes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winreg.h>

#include <cstdio>

#include "harness.h"
#include "run_program.h"
#include "registry_settings.h"
#include "video_page.h"

namespace {

using testkit::TempRegistry;

// The same string goes to dlopen, regsvr and nm. The registry stores its realpath instead, so a
// test that compares stored paths has to resolve it first.
const std::string kLibrary = testkit::BinDir() + "/" OVVIDEO_LIBRARY;

// Owns one dlopen reference for the length of a test. RTLD_NOW binds the symbols at load, so an
// unresolved one shows up as a null handle here and not as a crash in a later call.
struct Module {
  Module() : handle(dlopen(kLibrary.c_str(), RTLD_NOW)) {}
  ~Module() {
    if (handle) dlclose(handle);
  }
  // Fits only entry points that take no arguments and return an HRESULT. A missing export gives
  // E_NOTIMPL, which fails the callers' S_OK checks. Assert the handle first: to glibc a null
  // handle is RTLD_DEFAULT, and dlsym would search the whole program.
  HRESULT Call(const char *name) {
    auto f = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(handle, name));
    return f ? f() : E_NOTIMPL;
  }
  void *handle;
};

// The result points into the caller's vector and is valid only as long as that vector lives; null
// means the class is not registered.
const platform::RegisteredFilter *Find(const std::vector<platform::RegisteredFilter> &all) {
  for (const auto &f : all)
    if (f.clsid == CLSID_OrvaneVideoDecoder) return &f;
  return nullptr;
}

TEST(Registration, WritesAndRemovesTheFilterAndPageEntries) {
  // Declared before the Module, so it is destroyed after it and the temporary registry outlasts
  // the loaded library.
  TempRegistry registry;
  Module m;
  ASSERT_NE(m.handle, nullptr) << dlerror();
  ASSERT_EQ(m.Call("DllRegisterServer"), S_OK);
  // Kept in a named vector because f points into it for the checks that follow.
  const std::vector<platform::RegisteredFilter> all = platform::RegisteredFilters();
  const platform::RegisteredFilter *f = Find(all);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "Orvane Mpeg Video Decoder");
  EXPECT_EQ(f->merit, 0x680000u);
  ASSERT_EQ(f->pins.size(), 4u);
  const char *names[4] = {"Input", "Input", "Output", "Output"};
  // Media types per pin, in registration order: the inputs at 0 and 1 offer four and two, the
  // outputs at 2 and 3 one each.
  const size_t types[4] = {4, 2, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f->pins[size_t(i)].name, names[i]);
    EXPECT_EQ(f->pins[size_t(i)].output, i >= 2);
    EXPECT_EQ(f->pins[size_t(i)].types.size(), types[i]);
  }
  EXPECT_EQ(f->pins[1].types[1].minor, MEDIASUBTYPE_DVD_SUBPICTURE);
  EXPECT_EQ(f->pins[3].types[0].major, MEDIATYPE_AUXLine21Data);
  // The reverse lookup, from a media type to filters. Other filters may match too, so one hit with
  // this class id is enough.
  bool found = false;
  for (const auto &r : platform::FindFiltersForInput(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO))
    found = found || r.clsid == CLSID_OrvaneVideoDecoder;
  EXPECT_TRUE(found);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID\\{704CF900-7F01-4ADC-930D-74105EAB1CE7}\\InprocServer32", &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);

  // Through COM: the filter, its interfaces, its page.
  IBaseFilter *filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvaneVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void **>(&filter)),
            S_OK);
  IVideoDecoderControl *control = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IVideoDecoderControl, reinterpret_cast<void **>(&control)), S_OK);
  ISpecifyPropertyPages *pages = nullptr;
  // An ASSERT, unlike the check above it, because pages is dereferenced right after.
  ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void **>(&pages)), S_OK);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_VideoDecoderPage);
  IPropertyPage *page = nullptr;
  EXPECT_EQ(CoCreateInstance(list.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void **>(&page)),
            S_OK);
  // GetPages allocates the array and the caller frees it. This must stay below the page's
  // CoCreateInstance, which still reads pElems[0].
  CoTaskMemFree(list.pElems);
  if (page) page->Release();
  pages->Release();
  control->Release();
  filter->Release();
  // Comes after the releases, as COM can only drop a library with no live objects. The Module's
  // own dlopen reference keeps the handle usable for the unregister call below.
  CoFreeUnusedLibraries();

  ASSERT_EQ(m.Call("DllUnregisterServer"), S_OK);
  // The temporary vector is gone after this statement, which is fine because the pointer is only
  // compared with null.
  EXPECT_EQ(Find(platform::RegisteredFilters()), nullptr);
  EXPECT_NE(RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID\\{58783944-7208-4779-A2A6-A62D582FB0D8}", &key), ERROR_SUCCESS);
}

// Several regsvr processes registering the library at once, round after
// round: every one says success and the registration is whole at the end.
TEST(Registration, ProcessesRegisteringAtOnceLeaveItWhole) {
  TempRegistry registry;
  const std::string regsvr = testkit::BinDir() + "/regsvr '" + kLibrary + "' >/dev/null";
  // Six rounds of four background processes make 24 registrations. The pids are collected and
  // waited for one by one because a bare wait returns 0 whatever the children returned; fail stays
  // 1 once any of them fails.
  const std::string script = "export OV_REGISTRY='" + registry.Path() +
                             "'; fail=0; for round in 1 2 3 4 5 6; do pids=; "
                             "for p in 1 2 3 4; do " +
                             regsvr +
                             " & pids=\"$pids $!\"; done; "
                             "for pid in $pids; do wait $pid || fail=1; done; done; exit $fail";
  ASSERT_TRUE(vftest::Shell(script));
  const std::vector<platform::RegisteredFilter> all = platform::RegisteredFilters();
  const platform::RegisteredFilter *f = Find(all);
  ASSERT_NE(f, nullptr);
  // Exact counts catch both kinds of damage from interleaved writers: entries lost and entries
  // written twice.
  ASSERT_EQ(f->pins.size(), 4u);
  const size_t types[4] = {4, 2, 1, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f->pins[size_t(i)].types.size(), types[i]) << i;
  for (const char *key : {"CLSID\\{704CF900-7F01-4ADC-930D-74105EAB1CE7}\\InprocServer32",
                          "CLSID\\{58783944-7208-4779-A2A6-A62D582FB0D8}\\InprocServer32"}) {
    HKEY k = nullptr;
    char path[4096];
    // On input size is the room in path, on output the bytes stored. The null value name below
    // reads the key's default value.
    DWORD size = sizeof path, type = 0;
    ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, key, &k), ERROR_SUCCESS) << key;
    EXPECT_EQ(RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(path), &size), ERROR_SUCCESS);
    char real[4096];
    // The registered path must be absolute with symbolic links resolved, so the expected one is
    // resolved the same way before comparing.
    ASSERT_NE(realpath(kLibrary.c_str(), real), nullptr);
    EXPECT_EQ(std::string(path), std::string(real));
    RegCloseKey(k);
  }
}

// A library or a registry that is no regular file (a device, a pipe, a
// folder) is refused at once with a message naming it; nothing waits on it.
TEST(Registration, SpecialFilesAsLibraryOrRegistryAreRefused) {
  TempRegistry registry;
  // Opening a FIFO normally blocks until the other end is opened, and nobody opens it here, so a
  // regsvr that simply opened it would hang.
  const std::string fifo = registry.Dir() + "/fifo", folder = registry.Dir() + "/folder";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string regsvr = testkit::BinDir() + "/regsvr";
  const struct {
    std::string library, registry, message;
  } kCases[] = {
      {"/dev/zero", registry.Path(), "regsvr: /dev/zero: not a regular file"},
      {fifo, registry.Path(), "regsvr: " + fifo + ": not a regular file"},
      {folder, registry.Path(), "regsvr: " + folder + ": is a directory"},
      {kLibrary, "/dev/zero", "registry: /dev/zero: is not a regular file"},
      {kLibrary, fifo, "registry: " + fifo + ": is not a regular file"},
      {kLibrary, folder, "registry: " + folder + ": is a directory"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.library + " in " + c.registry);
    testtools::RunOptions options;
    // Replaces the registry for the child process only, so each case can pair a good library with
    // a bad registry or the reverse.
    options.environment = {{"OV_REGISTRY", c.registry}};
    // timeout passes on regsvr's own exit code if it ends within ten seconds.
    const testtools::ProgramResult r = testtools::RunProgram("/usr/bin/timeout", {"10", regsvr, c.library}, options);
    EXPECT_EQ(r.exitCode, 1);  // timeout's 124 when it waited
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A refused registry must not leave a lock file beside it either.
  EXPECT_NE(access((fifo + ".lock").c_str(), F_OK), 0);
  EXPECT_NE(access((folder + ".lock").c_str(), F_OK), 0);
  // The first three cases name a usable registry, yet it must not exist afterwards: a refused
  // library leaves nothing written.
  EXPECT_NE(access(registry.Path().c_str(), F_OK), 0);
}

TEST(Registration, TheLibraryExportsOnlyItsFourEntryPoints) {
  FILE *p = popen(("nm -D --defined-only '" + kLibrary + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // nm prints the symbol name last, so the text after the last space is the name. Without a
    // space rfind gives npos, and npos + 1 wraps to 0, which keeps the whole line.
    names.push_back(s.substr(s.rfind(' ') + 1));
  }
  pclose(p);
  // Makes the comparison independent of the order in which nm lists the symbols.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                             "DllUnregisterServer"}));
}

// ---------------------------------------------------------------------------

void SetValue(const char *name, DWORD type, const void *data, DWORD bytes) {
  HKEY key = nullptr;
  // Creates the key or opens the existing one. A failed ASSERT leaves only this helper, not the
  // test that called it. The bytes are passed on with the given type, so a test can store a
  // setting under an unexpected type.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, OVVIDEO_SETTINGS_KEY, &key), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), bytes);
  RegCloseKey(key);
}

void SetDword(const char *name, DWORD value) { SetValue(name, REG_DWORD, &value, 4); }

// Settings are read in the constructor, so store them before calling this. The base classes create
// objects with a reference count of zero; the AddRef takes the first reference, and the caller
// ends with NonDelegatingRelease, which destroys the filter.
CVideoDecoderFilter *NewFilter() {
  HRESULT hr = S_OK;
  auto *f = static_cast<CVideoDecoderFilter *>(CVideoDecoderFilter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  return f;
}

TEST(Settings, TheConstructorReadsTheFiveValues) {
  TempRegistry registry;
  CVideoDecoderFilter *f = NewFilter();  // no key: the defaults
  EXPECT_EQ(f->Settings().deinterlace_mode.load(), 1u);
  EXPECT_EQ(f->Rate().ignore_quality.load(), 0u);
  EXPECT_EQ(f->Rate().frames_mask.load(), 7u);
  EXPECT_EQ(f->Rate().decode_mode.load(), 7u);
  EXPECT_EQ(f->Settings().grey_scale, 0u);
  EXPECT_EQ(f->Output().conversion_pair[0], 11u);
  f->NonDelegatingRelease();

  // 0x47 is 0100 0111 in binary: bit 6 must be dropped, leaving the mask 7.
  SetDword("VideoFramesDecoded", 0x47);
  // Of the bits set here only 28 and 29 may survive, giving 0x30000000; combined with the frames
  // mask 7 that makes the decode mode 0x30000007.
  SetDword("VideoQuality", 0x7FFFFFFF);
  SetDword("IgnoreQMessages", 1);
  // Expected back as 1: a non-zero value is reduced to a flag.
  SetDword("GreyScale", 5);
  SetValue("DeinterlaceMode", REG_BINARY, "\0\0\0\0", 4);  // another type: its four bytes
  f = NewFilter();
  EXPECT_EQ(f->Rate().frames_mask.load(), 7u);
  EXPECT_EQ(f->Rate().quality_bits, 0x30000000u);
  EXPECT_EQ(f->Rate().decode_mode.load(), 0x30000007u);
  EXPECT_EQ(f->Rate().ignore_quality.load(), 1u);
  EXPECT_EQ(f->Settings().grey_scale, 1u);
  EXPECT_EQ(f->Output().conversion_pair[0], 13u);
  EXPECT_EQ(f->Output().conversion_pair[1], 14u);
  // The default is 1, so 0 proves that the binary value was really read.
  EXPECT_EQ(f->Settings().deinterlace_mode.load(), 0u);
  f->NonDelegatingRelease();

  SetValue("DeinterlaceMode", REG_BINARY, "\0\0\0\0\0\0\0\0", 8);  // too long for four bytes
  // The stored bytes are all zero, so a truncated read would return 0; getting 1 shows the
  // fallback was used.
  EXPECT_EQ(ReadRegistryDword("DeinterlaceMode", 1), 1u);
  EXPECT_EQ(ReadRegistryDword("Missing", 42), 42u);
}

TEST(FilterPins, LookupByIndexAndIdentifier) {
  CVideoDecoderFilter *f = NewFilter();
  EXPECT_EQ(f->GetPinCount(), 4);
  // The valid indexes are 0 to 3; both neighbours of that range must give null, not a stray
  // pointer.
  EXPECT_EQ(f->GetPin(4), nullptr);
  EXPECT_EQ(f->GetPin(-1), nullptr);
  // FindPin takes these identifiers, not the display names below.
  const char *ids[4] = {"VidIn", "SubIn", "Out", "L21Out"};
  const char *names[4] = {"Video In", "SubPicture In", "Video Out", "Closed Caption Out"};
  for (int i = 0; i < 4; ++i) {
    IPin *pin = nullptr;
    // FindPin returns a counted reference, released at the end of the loop body, while GetPin's
    // pointer is borrowed and needs no release.
    ASSERT_EQ(f->FindPin(platform::Utf8ToWide(ids[i]).c_str(), &pin), S_OK);
    EXPECT_EQ(pin, static_cast<IPin *>(f->GetPin(i)));
    LPWSTR id = nullptr;
    pin->QueryId(&id);
    EXPECT_EQ(platform::WideToUtf8(id), ids[i]);
    CoTaskMemFree(id);
    EXPECT_EQ(platform::WideToUtf8(f->GetPin(i)->Name()), names[i]);
    pin->Release();
  }
  // Starts as a non-null dummy so the check below proves that a failed lookup clears the output.
  // The name searched for is a display name, which is not an identifier.
  IPin *pin = reinterpret_cast<IPin *>(1);
  EXPECT_EQ(f->FindPin(OLESTR("Closed Caption Out"), &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(f->FindPin(OLESTR("VidIn"), nullptr), E_POINTER);
  // Both inputs report "Video Out" as where their data goes.
  IPin *internal[1] = {nullptr};
  // The capacity of the array on input. The pin written to it carries a reference, released below.
  ULONG n = 1;
  ASSERT_EQ(f->GetPin(1)->QueryInternalConnections(internal, &n), S_OK);
  EXPECT_EQ(internal[0], static_cast<IPin *>(f->GetPin(2)));
  internal[0]->Release();
  f->NonDelegatingRelease();
}

TEST(FilterState, PauseWithoutInputEndsTheStreamOncePerCycle) {
  testkit::CTestSink *sink = testkit::CTestSink::Create();
  CVideoDecoderFilter *f = NewFilter();
  testkit::CTestSource *source = testkit::CTestSource::Create({vftest::DvdType()}, 1, 2048);
  source->m_hold = true;
  IFilterGraph *graph = testkit::MakeGraph({sink, f, source});
  IMediaControl *control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
  IPin *out = testkit::PinOf(source, 0), *in = testkit::PinOf(f, 0);
  IPin *vout = testkit::PinOf(f, 2), *sin = testkit::PinOf(sink, 0);
  ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(vout, sin, nullptr), S_OK);
  // "Video In" goes; "Video Out" stays connected.
  ASSERT_EQ(graph->Disconnect(in), S_OK);
  // Disconnect breaks only the pin it is given, so each end of the connection needs its own call.
  ASSERT_EQ(graph->Disconnect(out), S_OK);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    EXPECT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(f->Pause(), S_OK);  // already paused: nothing more
    // m_eos counts over the whole test, so it reads 1 in the first cycle and 2 in the second. It
    // is read without waiting: the end of stream must have arrived by the time Pause returns.
    EXPECT_EQ(sink->m_eos.load(), cycle);
    EXPECT_EQ(control->Stop(), S_OK);
  }
  EXPECT_EQ(f->Engine(), nullptr);  // no streaming without an input

  // Run from stopped passes through Pause and starts streaming (no step event needed).
  ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_NE(f->Engine(), nullptr);
  EXPECT_EQ(f->StepAndCapture().step_event.load(), nullptr);
  EXPECT_EQ(f->SetMode(OVVIDEO_MODE_STEP), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
  // Still the 2 from the cycles above: with its input connected, the filter must not end the
  // stream itself on the way through Pause.
  EXPECT_EQ(sink->m_eos.load(), 2);
  for (IPin *p : {out, in, vout, sin}) p->Release();
  control->Release();
  // Clear is called through CFilterGraph, hence the cast. The test's own references keep source,
  // sink and filter alive until the releases below.
  static_cast<CFilterGraph *>(graph)->Clear();
  graph->Release();
  source->Release();
  sink->Release();
  f->NonDelegatingRelease();
}

}  // namespace
