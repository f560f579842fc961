// Fonts and text: FreeType faces rendered monochrome, 8-bit strings decoded
// from code page 950 (Big5) or 1252 through iconv.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <iconv.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "gdi_objects.h"

namespace platform {
namespace gdi {

namespace {

// Fonts come from these fixed paths. A requested face name merely decides whether the Kai or the
// sans face is tried first.
const char kKaiFile[] = "/usr/share/fonts/truetype/arphic/ukai.ttc";
const int kKaiIndex = 2;  // the Traditional Chinese face of the collection
const char kSansFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kSansBoldFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char kSansObliqueFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
const char kSansBoldObliqueFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf";
// "標楷體" in code page 950.
const char kKaiFaceBig5[] = "\xBC\xD0\xB7\xA2\xC5\xE9";
const int kDefaultEm = 16;  // pixels, for a requested height of 0

// Faces are opened once per path and index and shared by the realized fonts, so size and transform
// have to be set again before each use. A failed open is remembered too, and a file added later is
// not noticed by the running process.
struct Library {
  FT_Library ft = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces;
  std::map<std::pair<std::string, int>, bool> failed;
};

// If FreeType fails to start, ft stays null and OpenFace returns null for any file.
Library &Lib() {
  static Library *lib = [] {
    auto *l = new Library;
    if (FT_Init_FreeType(&l->ft) != 0) l->ft = nullptr;
    return l;
  }();
  return *lib;
}

// The cache keeps ownership of the face; callers must not release it.
FT_Face OpenFace(const std::string &path, int index) {
  Library &lib = Lib();
  if (!lib.ft) return nullptr;
  auto key = std::make_pair(path, index);
  auto it = lib.faces.find(key);
  if (it != lib.faces.end()) return it->second;
  if (lib.failed.count(key)) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(lib.ft, path.c_str(), index, &face) != 0) {
    lib.failed[key] = true;
    return nullptr;
  }
  lib.faces[key] = face;
  return face;
}

// Code page tables: byte strings to Unicode code points.
struct CodePage {
  // Filled for all 256 byte values. Only byte 0 maps to 0; one without a character maps to '?'.
  uint32_t single[256];
  std::vector<uint32_t> pairs;  // Big5: (lead - 0x81) * 256 + trail
  bool dbcs = false;
};

// Converts one character of n bytes, at most 4, and returns 0 on failure. The result is read
// straight from the UTF-32LE bytes, which relies on a little-endian host.
uint32_t Convert(iconv_t cd, const char *bytes, size_t n) {
  char in[4];
  std::memcpy(in, bytes, n);
  uint32_t out = 0;
  char *ip = in, *op = reinterpret_cast<char *>(&out);
  size_t il = n, ol = sizeof out;
  // Returns the converter to its initial state, so that a failed or incomplete earlier sequence
  // cannot affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Input must be used up and all 4 output bytes written, which means exactly one code point came
  // out.
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0 || ol != 0) return 0;
  return out;
}

// Builds each table once, on first use, and keeps it for the life of the process. If iconv lacks
// the code page, ASCII still works and other characters become '?'.
const CodePage &GetCodePage(bool big5) {
  static CodePage *pages[2] = {nullptr, nullptr};
  CodePage *&page = pages[big5 ? 1 : 0];
  if (page) return *page;
  page = new CodePage;
  page->dbcs = big5;
  iconv_t cd = iconv_open("UTF-32LE", big5 ? "CP950" : "CP1252");
  for (int b = 0; b < 256; ++b) {
    char c = char(b);
    // ASCII bypasses iconv. A byte such as a lone Big5 lead fails in Convert, and the next line
    // turns the 0 into '?'.
    page->single[b] = b < 0x80 ? uint32_t(b) : (cd != iconv_t(-1) ? Convert(cd, &c, 1) : uint32_t('?'));
    if (page->single[b] == 0 && b) page->single[b] = '?';
  }
  if (big5) {
    // One row of 256 for each of the 126 lead bytes. The trail byte is used as it is, so 0xA4 0x40
    // sits at 35 * 256 + 64 = 9024. Entries left at 0 have no character.
    page->pairs.assign(126 * 256, 0);
    if (cd != iconv_t(-1)) {
      for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
          if (trail > 0x7E && trail < 0xA1) continue;
          char pair[2] = {char(lead), char(trail)};
          page->pairs[(lead - 0x81) * 256 + trail] = Convert(cd, pair, 2);
        }
    }
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
  return *page;
}

bool IsLead(BYTE b) { return b >= 0x81 && b <= 0xFE; }
bool IsTrail(BYTE b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// The characters of an 8-bit string as code points.
std::vector<uint32_t> Decode(const char *text, int length, bool big5) {
  const CodePage &cp = GetCodePage(big5);
  std::vector<uint32_t> out;
  for (int i = 0; i < length; ++i) {
    BYTE b = BYTE(text[i]);
    // Both bytes must fit the pair ranges. A lead at the end of the string, or before a byte that
    // is no trail, is decoded alone and the next byte gets its own turn.
    if (cp.dbcs && IsLead(b) && i + 1 < length && IsTrail(BYTE(text[i + 1]))) {
      uint32_t u = cp.pairs[(b - 0x81) * 256 + BYTE(text[i + 1])];
      // A well-formed pair without a mapping gives one '?', not two, as both bytes are consumed.
      out.push_back(u ? u : '?');
      ++i;
      continue;
    }
    out.push_back(cp.single[b] ? cp.single[b] : (b ? '?' : 0));
  }
  return out;
}

// left and top place the bitmap relative to the pen and the baseline; top counts upwards. A glyph
// with no rows still moves the pen by its advance.
struct Glyph {
  int left = 0, top = 0, width = 0, rows = 0, pitch = 0;
  int advance = 0;
  std::vector<BYTE> bits;  // 1 bit per pixel, most significant bit first
};

}  // namespace

// A LOGFONT turned into sized faces, with metrics in pixels and a cache of rendered glyphs.
struct RealizedFont {
  // The face is borrowed from Library, while the size belongs to this font. That lets fonts of
  // different heights share one face.
  struct Part {
    FT_Face face = nullptr;
    FT_Size size = nullptr;
    FT_Pos strength = 0;  // synthetic emboldening, 26.6
    bool shear = false;   // synthetic italic
  };
  Part parts[2];  // the face, then the face that stands in for missing characters
  int partCount = 0;
  int ascent = 0, descent = 0, aveWidth = 0, maxWidth = 0;
  bool big5 = true;
  bool underline = false, strikeOut = false;
  LONG weight = FW_NORMAL;
  std::unordered_map<uint32_t, Glyph> glyphs;

