// The AC-3 engine's stereo downmix table, as the tests expect it: the
// coefficients of the channels (in stream order) on sample values, that is
// without the half that brings the synthesis scale (twice the sample value)
// to the output. Every front channel keeps its level in every layout.
#pragma once

struct Ac3Mix {
  double left[5], right[5];
};

// dualMono: 0 first channel, 1 second, 3 both mixed, else side by side.
inline Ac3Mix Ac3MixTable(int acmod, bool surround, int cmixlev, int surmixlev, int dualMono = 2) {
  const double clevs[4] = {0.7071068, 0.5946035, 0.5, 0.5946035}, slevs[4] = {0.7071068, 0.5, 0.0, 0.5};
  const double h = 0.7071f, c = surround ? h : clevs[cmixlev & 3], s = surround ? h : slevs[surmixlev & 3];
  Ac3Mix m{};
  auto set = [&m](int ch, double l, double r) { m.left[ch] = l, m.right[ch] = r; };
  switch (acmod) {
    case 0:
      if (dualMono == 0)
        set(0, h, h);
      else if (dualMono == 1)
        set(1, h, h);
      else if (dualMono == 3)
        set(0, 0.5, 0.5), set(1, 0.5, 0.5);
      else
        set(0, 1, 0), set(1, 0, 1);
      break;
    case 1: set(0, h, h); break;
    case 2: set(0, 1, 0), set(1, 0, 1); break;
    case 3: set(0, 1, 0), set(1, c, c), set(2, 0, 1); break;
    case 4: set(0, 1, 0), set(1, 0, 1), set(2, surround ? -h : s, s); break;
    case 5: set(0, 1, 0), set(1, c, c), set(2, 0, 1), set(3, surround ? -h : s, s); break;
    case 6:
      set(0, 1, 0), set(1, 0, 1);
      if (surround)
        set(2, -h, h), set(3, -h, h);
      else
        set(2, s, 0), set(3, 0, s);
      break;
    default:
      set(0, 1, 0), set(1, c, c), set(2, 0, 1);
      if (surround)
        set(3, -h, h), set(4, -h, h);
      else
        set(3, s, 0), set(4, 0, s);
      break;
  }
  return m;
}
