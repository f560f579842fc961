// The surface blends on buffer regions against the test-side formulas: both
// layouts, widths around the four-pixel groups, pitches of any byte count,
// with and without the key tests, plain and MMX.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "blit_support.h"
#include "surface_rules.h"

namespace {

using blittest::Format;
using oracle::Surface;

// One test case: three buffers, the size of the region worked on, and the key planted in each
// buffer. Copying a Scene gives a fresh set of pixels to draw on.
struct Scene {
  bool is565;
  int rows, cols;
  Surface dst, src, aux;
  WORD srcKey, dstKey, auxKey;
};

// Random surfaces with a fifth of their pixels equal to their keys, one
// pixel of margin around the region, and pitches that are not multiples of
// anything in particular.
Scene MakeScene(bool is565, int cols, int rows, unsigned seed) {
  // Everything is drawn from this one generator in a fixed order, keys first and then the pixels
  // of dst, src and aux, so a seed stands for one exact scene.
  std::mt19937 rng(seed);
  // For cols = 4 the pitches are 15, 20 and 13 bytes. The odd ones of dst and aux put every other
  // row at an odd offset, so row code may not count on aligned pixels or on a pitch that is a
  // whole number of pixels.
  Scene sc{is565,
           rows,
           cols,
           Surface(cols + 2, rows + 2, 2 * (cols + 2) + 3, 0xC3),
           Surface(cols + 3, rows + 1, 2 * (cols + 3) + 6, 0x3C),
           Surface(cols + 2, rows + 2, 2 * (cols + 2) + 1, 0x99),
           WORD(rng()),
           WORD(rng()),
           WORD(rng())};
  // Planting the key in about a fifth of the pixels mixes keyed and unkeyed pixels within a group
  // of four, which is where a group-wise key test has to choose pixel by pixel.
  auto fill = [&](Surface &s, WORD key) {
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) s.Set(x, y, rng() % 5 == 0 ? key : WORD(rng()));
  };
  fill(sc.dst, sc.dstKey);
  fill(sc.src, sc.srcKey);
  fill(sc.aux, sc.auxKey);
  return sc;
}

// One pixel rule of the model: returns false to leave the destination.
typedef std::function<bool(WORD s, WORD d, WORD a, int x, int y, WORD *o)> Rule;
// Calls one row function. The views already point at the region's first pixel; the scene supplies
// size, layout and keys.
typedef std::function<void(blit::View dst, blit::View src, blit::View aux, const Scene &)> Run;

// Runs the operation on the region (dst at (1, 1), src at (1, 0), aux at
// (1, 1)) plain and MMX, for every width and both layouts, and compares
// every byte with the model's surface.
void Check(const char *what, const Run &run, const std::function<Rule(const Scene &)> &rule) {
  for (bool is565 : {true, false}) {
    const PixelFormat pf = Format(is565);
    // The alpha and add rows are given neither a format nor a layout flag, so the tables have to
    // be built for the layout before any of them runs.
    ASSERT_EQ(BuildBlendTablesFor(&pf), 1);
    // Widths 1 to 3 never fill a group, 4 and 8 fill groups exactly, and the others leave a
    // remainder: 37 is nine groups and one pixel.
    for (int cols : {1, 2, 3, 4, 5, 6, 7, 8, 9, 37}) {
      // The seed differs for each pair of width and layout, yet is the same for every operation,
      // so different checks work on equal scenes.
      const Scene sc = MakeScene(is565, cols, 3, unsigned(cols * 31 + is565));
      // A copy of the whole buffer, so the margin, the row ends and declined pixels are expected
      // to keep their bytes.
      Surface expected = sc.dst;
      const Rule r = rule(sc);
      for (int y = 0; y < sc.rows; ++y)
        for (int x = 0; x < sc.cols; ++x) {
          WORD o;
          // The offsets match the views passed to run below: the region starts at row 0 in src but
          // at row 1 in dst and aux.
          if (r(sc.src.Get(1 + x, y), sc.dst.Get(1 + x, 1 + y), sc.aux.Get(1 + x, 1 + y), x, y, &o))
            expected.Set(1 + x, 1 + y, o);
        }
      for (int mmx : {0, 1}) {
        blittest::ScopedMmx scoped(mmx);
        // Each pass draws on its own copy, so the MMX pass does not start from the plain pass's
        // result.
        Scene actual = sc;
        run(blit::View{actual.dst.At(1, 1), actual.dst.pitch}, blit::View{actual.src.At(1, 0), actual.src.pitch},
            blit::View{actual.aux.At(1, 1), actual.aux.pitch}, actual);
        // A failed ASSERT returns from Check only; the calling test goes on with its next
        // operation.
        ASSERT_EQ(expected.bytes, actual.dst.bytes)
            << what << (is565 ? " 565" : " 555") << " width " << cols << (mmx ? " mmx" : " plain");
        ASSERT_EQ(sc.src.bytes, actual.src.bytes) << what << ": the source is only read";
      }
    }
  }
}

