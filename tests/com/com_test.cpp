/*
 * Exercises the COM layer from the bottom up: GUID text and wide strings, reference counts and
 * aggregation, class factories, then registration and loading a server by class identifier.
 * CCounter is the sample object and COuter aggregates one; the tests that create them compare
 * CBaseObject::ObjectsActive(), a process-wide count, with its value at the start to detect leaks.
 * The registration and loading tests each hold a TempRegistry, change keys under HKEY_CLASSES_ROOT
 * and use the pass-through library found by LibraryPath(). Since a loaded library is also
 * process-wide state, they let go of it before they end.
 */
#include <gtest/gtest.h>

#include "kit.h"
#include "passthru/passthru.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

using testkit::BinDir;
using testkit::TempRegistry;

namespace {

TEST(Guid, RegistryFormRoundTripsAndBadTextIsRefused) {
  const GUID g = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  // 38 characters, braces and dashes included, plus the terminator.
  char text[39];
  platform::GuidToString(g, text);
  EXPECT_STREQ(text, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  GUID back{};
  ASSERT_TRUE(platform::StringToGuid("{01234567-89ab-cdef-0123-456789ABCDEF}", &back));
  EXPECT_EQ(back, g);
  WCHAR wide[39];
  EXPECT_EQ(StringFromGUID2(g, wide, 39), 39);
  // One character short gives 0 rather than a cut-off text.
  EXPECT_EQ(StringFromGUID2(g, wide, 38), 0);
  CLSID c{};
  EXPECT_EQ(CLSIDFromString(wide, &c), S_OK);
  EXPECT_EQ(c, g);
  // In order: empty, no closing brace, no opening brace but still 38 characters long, a digit that
  // is not hexadecimal, a wrong separator, and one brace too many. The narrow and the wide parser
  // must both refuse each.
  for (const char *bad : {"", "{01234567-89AB-CDEF-0123-456789ABCDEF", "01234567-89AB-CDEF-0123-456789ABCDEF}x",
                          "{01234567-89AB-CDEF-0123-456789ABCDEG}", "{01234567+89AB-CDEF-0123-456789ABCDEF}",
                          "{01234567-89AB-CDEF-0123-456789ABCDEF}}"}) {
    EXPECT_FALSE(platform::StringToGuid(bad, &back)) << bad;
    std::basic_string<WCHAR> w = platform::Utf8ToWide(bad);
    EXPECT_EQ(CLSIDFromString(w.c_str(), &c), CO_E_CLASSSTRING) << bad;
  }
}

TEST(WideStrings, LiteralsCompareAndConvert) {
  LPCWSTR a = OLESTR("Video In");
  EXPECT_EQ(lstrlenW(a), 8);
  EXPECT_EQ(a[0], WCHAR('V'));
  EXPECT_EQ(lstrcmpW(a, OLESTR("Video In")), 0);
  // The texts first differ at index 3, 'I' (0x49) against 'e' (0x65), so this order is by
  // character value; ignoring case would reverse it.
  EXPECT_LT(lstrcmpW(OLESTR("VidIn"), a), 0);
  EXPECT_EQ(lstrcmpiW(OLESTR("VIDEO in"), a), 0);
  WCHAR buf[6];
  // The length counts the terminator, so 6 copies five characters.
  lstrcpynW(buf, a, 6);
  EXPECT_EQ(platform::WideToUtf8(buf), "Video");
  std::string text = "\xe6\xa8\x99\xe6\xa5\xb7 \xf0\x9f\x8e\xac";  // CJK and a character beyond 16 bits
  EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide(text.c_str()).c_str()), text);
  // 0xFF can never start a sequence and 0xC3 lacks its second byte, so each gives one replacement.
  EXPECT_EQ(platform::Utf8ToWide("\xff\xc3").size(), 2u);  // bad bytes become replacement characters
}

// An object with a private interface, aggregatable.
DEFINE_GUID(IID_ICounter, 0x1b7f0e62, 0x40a4, 0x4a4e, 0x8f, 0x1c, 0x55, 0x2e, 0x61, 0x90, 0x3d, 0x07);
interface ICounter : public IUnknown {
  STDMETHOD_(int, Next)() PURE;
};

