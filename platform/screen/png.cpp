/*
 * Saves a pixel buffer as an 8-bit RGB PNG through libpng, converting it row by row with
 * PixelToRgb, and offers the same for the current desktop. Failures return false and, when error
 * is given, set it to the path and a reason.
 */
#include <png.h>
#include <platform/screen.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

bool WritePng(const std::string &path, const BYTE *bits, int width, int height, LONG pitch, const PixelLayout &layout,
              std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  if (!bits || width <= 0 || height <= 0) return fail("nothing to write");
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(std::strerror(errno));

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("out of memory");
  }
  // Built before setjmp, so that a jump out of libpng lands where the vector still exists and its
  // destructor runs on return.
  std::vector<BYTE> row(size_t(width) * 3);
  // libpng reports errors by jumping back here, and the png_ calls below can do so, hence the
  // cleanup of both handles.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("write error");
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const BYTE *src = bits + int64_t(y) * pitch;
    for (int x = 0; x < width; ++x) {
      Rgb c = PixelToRgb(ReadPixel(src, x, layout.bpp), layout);
      row[3 * x] = c.r;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.b;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may be written out only now, so a full disk can first show up here.
  if (std::fclose(file) != 0) return fail(std::strerror(errno));
  return true;
}

bool DumpDesktopPng(const std::string &path, std::string *error) {
  Framebuffer f = DesktopFramebuffer();
  return WritePng(path, f.bits, f.width, f.height, f.pitch, f.layout, error);
}

}  // namespace platform