// With on false the value is still passed along, but must not affect the result.
blit::KeyTest Key(bool on, WORD v) { return blit::KeyTest{on, v}; }

TEST(SurfaceRules, HalfAndAlphaWithEachKeyTest) {
  // Bit 0 stands for the source key test and bit 1 for the destination's, so the four values cover
  // each combination.
  for (int flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(flags);
    const bool sk = flags & 1, dk = flags & 2;
    Check(
        "half",
        [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
          blit::SurfaceHalfRows(d, s, sc.rows, sc.cols, Format(sc.is565), Key(sk, sc.srcKey), Key(dk, sc.dstKey));
        },
        [&](const Scene &sc) -> Rule {
          // The returned rule holds its own copy of the scene. The flags stay references to the
          // loop's locals, which is fine because Check finishes before they go away.
          return [&, sc](WORD s, WORD d, WORD, int, int, WORD *o) {
            // The source key wins: a pixel where both keys match is left, and only after that does
            // a destination match write the source unblended.
            if (sk && s == sc.srcKey) return false;
            *o = dk && d == sc.dstKey ? s : oracle::SurfHalf(s, d, sc.is565);
            return true;
          };
        });
    // Both ends of the level range, the step next to zero, and the middle.
    for (int level : {0, 1, 16, 31}) {
      Check(
          "alpha",
          [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
            blit::SurfaceAlphaRows(d, s, sc.rows, sc.cols, level, Key(sk, sc.srcKey), Key(dk, sc.dstKey));
          },
          [&](const Scene &sc) -> Rule {
            return [&, sc](WORD s, WORD d, WORD, int, int, WORD *o) {
              if (sk && s == sc.srcKey) return false;
              *o = dk && d == sc.dstKey ? s : oracle::SurfAlpha(level, s, d, sc.is565);
              return true;
            };
          });
    }
  }
}

// The half blend of two full reds: the sum of the channels in place needs
// 17 bits.
TEST(SurfaceRules, HalfOfTwoFullRedsStaysRed) {
  for (int mmx : {0, 1}) {
    blittest::ScopedMmx scoped(mmx);
    // In the first pair 0xF800 + 0xF800 = 0x1F000 no longer fits a WORD. In the second, reds 31
    // and 30 average to 30, or 0xF000. In the last, red is (31 + 0) / 2 = 15 and blue stays 31,
    // giving 0x781F. Four pixels make one full group.
    WORD d[4] = {0xF800, 0xF800, 0xFFFF, 0xF81F}, s[4] = {0xF800, 0xF000, 0xFFFF, 0x001F};
    blit::SurfaceHalfRows(blit::View{reinterpret_cast<BYTE *>(d), 8}, blit::View{reinterpret_cast<BYTE *>(s), 8}, 1, 4,
                          Format(true), Key(false, 0), Key(false, 0));
    EXPECT_EQ(d[0], 0xF800) << mmx;
    EXPECT_EQ(d[1], 0xF000) << mmx;
    EXPECT_EQ(d[2], 0xFFFF) << mmx;
    EXPECT_EQ(d[3], 0x781F) << mmx;
  }
}