// Has two sets of IUnknown methods: the non-delegating ones from CUnknown keep this object's own
// count, and those DECLARE_IUNKNOWN adds for ICounter forward to the owner, which is the object
// itself when outer is null.
class CCounter : public CUnknown, public ICounter {
 public:
  CCounter(LPUNKNOWN outer) : CUnknown("counter", outer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
    // The cast selects the ICounter part of the object, which is what the caller will use through
    // ppv. GetInterface takes the reference through that interface, so in an aggregate it counts
    // on the outer object.
    if (riid == IID_ICounter) return GetInterface(static_cast<ICounter *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(int) Next() override { return ++n; }
  // Reads this object's own count, even when it is aggregated.
  LONG Refs() const { return m_cRef; }
  int n = 0;
};

// An outer object that hands out the counter's interface as its own.
class COuter : public CUnknown {
 public:
  COuter() : CUnknown("outer", nullptr) {
    CCounter *c = new CCounter(GetOwner());
    inner = c;
    // Must be the non-delegating call: AddRef() on the counter would raise the outer's own count,
    // which could then never fall to zero.
    inner->NonDelegatingAddRef();
  }
  ~COuter() override { inner->NonDelegatingRelease(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
    // Asking through the delegating QueryInterface would come straight back here and recurse
    // without end.
    if (riid == IID_ICounter) return inner->NonDelegatingQueryInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  INonDelegatingUnknown *inner;
  LONG Refs() const { return m_cRef; }
};

TEST(Unknown, ReferenceCountsAndIdentity) {
  LONG before = CBaseObject::ObjectsActive();
  CCounter *c = new CCounter(nullptr);
  // A new object starts with no references; this one is the test's own and is given up last, by
  // NonDelegatingRelease().
  c->NonDelegatingAddRef();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  ICounter *i = nullptr;
  ASSERT_EQ(c->QueryInterface(IID_ICounter, reinterpret_cast<void **>(&i)), S_OK);
  EXPECT_EQ(c->Refs(), 2);
  IUnknown *u1 = nullptr, *u2 = nullptr;
  i->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&u1));
  c->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void **>(&u2));
  EXPECT_EQ(u1, u2);  // one identity whichever interface is asked
  EXPECT_EQ(u1, c->GetOwner());
  // The test's own reference, i, u1 and u2.
  EXPECT_EQ(c->Refs(), 4);
  // Starts non-null so that the check below proves a failed query clears it.
  void *none = reinterpret_cast<void *>(1);
  EXPECT_EQ(i->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(i->QueryInterface(IID_ICounter, nullptr), E_POINTER);
  u1->Release();
  u2->Release();
  i->Release();
  EXPECT_EQ(c->Refs(), 1);
  // The last reference: c is deleted here and must not be used afterwards.
  EXPECT_EQ(c->NonDelegatingRelease(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Unknown, AggregatedObjectDelegatesToItsOuter) {
  LONG before = CBaseObject::ObjectsActive();
  COuter *outer = new COuter;
  outer->NonDelegatingAddRef();
  // The outer object and the counter its constructor made.
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);
  IUnknown *outer_unknown = outer->GetOwner();
  ICounter *i = nullptr;
  ASSERT_EQ(outer_unknown->QueryInterface(IID_ICounter, reinterpret_cast<void **>(&i)), S_OK);
  EXPECT_EQ(outer->Refs(), 2);  // the reference went to the outer object
  EXPECT_EQ(i->Next(), 1);
  IUnknown *u = nullptr;
  i->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&u));
  EXPECT_EQ(u, outer_unknown);  // the inner object answers with the outer identity
  u->Release();
  i->AddRef();
  EXPECT_EQ(outer->Refs(), 3);
  i->Release();
  // Two releases, one for the AddRef() above and one for the reference from the first query.
  i->Release();
  EXPECT_EQ(outer->Refs(), 1);
  outer->NonDelegatingRelease();  // the outer releases the inner's own reference
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// Leaves the HRESULT alone; the factory must take that as success.
CUnknown *WINAPI NewCounter(LPUNKNOWN outer, HRESULT *) { return new CCounter(outer); }
CUnknown *WINAPI FailCounter(LPUNKNOWN, HRESULT *phr) {
  *phr = E_OUTOFMEMORY;
  return nullptr;
}

TEST(ClassFactory, CreatesAndRefusesAggregationOfOtherInterfaces) {
  const CFactoryTemplate good = {OLESTR("counter"), &IID_ICounter, NewCounter, nullptr, nullptr};
  const CFactoryTemplate bad = {OLESTR("failing"), &IID_ICounter, FailCounter, nullptr, nullptr};
  LONG before = CBaseObject::ObjectsActive();
  CClassFactory *f = new CClassFactory(&good);
  f->AddRef();
  ICounter *i = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void **>(&i)), S_OK);
  EXPECT_EQ(i->Next(), 1);
  EXPECT_EQ(i->Release(), 0u);
  // Lives on the stack, so no Release() may bring its count to zero and delete it. The one
  // aggregate made below is held by its own IUnknown, whose references stay on the inner object.
  COuter outer;
  void *p = reinterpret_cast<void *>(1);
  // An aggregated object may be asked only for IUnknown at creation, because the outer needs the
  // inner's non-delegating unknown to control its lifetime.
  EXPECT_EQ(f->CreateInstance(outer.GetOwner(), IID_ICounter, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  IUnknown *inner = nullptr;
  ASSERT_EQ(f->CreateInstance(outer.GetOwner(), IID_IUnknown, reinterpret_cast<void **>(&inner)), S_OK);
  inner->Release();
  // The object is created before the query fails, so the factory has to destroy it again; the
  // count at the end of the test would show it otherwise.
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
  f->LockServer(TRUE);
  EXPECT_TRUE(CClassFactory::IsLocked());
  f->LockServer(FALSE);
  EXPECT_FALSE(CClassFactory::IsLocked());
  f->Release();
  CClassFactory *g = new CClassFactory(&bad);
  g->AddRef();
  EXPECT_EQ(g->CreateInstance(nullptr, IID_ICounter, &p), E_OUTOFMEMORY);
  g->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);  // the two objects of `outer`
}

// Resolves symbolic links so that the path can be compared with the one the library registers for
// itself; if that fails, the unresolved path is returned.
std::string LibraryPath() {
  char resolved[PATH_MAX];
  std::string p = BinDir() + "/" PASSTHRU_LIBRARY;
  return realpath(p.c_str(), resolved) ? resolved : p;
}

// Returns marker texts for a missing key and a missing value, so one comparison tells the two
// apart. A null value name reads the key's default value.
std::string RegString(HKEY root, const std::string &key, const char *value) {
  HKEY k;
  if (RegOpenKeyA(root, key.c_str(), &k) != ERROR_SUCCESS) return "<no key>";
  char buf[1024];
  DWORD size = sizeof buf;
  LONG rc = RegQueryValueExA(k, value, nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

TEST(Registration, WritesAndRemovesItsEntries) {
  TempRegistry registry;
  HKEY other;
  // An unrelated class, made first: after unregistering, the "<no value>" answer for it, rather
  // than "<no key>", shows that its key survived.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}", &other), ERROR_SUCCESS);
  RegCloseKey(other);
  void *lib = dlopen(LibraryPath().c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto reg = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  EXPECT_EQ(dlsym(lib, "AMovieDllRegisterServer2"), nullptr);  // only the four entry points are exported
  ASSERT_EQ(reg(), S_OK);

  char clsid[39];
  platform::GuidToString(CLSID_PassThruTest, clsid);
  EXPECT_EQ(RegString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid, nullptr), "Pass Through Test Filter");
  EXPECT_EQ(RegString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid + "\\InprocServer32", nullptr), LibraryPath());
  std::vector<platform::RegisteredFilter> filters = platform::RegisteredFilters();
  ASSERT_EQ(filters.size(), 1u);
  const platform::RegisteredFilter &f = filters[0];
  EXPECT_EQ(f.clsid, CLSID_PassThruTest);
  EXPECT_EQ(f.name, "Pass Through Test Filter");
  EXPECT_EQ(f.merit, MERIT_NORMAL);
  ASSERT_EQ(f.pins.size(), 2u);
  EXPECT_EQ(f.pins[0].name, "Input");
  EXPECT_FALSE(f.pins[0].output);
  ASSERT_EQ(f.pins[0].types.size(), 3u);
  EXPECT_EQ(f.pins[0].types[1].major, MEDIATYPE_Video);
  EXPECT_EQ(f.pins[0].types[1].minor, MEDIASUBTYPE_MPEG1Packet);
  EXPECT_TRUE(f.pins[1].output);
  EXPECT_EQ(platform::FindFiltersForInput(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DOLBY_AC3).size(), 1u);
  // The input pin does list the video major type, but with another subtype, so a match needs both.
  EXPECT_EQ(platform::FindFiltersForInput(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO).size(), 0u);

  ASSERT_EQ(unreg(), S_OK);
  EXPECT_EQ(RegString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid, nullptr), "<no key>");
  EXPECT_EQ(RegString(HKEY_CLASSES_ROOT, std::string("Filter\\") + clsid, nullptr), "<no key>");
  EXPECT_TRUE(platform::RegisteredFilters().empty());
  EXPECT_EQ(RegString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}", "x"), "<no value>");
  EXPECT_EQ(unreg(), S_OK);  // removing twice is no error
  dlclose(lib);
}

// ASSERT_EQ needs a function returning void, and its failure leaves only this helper, not the
// calling test.
void SetServerPath(REFCLSID clsid, const std::string &path) {
  char text[39];
  platform::GuidToString(clsid, text);
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + text + "\\InprocServer32").c_str(), &k),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator.
  RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()), DWORD(path.size() + 1));
  RegCloseKey(k);
}

