#!/usr/bin/env python3
"""Runs blit_bench with repetitions and prints two tables.

The first gives, for every mode and sprite size, the rate of the plain and the
MMX path (megapixels of sprite area per second), MMX over plain, and each path
over SDL2's blit of the same operation (above 1 means ours is faster). Modes
that SDL2 has no blit for (a tint, a blend keyed on each pixel's luminance,
the brightening modes...) say so instead of being set beside another
operation. The second sets the time per sprite of the run-length copy, the
run-length blend by percent and the raw 50 % blend beside SDL2's blits of the
same sprite: ours, SDL2's and ours over SDL2's (below 1 means ours is faster).

    bench/blit/summarize.py [build/bin/blit_bench] [--repetitions N] [--filter REGEX]

The repetitions of all benchmarks are interleaved and the median of each is
taken, because the machine may be shared: interleaving spreads other work over
all benchmarks alike, and the median is not moved by the odd disturbed run.
Times are CPU time per sprite, so that time spent descheduled does not count."""
import json
import statistics
import subprocess
import sys

ORDER = ["CopyRle", "CopyRaw", "HalfRle", "HalfRaw", "AlphaRle", "AlphaRaw", "GreyAlphaRle",
         "LightMaskRle", "TintRle", "HalfBrightRle", "AlphaBrightRle", "GreyBrightRle", "RedBrightRle",
         "GreenBrightRle", "BlueBrightRle", "Shadow"]

# The SDL2 blit that does the same as a mode: a colour-keyed copy, and a
# keyed blend of the whole sprite at one constant level (128 is 50 %, 152 is
# 19 / 32, our level for 60 %). The other modes have no SDL2 equivalent.
SAME_IN_SDL = {
    "CopyRle": "SDL_ColorKeyRle",
    "CopyRaw": "SDL_Raw",
    "HalfRle": "SDL_ColorKeyRleAlpha128",
    "HalfRaw": "SDL_RawAlpha128",
    "AlphaRle": "SDL_ColorKeyRleAlpha152",
    "AlphaRaw": "SDL_RawAlpha152",
}

# Time per sprite against SDL2: (mode, path, SDL2 blit).
PAIRS = [
    ("CopyRle", "mmx", "SDL_ColorKeyRle"),
    ("CopyRle", "plain", "SDL_ColorKeyRle"),
    ("AlphaRle", "mmx", "SDL_ColorKeyRleAlpha152"),
    ("AlphaRle", "plain", "SDL_ColorKeyRleAlpha152"),
    ("HalfRaw", "plain", "SDL_RawAlpha128"),
]

NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def main():
    args = sys.argv[1:]
    program = "build/bin/blit_bench"
    repetitions = 12
    extra = []
    while args:
        a = args.pop(0)
        if a == "--repetitions":
            repetitions = int(args.pop(0))
        elif a == "--filter":
            extra.append("--benchmark_filter=" + args.pop(0))
        else:
            program = a
    try:
        out = subprocess.run(
            [program, "--benchmark_format=json", "--benchmark_min_time=0.05",
             "--benchmark_enable_random_interleaving=true",
             "--benchmark_repetitions=%d" % repetitions] + extra,
            check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("summarize: cannot run %s: %s" % (program, e))
    rates, times = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or "Mpix/s" not in b:
            continue
        name = b["run_name"]
        rates.setdefault(name, []).append(b["Mpix/s"])
        times.setdefault(name, []).append(b["cpu_time"] * NS[b.get("time_unit", "ns")])
    rate = {name: statistics.median(v) for name, v in rates.items()}
    time = {name: statistics.median(v) for name, v in times.items()}

    print("rate, megapixels of sprite area per second (median of %d; above 1 in x: ours is faster)" % repetitions)
    print("%-16s %4s %9s %9s %6s %9s %6s %6s" % ("mode", "size", "plain", "mmx", "x", "SDL2", "plainx", "mmx x"))
    for size in ("64", "256"):
        modes = []
        for name in rate:
            parts = name.split("/")
            if len(parts) == 3 and parts[1] == size and parts[0] not in modes:
                modes.append(parts[0])
        modes.sort(key=lambda m: ORDER.index(m) if m in ORDER else len(ORDER))
        for mode in modes:
            plain = rate.get("%s/%s/plain" % (mode, size))
            mmx = rate.get("%s/%s/mmx" % (mode, size))
            row = "%-16s %4s %9s %9s %6s" % (
                mode, size, "%.1f" % plain if plain else "-", "%.1f" % mmx if mmx else "-",
                "%.2f" % (mmx / plain) if mmx and plain else "-")
            sdl_name = SAME_IN_SDL.get(mode)
            sdl = rate.get("%s/%s" % (sdl_name, size)) if sdl_name else None
            if not sdl_name:
                row += "  no SDL equivalent"
            elif sdl:
                row += " %9.1f %6s %6s  (%s)" % (sdl, "%.2f" % (plain / sdl) if plain else "-",
                                                "%.2f" % (mmx / sdl) if mmx else "-", sdl_name)
            print(row)
        for name in sorted(n for n in rate if n.startswith("SDL_") and n.endswith("/" + size)):
            print("%-28s %9.1f" % (name, rate[name]))

    print()
    print("time per sprite, ns (CPU time, median of %d)" % repetitions)
    print("%-8s %-6s %4s %9s %9s %6s  %s" % ("mode", "path", "size", "ours", "SDL2", "ratio", "SDL2 blit"))
    for mode, path, sdl_name in PAIRS:
        for size in ("64", "256"):
            ours = time.get("%s/%s/%s" % (mode, size, path))
            sdl = time.get("%s/%s" % (sdl_name, size))
            if ours is None or sdl is None:
                continue
            print("%-8s %-6s %4s %9.0f %9.0f %6.2f  %s" % (mode, path, size, ours, sdl, ours / sdl, sdl_name))


if __name__ == "__main__":
    main()