// Channels all zero, all at their maximum, clearly different from each other, and close to zero.
const BYTE kColours[][4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {64, 128, 200, 0}, {7, 3, 7, 0}};

TEST(SurfaceRules, MaskTintBrightenAdd) {
  // These operations have a source key test only; the rules do not consult the destination key.
  for (bool sk : {false, true}) {
    for (const BYTE *colour : kColours) {
      Check(
          "by mask",
          [&](blit::View d, blit::View s, blit::View m, const Scene &sc) {
            blit::SurfaceByMaskRows(d, s, m, sc.rows, sc.cols, Format(sc.is565), colour, Key(sk, sc.srcKey));
          },
          [&](const Scene &sc) -> Rule {
            return [&, sc](WORD s, WORD d, WORD m, int, int, WORD *o) {
              if (sk && s == sc.srcKey) return false;
              *o = oracle::SurfByMask(s, d, m, colour, sc.is565);
              return true;
            };
          });
      Check(
          "tint",
          [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
            blit::SurfaceTintRows(d, s, sc.rows, sc.cols, Format(sc.is565), colour, Key(sk, sc.srcKey));
          },
          [&](const Scene &sc) -> Rule {
            return [&, sc](WORD s, WORD, WORD, int, int, WORD *o) {
              if (sk && s == sc.srcKey) return false;
              *o = oracle::SurfTint(s, colour, sc.is565);
              return true;
            };
          });
    }
    // Here 100 is a valid percentage, so both ends of the range are run.
    for (int percent : {0, 1, 33, 50, 99, 100}) {
      Check(
          "brighten",
          [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
            blit::SurfaceBrightenRows(d, s, sc.rows, sc.cols, Format(sc.is565), percent, Key(sk, sc.srcKey));
          },
          [&](const Scene &sc) -> Rule {
            return [&, sc](WORD s, WORD, WORD, int, int, WORD *o) {
              if (sk && s == sc.srcKey) return false;
              *o = oracle::SurfBrighten(s, percent, sc.is565);
              return true;
            };
          });
    }
    Check(
        "add",
        [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
          blit::SurfaceAddRows(d, s, sc.rows, sc.cols, Key(sk, sc.srcKey));
        },
        [&](const Scene &sc) -> Rule {
          return [&, sc](WORD s, WORD d, WORD, int, int, WORD *o) {
            if (sk && s == sc.srcKey) return false;
            *o = oracle::SurfAdd(s, d, sc.is565);
            return true;
          };
        });
  }
}

TEST(SurfaceRules, BrightenedAndTintedBlends) {
  for (int flags = 0; flags < 4; ++flags) {
    const bool sk = flags & 1, dk = flags & 2;
    // Each combination of keys is run with the lowest and the highest level, for the brightened
    // and for the tinted blend.
    for (int level : {0, 5, 31}) {
      // The brightness ends at 99, the largest value the surface-level call passes on according to
      // its model.
      for (int brightness : {0, 50, 99}) {
        Check(
            "brightened",
            [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
              blit::SurfaceBrightenedRows(d, s, sc.rows, sc.cols, Format(sc.is565), level, brightness,
                                          Key(sk, sc.srcKey), Key(dk, sc.dstKey));
            },
            [&](const Scene &sc) -> Rule {
              return [&, sc](WORD s, WORD d, WORD, int, int, WORD *o) {
                if (sk && s == sc.srcKey) return false;
                *o = dk && d == sc.dstKey ? s : oracle::SurfBrightened(level, brightness, s, d, sc.is565);
                return true;
              };
            });
      }
      for (const BYTE *colour : kColours) {
        Check(
            "tinted",
            [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
              blit::SurfaceTintedRows(d, s, sc.rows, sc.cols, Format(sc.is565), colour, level, Key(sk, sc.srcKey),
                                      Key(dk, sc.dstKey));
            },
            [&](const Scene &sc) -> Rule {
              return [&, sc](WORD s, WORD d, WORD, int, int, WORD *o) {
                if (sk && s == sc.srcKey) return false;
                *o = dk && d == sc.dstKey ? s : oracle::SurfTinted(level, colour, s, d, sc.is565);
                return true;
              };
            });
      }
    }
  }
}