TEST(CoCreateInstance, LoadsTheRegisteredLibraryByClassIdentifier) {
  TempRegistry registry;
  IBaseFilter *filter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_PassThruTest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void **>(&filter)),
            REGDB_E_CLASSNOTREG);
  // The server path alone is enough for creation; the library's own registration is not run here.
  SetServerPath(CLSID_PassThruTest, LibraryPath());
  ASSERT_EQ(CoCreateInstance(CLSID_PassThruTest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void **>(&filter)),
            S_OK);
  CLSID c{};
  EXPECT_EQ(filter->GetClassID(&c), S_OK);
  EXPECT_EQ(c, CLSID_PassThruTest);
  IPin *in = nullptr;
  EXPECT_EQ(filter->FindPin(OLESTR("In"), &in), S_OK);
  in->Release();
  void *p = nullptr;
  // The class is registered only as an in-process server, so asking for a local one finds nothing.
  EXPECT_EQ(CoCreateInstance(CLSID_PassThruTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IBaseFilter, &p),
            REGDB_E_CLASSNOTREG);
  // While the filter lives the library stays; afterwards it may go.
  CoFreeUnusedLibraries();
  // This call runs code inside the library, so it works only if the library is still loaded.
  EXPECT_EQ(filter->GetClassID(&c), S_OK);
  filter->Release();
  CoFreeUnusedLibraries();
  char text[39];
  platform::GuidToString(CLSID_PassThruTest, text);
  // RTLD_NOLOAD gives a handle only when the library is already loaded, and that handle adds a
  // reference, hence the dlclose() below.
  void *still = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "the library should have been unloaded";
  if (still) dlclose(still);
}

TEST(CoCreateInstance, BadServerEntriesFailCleanly) {
  TempRegistry registry;
  const GUID g = {0x4d0e7a11, 0x2b5c, 0x4f61, {0x9a, 0x11, 0x70, 0x2e, 0x4c, 0x88, 0x13, 0x5d}};
  void *p = reinterpret_cast<void *>(1);
  struct Case {
    std::string path;
    HRESULT expect;
  } cases[] = {
      {PASSTHRU_LIBRARY, CO_E_DLLNOTFOUND},  // not absolute: never searched for
      {registry.Dir() + "/missing.so", CO_E_DLLNOTFOUND},
      {BinDir() + "/libplatform_kernel.so", CO_E_ERRORINDLL},  // a library that is no server
      {LibraryPath(), CLASS_E_CLASSNOTAVAILABLE},              // a server without this class
  };
  for (const Case &c : cases) {
    // Each pass overwrites the same key, so only the current path is registered.
    SetServerPath(g, c.path);
    EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expect) << c.path;
    EXPECT_EQ(p, nullptr);
  }
  CoFreeUnusedLibraries();
}

}  // namespace