  // Frees the sizes alone; the faces stay open in Library for other fonts.
  ~RealizedFont() {
    for (int i = 0; i < partCount; ++i)
      if (parts[i].size) FT_Done_Size(parts[i].size);
  }

  // Renders a character at its first use and returns the cached glyph after that. The reference
  // stays valid as more glyphs are added, because unordered_map does not move its elements.
  const Glyph &Get(uint32_t code) {
    auto it = glyphs.find(code);
    if (it != glyphs.end()) return it->second;
    // The entry exists before loading starts, so a glyph that fails to load stays cached as empty
    // and is not tried again.
    Glyph &g = glyphs[code];
    // If no part has the character, index ends as 0 and the first face draws its missing-character
    // glyph.
    int use = 0;
    FT_UInt index = 0;
    for (int i = 0; i < partCount; ++i) {
      index = FT_Get_Char_Index(parts[i].face, code);
      if (index) {
        use = i;
        break;
      }
    }
    Part &p = parts[use];
    // Another font may have used this shared face since the last call, so both its size and its
    // transform are set again. The null matrix clears a shear left behind.
    FT_Activate_Size(p.size);
    // 16.16 fixed point: 0x3700 / 0x10000 is about 0.215, so a point 10 pixels above the baseline
    // moves right by about 2.
    FT_Matrix shear = {0x10000, 0x3700, 0, 0x10000};
    FT_Set_Transform(p.face, p.shear ? &shear : nullptr, nullptr);
    // Embedded bitmaps are skipped because emboldening needs an outline.
    if (FT_Load_Glyph(p.face, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return g;
    FT_GlyphSlot slot = p.face->glyph;
    FT_Pos advance = slot->advance.x;
    if (p.strength && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Embolden(&slot->outline, p.strength);
      advance += p.strength;
    }
    // Rounds 26.6 to whole pixels: 48 (0.75 pixel) gives 80 >> 6 = 1, and 31 gives 0. Set before
    // rendering, so the pen still advances if that fails.
    g.advance = int((advance + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return g;
    const FT_Bitmap &bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = int(bm.width);
    g.rows = int(bm.rows);
    // Rows are packed to whole bytes, 10 pixels taking 2, whatever padding FreeType used.
    g.pitch = (g.width + 7) / 8;
    g.bits.assign(size_t(g.pitch) * g.rows, 0);
    for (int y = 0; y < g.rows; ++y) {
      const BYTE *from = bm.buffer + int64_t(y) * bm.pitch;
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        std::memcpy(g.bits.data() + size_t(y) * g.pitch, from, size_t(g.pitch));
      } else {  // an unexpected grey bitmap: threshold it
        for (int x = 0; x < g.width; ++x)
          if (from[x] >= 128) g.bits[size_t(y) * g.pitch + x / 8] |= BYTE(0x80 >> (x & 7));
      }
    }
    return g;
  }
};

namespace {

// The extra zero byte ends the name even when lfFaceName fills its array. Besides the exact Big5
// name, any name containing \"Kai\" or \"kai\" matches.
bool IsKaiFace(const LOGFONTA &lf) {
  char face[LF_FACESIZE + 1] = {};
  std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
  return std::strcmp(face, kKaiFaceBig5) == 0 || std::strstr(face, "Kai") || std::strstr(face, "kai");
}

// Results are in font units. Without usable OS/2 values the ascender and descender serve instead;
// descender is normally negative there, hence the sign change.
void FaceMetrics(FT_Face face, int *winAscent, int *winDescent, int *avgWidth) {
  auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    *winAscent = os2->usWinAscent;
    *winDescent = os2->usWinDescent;
  } else {
    *winAscent = face->ascender;
    *winDescent = -face->descender;
  }
  *avgWidth = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : face->units_per_EM / 2;
}

}  // namespace

std::shared_ptr<RealizedFont> Realize(const LOGFONTA &lf, std::string *error) {
  bool kai = IsKaiFace(lf);
  bool bold = lf.lfWeight >= FW_SEMIBOLD;
  bool italic = lf.lfItalic != 0;
  std::pair<std::string, int> files[2];
  std::string sans = bold ? (italic ? kSansBoldObliqueFile : kSansBoldFile) : (italic ? kSansObliqueFile : kSansFile);
  if (kai) {
    files[0] = {kKaiFile, kKaiIndex};
    files[1] = {sans, 0};
  } else {
    files[0] = {sans, 0};
    files[1] = {kKaiFile, kKaiIndex};
  }
  auto font = std::make_shared<RealizedFont>();
  // Any other character set, DEFAULT_CHARSET included, is decoded as Big5.
  font->big5 = lf.lfCharSet != ANSI_CHARSET && lf.lfCharSet != SYMBOL_CHARSET;
  font->underline = lf.lfUnderline != 0;
  font->strikeOut = lf.lfStrikeOut != 0;
  font->weight = lf.lfWeight;

  FT_Face main = OpenFace(files[0].first, files[0].second);
  if (!main) {
    if (error) *error = "cannot open font file " + files[0].first;
    return nullptr;
  }
  int winAscent, winDescent, avgWidth;
  FaceMetrics(main, &winAscent, &winDescent, &avgWidth);
  const int upem = main->units_per_EM ? main->units_per_EM : 1000;
  // A positive height is the cell height, a negative one the em height.
  double emH = lf.lfHeight == 0  ? kDefaultEm
               : lf.lfHeight < 0 ? -double(lf.lfHeight)
                                 : double(lf.lfHeight) * upem / double(winAscent + winDescent);
  // For a positive height the em is scaled so that the cell fits: with 1000 units per em and
  // ascent plus descent of 1250, height 20 gives an em of 16. The limits keep the size between 1
  // and 2048 pixels.
  emH = std::max(1.0, std::min(emH, 2048.0));
  // A nonzero width is the average character width.
  double emW = lf.lfWidth > 0 ? std::min(4096.0, double(lf.lfWidth) * upem / avgWidth) : emH;
  emW = std::max(1.0, emW);

  for (int i = 0; i < 2; ++i) {
    FT_Face face = i == 0 ? main : OpenFace(files[i].first, files[i].second);
    if (!face) continue;
    RealizedFont::Part &p = font->parts[font->partCount];
    p.face = face;
    // partCount has not grown yet, so a face that gets no size leaves its slot to the next one.
    if (FT_New_Size(face, &p.size) != 0) continue;
    // FT_Set_Char_Size changes the active size of the face, so the new one must be made active
    // first.
    FT_Activate_Size(p.size);
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel.
    FT_Set_Char_Size(face, FT_F26Dot6(std::lround(emW * 64)), FT_F26Dot6(std::lround(emH * 64)), 72, 72);
    bool faceIsBold = face->style_flags & FT_STYLE_FLAG_BOLD;
    bool faceIsItalic = face->style_flags & FT_STYLE_FLAG_ITALIC;
    // Grows with weight and size: an em of 16 at weight 700 gives 16 * 64 * 300 / 6400 = 48, or
    // 0.75 pixel. Faces that are bold already are left as they are.
    if (bold && !faceIsBold) p.strength = FT_Pos(emH * 64 * (lf.lfWeight - 400) / 6400.0);
    p.shear = italic && !faceIsItalic;
    ++font->partCount;
  }
  // Both parts round up so the cell does not cut them; their sum can therefore exceed the
  // requested height by a pixel.
  font->ascent = int(std::ceil(winAscent * emH / upem));
  font->descent = int(std::ceil(winDescent * emH / upem));
  font->aveWidth = int(std::lround(avgWidth * emW / upem));
  font->maxWidth = int(std::lround(emW));
  return font;
}

namespace {

// Realizes stock fonts on first use, since they are registered with just a LOGFONT. Null means the
// font could not be realized.
RealizedFont *FontOf(DC *dc) {
  Font *f = dc->font ? dc->font : StockSystemFont();
  if (!f->realized) f->realized = Realize(f->logfont, nullptr);
  return f->realized.get();
}

}  // namespace

bool MeasureText(DC *dc, const char *text, int length, SIZE *size) {
  RealizedFont *font = FontOf(dc);
  if (!font) return false;
  LONG cx = 0;
  // The extra spacing is added after the last character too, just as DrawTextRun moves its pen, so
  // the two agree on the width.
  for (uint32_t code : Decode(text, length, font->big5)) cx += font->Get(code).advance + dc->charExtra;
  // A large negative charExtra could make the sum negative.
  size->cx = std::max<LONG>(cx, 0);
  size->cy = font->ascent + font->descent;
  return true;
}

// y is the top of the text cell, not the baseline. The caller passes a surface that Resolve has
// filled.
bool DrawTextRun(DC *dc, const Surface &s, int x, int y, const char *text, int length) {
  RealizedFont *font = FontOf(dc);
  if (!font) return false;
  const PixelLayout &layout = s.target.layout;
  auto color = [&](COLORREF c) { return RgbToPixel(Rgb{GetRValue(c), GetGValue(c), GetBValue(c)}, layout); };
  LONG left = x + s.origin.x, top = y + s.origin.y;
  // The whole background is filled before any glyph, so a glyph that reaches into its neighbour's
  // cell is not painted over.
  if (dc->bkMode == OPAQUE) {
    SIZE extent;
    MeasureText(dc, text, length, &extent);
    FillRect(s, RECT{left, top, left + extent.cx, top + extent.cy}, color(dc->bkColor));
  }
  const DWORD ink = color(dc->textColor);
  const LONG baseline = top + font->ascent;
  LONG pen = left;
  for (uint32_t code : Decode(text, length, font->big5)) {
    const Glyph &g = font->Get(code);
    for (int gy = 0; gy < g.rows; ++gy) {
      // g.top counts up from the baseline while rows run down: baseline 20 and top 12 put the
      // first row at 8.
      LONG ty = baseline - g.top + gy;
      if (ty < s.clip.top || ty >= s.clip.bottom) continue;
      // The 64-bit product keeps its sign, as pitch is negative for bottom-up targets.
      BYTE *row = s.target.bits + int64_t(ty) * s.target.pitch;
      const BYTE *bits = g.bits.data() + size_t(gy) * g.pitch;
      for (int gx = 0; gx < g.width; ++gx) {
        // The highest bit is the leftmost pixel: gx 10 tests byte 1 with mask 0x20.
        if (!(bits[gx >> 3] & (0x80 >> (gx & 7)))) continue;
        LONG tx = pen + g.left + gx;
        if (tx >= s.clip.left && tx < s.clip.right) WritePixel(row, int(tx), layout.bpp, ink);
      }
    }
    pen += g.advance + dc->charExtra;
  }
  // One pixel until the cell reaches 32, where it becomes 2.
  int thickness = std::max(1, (font->ascent + font->descent) / 16);
  if (font->underline) FillRect(s, RECT{left, baseline + 1, pen, baseline + 1 + thickness}, ink);
  if (font->strikeOut) {
    // A third of the ascent above the baseline; with an ascent of 15, that is 5 pixels.
    LONG mid = baseline - font->ascent / 3;
    FillRect(s, RECT{left, mid, pen, mid + thickness}, ink);
  }
  return true;
}

// Reports the same ascent and descent that MeasureText adds up for its height, so line spacing
// matches the drawn cell.
bool TextMetrics(DC *dc, TEXTMETRICA *tm) {
  RealizedFont *font = FontOf(dc);
  if (!font) return false;
  *tm = TEXTMETRICA{};
  tm->tmAscent = font->ascent;
  tm->tmDescent = font->descent;
  tm->tmHeight = font->ascent + font->descent;
  tm->tmAveCharWidth = font->aveWidth;
  tm->tmMaxCharWidth = font->maxWidth;
  tm->tmWeight = font->weight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmUnderlined = font->underline;
  tm->tmStruckOut = font->strikeOut;
  tm->tmPitchAndFamily = VARIABLE_PITCH;
  tm->tmCharSet = font->big5 ? CHINESEBIG5_CHARSET : ANSI_CHARSET;
  return true;
}

}  // namespace gdi

// Stops at the first file that cannot be opened and names it in missing, if given.
bool FontFilesAvailable(std::string *missing) {
  for (const char *path : {gdi::kKaiFile, gdi::kSansFile, gdi::kSansBoldFile}) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
      if (missing) *missing = path;
      return false;
    }
    std::fclose(f);
  }
  return true;
}

}  // namespace platform