// Lights the destination with the light surface; inside the sub-rectangle
// the source shows through, read from its own top-left corner.
TEST(SurfaceRules, AddLightInsideAndOutsideTheSubRectangle) {
  // The first covers every region tested and the last, starting at 50, touches none, as regions
  // are at most 37 x 3. The others lie inside or stick out; {3, -2, 40, 9} starts above the region
  // and ends beyond its right edge, and regions up to 3 columns wide miss it.
  const blit::SubRegion subs[] = {{-5, -5, 100, 100}, {2, 1, 5, 1}, {0, 0, 0, 0}, {3, -2, 40, 9}, {50, 50, 60, 60}};
  for (const blit::SubRegion &sub : subs) {
    for (int flags : {0, 1, 4, 5}) {
      const bool sk = flags & 1, lk = flags & 4;
      for (const BYTE *colour : kColours) {
        Check(
            "add light",
            [&](blit::View d, blit::View s, blit::View l, const Scene &sc) {
              blit::SurfaceAddLightRows(d, s, l, sc.rows, sc.cols, sub, Format(sc.is565), colour, Key(sk, sc.srcKey),
                                        Key(lk, sc.auxKey));
            },
            [&](const Scene &sc) -> Rule {
              // The corner of the sub-rectangle after clipping to the region. A negative left or
              // top does not skip source pixels: {-5, -5, 100, 100} reads the source from its
              // first pixel.
              const int x0 = std::max(sub.left, 0), y0 = std::max(sub.top, 0);
              // x0 and y0 are copied because they are locals of the outer lambda and are gone by
              // the time the rule runs.
              return [&, sc, x0, y0](WORD, WORD d, WORD l, int x, int y, WORD *o) {
                if (lk && l == sc.auxKey) return false;
                // Outside, the source plays no part and the light is simply added to the
                // destination.
                if (!sub.Contains(x, y)) {
                  *o = oracle::SurfAdd(l, d, sc.is565);
                  return true;
                }
                // For {3, -2, 40, 9} the corner is (3, 0), so region pixel (5, 1) reads column 1 +
                // 5 - 3 = 3 of row 1. The leading 1 is the source's left margin. A keyed source
                // pixel falls back to the plain addition.
                const WORD s = sc.src.Get(1 + x - x0, y - y0);
                *o = sk && s == sc.srcKey ? oracle::SurfAdd(l, d, sc.is565)
                                          : oracle::SurfLightMix(l, s, d, colour, sc.is565);
                return true;
              };
            });
      }
    }
  }
}

