// COM core: wide strings, GUID strings, task memory and class objects.
#include <objbase.h>

#include <dlfcn.h>
#include <limits.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Wide strings

int lstrlenW(LPCWSTR s) {
  // A null string has length 0, like an empty one.
  if (!s) return 0;
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Compares code unit by code unit, without regard to locale, and returns exactly -1, 0 or 1. Null
// counts as the empty string, so null and "" are equal.
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  static const WCHAR empty[1] = {0};
  if (!a) a = empty;
  if (!b) b = empty;
  while (*a && *a == *b) ++a, ++b;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  static const WCHAR empty[1] = {0};
  if (!a) a = empty;
  if (!b) b = empty;
  // Folds the letters A to Z only; accented and other letters must match exactly.
  auto fold = [](WCHAR c) -> WCHAR { return c >= 'A' && c <= 'Z' ? WCHAR(c - 'A' + 'a') : c; };
  while (*a && fold(*a) == fold(*b)) ++a, ++b;
  WCHAR x = fold(*a), y = fold(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src) {
  if (!dst || !src) return nullptr;
  LPWSTR d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

// Copies at most max_chars - 1 units and always ends dst with a null once the arguments pass: with
// max_chars 4, "abcdef" becomes "abc".
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_chars) {
  if (!dst || !src || max_chars <= 0) return nullptr;
  int i = 0;
  for (; i < max_chars - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

namespace platform {

std::string WideToUtf8(LPCWSTR s) {
  std::string out;
  if (!s) return out;
  for (size_t i = 0; s[i]; ++i) {
    uint32_t c = s[i];
    // Looking at s[i + 1] stays inside the string, since s[i] is not the terminator; at worst the
    // next unit is, and then it is no low surrogate.
    if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
      // below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::basic_string<WCHAR> Utf8ToWide(const char *s) {
  std::basic_string<WCHAR> out;
  if (!s) return out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  while (*p) {
    uint32_t c = *p;
    // The number of continuation bytes the lead byte promises, or -1 for a byte that cannot start
    // a character, which gives one replacement character and is stepped over alone.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      out += WCHAR(0xFFFD);
      ++p;
      continue;
    }
    // Keeps the payload bits of the lead byte: 0x1F for one continuation byte, 0x0F for two, 0x07
    // for three.
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    int k = 1;
    for (; k <= extra; ++k) {
      // The terminating zero is no continuation byte either, so a sequence cut off by the end of
      // the string stops here and is not read past.
      if ((p[k] & 0xC0) != 0x80) break;
      c = (c << 6) | (p[k] & 0x3F);
    }
    if (k <= extra || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      out += WCHAR(0xFFFD);
      // Resumes at the byte that broke the sequence, so that it is not lost: E2 82 41 gives one
      // replacement character and then "A".
      p += k;
      continue;
    }
    p += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += WCHAR(0xD800 + (c >> 10));
      out += WCHAR(0xDC00 + (c & 0x3FF));
    } else {
      out += WCHAR(c);
    }
  }
  return out;
}

// The text is 38 characters, braces and dashes included, and the terminator makes 39.
void GuidToString(REFGUID g, char out[39]) {
  std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1), unsigned(g.Data2),
                unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
}

// Takes only the form GuidToString writes, with hex digits of either case. *guid is set once
// everything has parsed, so a failure leaves it as it was.
bool StringToGuid(const char *text, GUID *guid) {
  if (!text || !guid) return false;
  if (std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') return false;
  static const int dashes[] = {9, 14, 19, 24};
  for (int d : dashes)
    if (text[d] != '-') return false;
  auto hex = [&](int pos, int digits, uint32_t *v) {
    *v = 0;
    for (int i = 0; i < digits; ++i) {
      char c = text[pos + i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      *v = *v * 16 + uint32_t(d);
    }
    return true;
  };
  uint32_t v;
  GUID g;
  if (!hex(1, 8, &v)) return false;
  g.Data1 = v;
  if (!hex(10, 4, &v)) return false;
  g.Data2 = WORD(v);
  if (!hex(15, 4, &v)) return false;
  g.Data3 = WORD(v);
  // Where each byte's two digits start; the step from 22 to 25 passes over the dash at 24.
  static const int bytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(bytes[i], 2, &v)) return false;
    g.Data4[i] = BYTE(v);
  }
  *guid = g;
  return true;
}

}  // namespace platform

// ---------------------------------------------------------------------------
// Task memory

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
LPVOID CoTaskMemRealloc(LPVOID mem, SIZE_T bytes) { return std::realloc(mem, bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID mem) { std::free(mem); }

// ---------------------------------------------------------------------------
// GUID strings

int StringFromGUID2(REFGUID guid, LPOLESTR out, int chars) {
  // The result counts the terminator: 39 on success, 0 when the buffer is too short, in which case
  // nothing is written.
  if (!out || chars < 39) return 0;
  char text[39];
  platform::GuidToString(guid, text);
  for (int i = 0; i < 39; ++i) out[i] = WCHAR(text[i]);
  return 39;
}

// The string comes from CoTaskMemAlloc and belongs to the caller, who frees it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR *out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *out, 39);
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  char narrow[39];
  // Wants exactly 38 characters and then the terminator. A shorter string returns at its own null,
  // so nothing behind it is read.
  for (int i = 0; i < 39; ++i) {
    if (i == 38) {
      if (text[i] != 0) return CO_E_CLASSSTRING;
      narrow[i] = 0;
      break;
    }
    // Checked before narrowing, which would drop the high bits: U+0130 would turn into 0x30, the
    // digit 0.
    if (text[i] == 0 || text[i] > 0x7F) return CO_E_CLASSSTRING;
    narrow[i] = char(text[i]);
  }
  return platform::StringToGuid(narrow, clsid) ? S_OK : CO_E_CLASSSTRING;
}

// The same parse, but malformed text is reported as E_INVALIDARG instead of the class string
// error.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  HRESULT hr = CLSIDFromString(text, iid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

HRESULT CoInitialize(LPVOID) { return S_OK; }
HRESULT CoInitializeEx(LPVOID, DWORD) { return S_OK; }
void CoUninitialize() {}

// ---------------------------------------------------------------------------
// Class objects

namespace {

// An entry owns one reference to its object, taken on registration and given back on revocation.
struct Registered {
  DWORD cookie;
  CLSID clsid;
  IUnknown *object;
};

// A library loaded for its class objects, kept under its path so that classes served by the same
// file share one handle. can_unload may be null, and such a library stays loaded.
struct Library {
  void *handle;
  LPFNGETCLASSOBJECT get_class_object;
  LPFNCANUNLOADNOW can_unload;
};

struct Com {
  // Recursive because it is held while a library loads and while its class object is fetched, and
  // code run there may call back into these functions on the same thread.
  std::recursive_mutex mu;
  std::vector<Registered> registered;
  DWORD next_cookie = 1;
  std::map<std::string, Library> libraries;
};

// Made on first use and never destroyed, so destructors that run at exit can still reach it.
Com &C() {
  static Com *c = new Com;
  return *c;
}

// The library path registered for a class, or an error.
HRESULT ServerPath(REFCLSID clsid, std::string *path) {
  // 80 bytes are enough: 6 for the prefix, 38 for the identifier, 15 for the suffix and the
  // terminator make 60.
  char key[80] = "CLSID\\";
  platform::GuidToString(clsid, key + 6);
  std::strcat(key, "\\InprocServer32");
  HKEY k;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  char buf[PATH_MAX + 1];
  // One byte less than the buffer holds, which leaves room for the terminator set below when the
  // stored value has none. A null before the value's last byte makes strlen + 1 smaller than size,
  // and the path is refused.
  DWORD type = 0, size = sizeof buf - 1;
  LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return REGDB_E_CLASSNOTREG;
  buf[size] = 0;
  // Only an absolute path: a bare name would make the loader search for it.
  if (buf[0] != '/' || std::strlen(buf) + 1 < size) return CO_E_DLLNOTFOUND;
  *path = buf;
  return S_OK;
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD, DWORD, LPDWORD cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  Com &c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  factory->AddRef();
  *cookie = c.next_cookie++;
  c.registered.push_back(Registered{*cookie, clsid, factory});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown *object = nullptr;
  {
    Com &c = C();
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    for (auto it = c.registered.begin(); it != c.registered.end(); ++it) {
      if (it->cookie == cookie) {
        object = it->object;
        c.registered.erase(it);
        break;
      }
    }
  }
  if (!object) return E_INVALIDARG;
  // Done after the lock is let go: the last reference may run the object's destructor, which could
  // wait for a thread that needs the lock.
  object->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID *ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  Com &c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  // Objects registered in this process come before the registry, and when a class was registered
  // twice the earlier entry answers.
  for (const Registered &r : c.registered)
    if (r.clsid == clsid) return r.object->QueryInterface(riid, ppv);
  std::string path;
  HRESULT hr = ServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  auto it = c.libraries.find(path);
  if (it == c.libraries.end()) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    Library lib;
    lib.handle = handle;
    lib.get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
    lib.can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
    // Nothing is remembered about a library without the entry point, so the next request loads and
    // checks it again.
    if (!lib.get_class_object) {
      dlclose(handle);
      return CO_E_ERRORINDLL;
    }
    it = c.libraries.emplace(path, lib).first;
  }
  // Called with the lock still held, so CoFreeUnusedLibraries on another thread cannot close the
  // library during the call.
  return it->second.get_class_object(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID *ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory *factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  // The factory was needed for this one object only; its reference is returned whether or not the
  // creation succeeded.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  Com &c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  for (auto it = c.libraries.begin(); it != c.libraries.end();) {
    // Only S_OK allows the unloading; S_FALSE, though a success code too, means the library is
    // still in use. The entry is erased along with the handle, so a later request loads the file
    // afresh.
    if (it->second.can_unload && it->second.can_unload() == S_OK) {
      dlclose(it->second.handle);
      it = c.libraries.erase(it);
    } else {
      ++it;
    }
  }
}
