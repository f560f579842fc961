// String formatting of the user layer.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// The 1024-byte buffer matches the most wvsprintfA writes, terminator included, so no format
// string can overrun it.
std::string Format(const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  wvsprintfA(buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

TEST(Wvsprintf, Conversions) {
  EXPECT_EQ(Format("R:%d G:%d B:%d A:%d", 1, 22, 255, -7), "R:1 G:22 B:255 A:-7");
  // The sign counts towards the width: %05d turns -42 into "-0042", five characters. A precision
  // counts digits alone, so 7 becomes "007".
  EXPECT_EQ(Format("[%5d][%-5d][%05d][%.3d]", 42, 42, -42, 7), "[   42][42   ][-0042][007]");
  EXPECT_EQ(Format("%x %X %#x %#X %x", 255u, 255u, 255u, 255u, 0u), "ff FF 0xff 0XFF 0");
  // 65537 is 0x10001; "h" keeps the low 16 bits, which leaves 1.
  EXPECT_EQ(Format("%u %lu %hd %hu", 4294967295u, DWORD(7), 65537, 65537), "4294967295 7 1 1");
  // "l" is the width of LONG and DWORD, 32 bits.
  EXPECT_EQ(Format("%ld %lu %lx %ld %li", LONG(-1), DWORD(4294967295u), DWORD(0xDEADBEEFu), LONG(INT32_MIN), LONG(-7)),
            "-1 4294967295 deadbeef -2147483648 -7");
  EXPECT_EQ(Format("%s|%.2s|%6s|%-4s|%c", "abc", "abc", "ab", "ab", 'z'), "abc|ab|    ab|ab  |z");
  EXPECT_EQ(Format("%s", static_cast<const char *>(nullptr)), "(null)");
  // An unknown conversion loses its percent sign and keeps its letter, and a lone percent sign at
  // the end prints nothing.
  EXPECT_EQ(Format("100%% %q %"), "100% q %");
  EXPECT_EQ(Format("%d", int(0x80000000u)), "-2147483648");
}

TEST(Wvsprintf, OutputStopsAt1023Characters) {
  std::string big(5000, 'x');
  char buffer[1100];
  // The marker bytes show where writing stopped: the terminator lands at index 1023 and index 1024
  // must still hold '#'.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s%s", big.c_str(), "tail"), 1023);
  EXPECT_EQ(buffer[1022], 'x');
  EXPECT_EQ(buffer[1023], 0);
  EXPECT_EQ(buffer[1024], '#') << "nothing written past the 1024 bytes";
  EXPECT_EQ(wsprintfA(buffer, "%2000d", 5), 1023);
  EXPECT_EQ(buffer[1022], ' ') << "the padding fills the buffer; the digit is cut off";
}
