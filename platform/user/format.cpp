// wvsprintfA: the platform's printf-style formatter, bounded by its
// 1024-byte output limit.
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// Expands a printf-style format into the caller's buffer and never writes past 1024 bytes. Out
// drops characters once 1023 are stored, which leaves room for the terminator. Each conversion is
// read as flags, width, precision, size and letter, then reduced to a run of characters with an
// optional sign, prefix and zeros. One shared tail pads and writes that run.
const int kLimit = 1024;  // bytes, including the terminator

struct Out {
  char *buffer;
  int length = 0;
  void Put(char c) {
    if (length < kLimit - 1) buffer[length++] = c;
  }
  void Pad(int n, char c) {
    while (n-- > 0) Put(c);
  }
};

// Unsigned digits of v in the given base, most significant first.
int Digits(unsigned long long v, int base, bool upper, char *out) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[32];
  // Remainders come out lowest digit first, so they are collected and then reversed: 26 in base 16
  // gives "a1", then "1a". The do loop makes zero print as "0".
  int n = 0;
  do {
    tmp[n++] = set[v % base];
    v /= base;
  } while (v);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  if (!buffer) return 0;
  Out out{buffer};
  if (!format) {
    buffer[0] = 0;
    return 0;
  }
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char *start = p++;
    bool left = false, zero = false, alt = false;
    for (;; ++p) {
      if (*p == '-')
        left = true;
      else if (*p == '0')
        zero = true;
      else if (*p == '#')
        alt = true;
      else
        break;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = std::min(width * 10 + (*p++ - '0'), kLimit);
    // -1 means no precision was given, while a bare "." means 0. Clamping at every digit keeps a
    // long number from overflowing int.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = std::min(precision * 10 + (*p++ - '0'), kLimit);
    }
    // "l" names the platform's LONG and DWORD, 32 bits wide like int: the
    // argument is read at that width whatever the compiler's long is.
    bool isShort = false;
    if (*p == 'l') {
      ++p;
    } else if (*p == 'h') {
      isShort = true;
      ++p;
    }
    char conv = *p;
    char digits[40];
    int n = 0;
    const char *text = digits;
    bool negative = false;
    const char *prefix = "";
    switch (conv) {
      case 'c':
      case 'C':
        digits[0] = char(va_arg(args, int));
        n = 1;
        break;
      case 'd':
      case 'i': {
        long long v = va_arg(args, LONG);
        if (isShort) v = short(v);
        negative = v < 0;
        // Unsigned subtraction gives the magnitude of any negative value, including the lowest
        // LONG.
        unsigned long long m = negative ? 0ull - (unsigned long long)v : (unsigned long long)v;
        n = Digits(m, 10, false, digits);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long v = va_arg(args, DWORD);
        if (isShort) v = (unsigned short)v;
        n = Digits(v, conv == 'u' ? 10 : 16, conv == 'X', digits);
        if (alt && conv != 'u' && v) prefix = conv == 'x' ? "0x" : "0X";
        break;
      }
      case 's':
      case 'S': {
        const char *s = va_arg(args, const char *);
        if (!s) s = "(null)";
        text = s;
        n = 0;
        while (s[n] && (precision < 0 || n < precision) && n < kLimit) ++n;
        // The precision has already cut the string, so it is cleared to keep it from switching off
        // zero padding below.
        precision = -1;
        break;
      }
      case '\0':
        // A lone % at the end.
        for (const char *q = start; q < p; ++q) out.Put(*q);
        buffer[out.length] = 0;
        return out.length;
      default:
        // Not a conversion: the character itself.
        out.Put(conv);
        continue;
    }
    int zeros = (conv != 's' && conv != 'S' && conv != 'c' && conv != 'C' && precision > n) ? precision - n : 0;
    // For "%06d" and -42 the body is 3 and the pad 3, giving "-00042": blanks go before the sign,
    // zeros after the sign and prefix. A precision or "-" turns zero padding off.
    int body = n + zeros + int(std::strlen(prefix)) + (negative ? 1 : 0);
    int pad = width > body ? width - body : 0;
    if (!left && !(zero && precision < 0)) out.Pad(pad, ' ');
    if (negative) out.Put('-');
    for (const char *q = prefix; *q; ++q) out.Put(*q);
    if (!left && zero && precision < 0) out.Pad(pad, '0');
    out.Pad(zeros, '0');
    for (int i = 0; i < n; ++i) out.Put(text[i]);
    if (left) out.Pad(pad, ' ');
  }
  // The result counts characters stored, so output that was cut short returns 1023.
  buffer[out.length] = 0;
  return out.length;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}