using namespace platform;
using namespace platform::gdi;

// Realizes the font at once, so a missing main font file shows up here as a null handle and not at
// the first draw.
HFONT CreateFontIndirectA(const LOGFONTA *lf) {
  if (!lf) return nullptr;
  std::string error;
  auto realized = Realize(*lf, &error);
  if (!realized) {
    // The message is printed once per process, however many fonts fail.
    static bool told = false;
    if (!told) std::fprintf(stderr, "CreateFont: %s\n", error.c_str());
    told = true;
    return nullptr;
  }
  auto font = std::make_unique<Font>();
  font->logfont = *lf;
  font->realized = std::move(realized);
  return reinterpret_cast<HFONT>(Register(std::move(font)));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = BYTE(italic);
  lf.lfUnderline = BYTE(underline);
  lf.lfStrikeOut = BYTE(strikeOut);
  lf.lfCharSet = BYTE(charSet);
  lf.lfOutPrecision = BYTE(outPrecision);
  lf.lfClipPrecision = BYTE(clipPrecision);
  lf.lfQuality = BYTE(quality);
  lf.lfPitchAndFamily = BYTE(pitchAndFamily);
  // lf starts zeroed and the copy stops one byte short, so the name stays terminated. A null face
  // leaves it empty, which selects the sans face.
  if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  DC *dc = FindDC(hdc);
  // A null text is fine with length 0: it measures 0 wide and one cell high.
  if (!dc || !size || length < 0 || (length > 0 && !text)) return FALSE;
  return MeasureText(dc, text, length, size) ? TRUE : FALSE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  DC *dc = FindDC(hdc);
  if (!dc || length < 0 || (length > 0 && !text)) return FALSE;
  Surface s;
  // A DC that has nothing visible to draw on counts as success.
  if (!Resolve(dc, &s)) return TRUE;
  return DrawTextRun(dc, s, x, y, text, length) ? TRUE : FALSE;
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA *tm) {
  DC *dc = FindDC(hdc);
  if (!dc || !tm) return FALSE;
  return TextMetrics(dc, tm) ? TRUE : FALSE;
}
