#!/usr/bin/env python3
"""Runs blit_bench with repetitions and prints one table: for every mode and
sprite size the best rate of the plain and the MMX path (megapixels of sprite
area per second), MMX over plain, and MMX over SDL2's nearest blit.

    bench/blit/summarize.py [build/bin/blit_bench] [--repetitions N]

The best of several repetitions is taken because the machine may be shared:
the fastest run is the one least disturbed by other work."""
import json
import subprocess
import sys

# The SDL2 blit set beside each mode with an MMX path.
NEAREST_SDL = {
    "CopyRle": "SDL_ColorKeyRle",
    "CopyRaw": "SDL_Raw",
    "HalfRle": "SDL_ColorKeyRleAlpha128",
    "AlphaRle": "SDL_ColorKeyRleAlpha152",
    "GreyAlphaRle": "SDL_ColorKeyRleAlpha152",
    "TintRle": "SDL_ColorKeyRleAlpha152",
}


def main():
    args = sys.argv[1:]
    program = "build/bin/blit_bench"
    repetitions = 7
    while args:
        a = args.pop(0)
        if a == "--repetitions":
            repetitions = int(args.pop(0))
        else:
            program = a
    try:
        out = subprocess.run(
            [program, "--benchmark_format=json", "--benchmark_min_time=0.1",
             "--benchmark_repetitions=%d" % repetitions],
            check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("summarize: cannot run %s: %s" % (program, e))
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or "Mpix/s" not in b:
            continue
        name = b["run_name"]
        best[name] = max(best.get(name, 0.0), b["Mpix/s"])

    print("%-16s %4s %9s %9s %6s %9s %6s" % ("mode", "size", "plain", "mmx", "x", "SDL2", "x"))
    for size in ("64", "256"):
        modes = []
        for name in best:
            parts = name.split("/")
            if len(parts) == 3 and parts[1] == size and parts[0] not in modes:
                modes.append(parts[0])
        for mode in modes:
            plain = best.get("%s/%s/plain" % (mode, size))
            mmx = best.get("%s/%s/mmx" % (mode, size))
            sdl_name = NEAREST_SDL.get(mode)
            sdl = best.get("%s/%s" % (sdl_name, size)) if sdl_name else None
            row = "%-16s %4s %9.1f" % (mode, size, plain)
            if mmx:
                row += " %9.1f %6.2f" % (mmx, mmx / plain)
                if sdl:
                    row += " %9.1f %6.2f  (%s)" % (sdl, mmx / sdl, sdl_name)
            print(row)
        for name in sorted(n for n in best if n.startswith("SDL_") and n.endswith("/" + size)):
            print("%-28s %9.1f" % (name, best[name]))


if __name__ == "__main__":
    main()