TEST(SurfaceRules, FadesAndMaps) {
  for (int level : {0, 1, 16, 30, 31}) {
    Check(
        "fade",
        [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
          blit::SurfaceFadeRows(d, s, sc.rows, sc.cols, sc.is565, level);
        },
        [&](const Scene &sc) -> Rule {
          return [&, sc](WORD s, WORD, WORD, int, int, WORD *o) {
            *o = oracle::SurfFade(level, s, sc.is565);
            return true;
          };
        });
    Check(
        "fade pairs",
        [&](blit::View d, blit::View s, blit::View, const Scene &sc) {
          blit::SurfaceFadePairRows(d, s, sc.rows, sc.cols, sc.is565, level);
        },
        [&](const Scene &sc) -> Rule {
          return [&, sc](WORD s, WORD, WORD, int x, int, WORD *o) {
            // The last pixel of an odd width is left: 37 columns write 36, and a width of 1 writes
            // nothing.
            if (x >= sc.cols / 2 * 2) return false;
            *o = oracle::SurfFade(level, s, sc.is565);
            return true;
          };
        });
  }
  // The map's bytes are the aux surface's bytes, one per destination pixel,
  // rows aux.pitch apart: every value 0..255 turns up.
  Check(
      "darken",
      [&](blit::View d, blit::View, blit::View m, const Scene &sc) {
        // m.bits points at aux pixel (1, 1), which is one row and 2 bytes into the buffer, but the
        // map advances one byte per pixel. Hence the index (1 + y) * pitch + 2 + x in the rule.
        blit::SurfaceDarkenRows(d, sc.rows, sc.cols, sc.is565, m.bits, long(m.pitch));
      },
      [&](const Scene &sc) -> Rule {
        return [&, sc](WORD, WORD d, WORD, int x, int y, WORD *o) {
          *o = oracle::SurfDarken(sc.aux.bytes[(1 + y) * sc.aux.pitch + 2 + x], d, sc.is565);
          return true;
        };
      });
  Check(
      "lighten",
      [&](blit::View d, blit::View, blit::View m, const Scene &sc) {
        blit::SurfaceLightenRows(d, sc.rows, sc.cols, sc.is565, m.bits, long(m.pitch));
      },
      [&](const Scene &sc) -> Rule {
        // Same index into the map as for darkening. Neither map operation has a key test.
        return [&, sc](WORD, WORD d, WORD, int x, int y, WORD *o) {
          *o = oracle::SurfLighten(sc.aux.bytes[(1 + y) * sc.aux.pitch + 2 + x], d, sc.is565);
          return true;
        };
      });
}

// The map's special values: 0 black, 16 halves, 31 keeps 31/32, 32 and up
// leave the pixel; lightening by 40 saturates a 565 pixel.
TEST(SurfaceRules, MapValues) {
  // Worked by channel: white at 16 in 565 gives 31 * 16 / 32 = 15 for red and blue and 63 * 16 /
  // 32 = 31 for green, so 0x7BEF. In 555, 0x0421 has 1 in each channel: at 3 it darkens to 3 / 32
  // = 0 and lightens to 1 + 3 = 4, so 0x1084. Black lightened by 40 reaches the full green of 63,
  // so a 565 green must rise by more than the map value.
  const struct {
    bool is565;
    BYTE v;
    WORD d, darkened, lightened;
  } cases[] = {
      {true, 0, 0xFFFF, 0x0000, 0xFFFF},   {true, 16, 0xFFFF, 0x7BEF, 0xFFFF},  {true, 31, 0xFFFF, 0xF7BE, 0xFFFF},
      {true, 32, 0x1234, 0x1234, 0xFFFF},  {true, 255, 0x1234, 0x1234, 0xFFFF}, {true, 40, 0x0000, 0x0000, 0xFFFF},
      {false, 16, 0x7FFF, 0x3DEF, 0x7FFF}, {false, 31, 0x7C00, 0x7800, 0x7FFF}, {false, 3, 0x0421, 0x0000, 0x1084},
  };
  for (const auto &c : cases) {
    for (int mmx : {0, 1}) {
      blittest::ScopedMmx scoped(mmx);
      // Five equal pixels are one group of four and one left over, so both ways of handling a
      // pixel must give the same value.
      WORD px[5] = {c.d, c.d, c.d, c.d, c.d};
      BYTE map[5] = {c.v, c.v, c.v, c.v, c.v};
      const PixelFormat pf = Format(c.is565);
      // Rebuilt for every case, since the layouts alternate within the table.
      BuildBlendTablesFor(&pf);
      blit::SurfaceDarkenRows(blit::View{reinterpret_cast<BYTE *>(px), 10}, 1, 5, c.is565, map, 5);
      for (WORD p : px) EXPECT_EQ(p, c.darkened) << int(c.v) << " mmx " << mmx;
      // Starts again from the case's pixel, as px now holds the darkened values. A single pixel
      // does not fill a group, so this covers the remainder alone.
      WORD lx[1] = {c.d};
      blit::SurfaceLightenRows(blit::View{reinterpret_cast<BYTE *>(lx), 2}, 1, 1, c.is565, map, 1);
      EXPECT_EQ(lx[0], c.lightened) << int(c.v);
    }
  }
}

}  // namespace
