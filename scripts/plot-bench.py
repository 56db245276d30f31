#!/usr/bin/python3
"""Draws list-mode cost against processes x names from the Wine benchmark's CSV.

    scripts/plot-bench.py [x86|x64|CSV] [PNG]

`make bench` writes one CSV per build: build/windows-<arch>/bench-results.csv.
Given an architecture (default x86), the plot reads that build's CSV and goes
to docs/performance-list-mode.png (x86) or docs/performance-list-mode-x64.png
(x64); given a CSV path, PNG defaults to docs/performance-list-mode.png.
Installs python3-matplotlib with apt when it is missing; Debian's package
serves Debian's Python, so another Python on the PATH hands over to
/usr/bin/python3.
"""
import csv
import os
import subprocess
import sys

try:
    import matplotlib
except ImportError:
    debian = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(debian) and os.path.exists(debian):
        os.execv(debian, [debian, os.path.abspath(__file__)] + sys.argv[1:])
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                    "python3-matplotlib"], check=True)
    import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
first = sys.argv[1] if len(sys.argv) > 1 else "x86"
if first in ("x86", "x64"):
    arch = first
    source = os.path.join(root, f"build/windows-{arch}/bench-results.csv")
    picture = "performance-list-mode.png" if arch == "x86" else f"performance-list-mode-{arch}.png"
else:
    source = first
    arch = next((a for a in ("x86", "x64") if f"windows-{a}" in os.path.abspath(source)), None)
    picture = "performance-list-mode.png"
target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs", picture)
build = f" ({arch} build)" if arch else ""
if not os.path.exists(source):
    sys.exit(f"{source}: no such file; `make bench` writes it")

rows = list(csv.DictReader(open(source, newline="")))


def points(section, with_names):
    """(processes, names, median, q1, q3) of timed rows of a section."""
    out = []
    for row in rows:
        if row["section"] != section or not row["n"]:
            continue
        names = int(row["names"])
        if (names > 0) != with_names:
            continue
        out.append((int(row["processes"]), names, float(row["median_ms"]),
                    float(row["q1_ms"]), float(row["q3_ms"])))
    return out


calls, floors = points("list", True), points("list", False)
own = points("own", True)
if not calls or not own:
    sys.exit(f"{source}: no list-mode rows")

fig, (wine, lib) = plt.subplots(1, 2, figsize=(12, 4.8))
markers = {1: "o", 10: "s", 100: "^"}

for processes, _, median, q1, q3 in floors:
    wine.axhline(median, color="0.75", linewidth=1, zorder=0)
    wine.text(0.99, median, f"floor, {processes} processes ", transform=wine.get_yaxis_transform(),
              ha="right", va="bottom", fontsize=8, color="0.4")
for names in sorted({p[1] for p in calls}):
    sel = [p for p in calls if p[1] == names]
    wine.errorbar([p[0] * p[1] for p in sel], [p[2] for p in sel],
                  yerr=[[p[2] - p[3] for p in sel], [p[4] - p[2] for p in sel]],
                  marker=markers.get(names, "x"), linestyle="none", capsize=3,
                  label=f"{names} names")
wine.set_xscale("log")
wine.set_xlabel("processes x names")
wine.set_ylabel("ms per call (median, quartiles)")
wine.set_title(f"KV_TestForProcess list mode under Wine{build}\n(grey: bare Tool Help walk)")
wine.legend(loc="upper left")
wine.grid(True, which="both", alpha=0.3)

for names in sorted({p[1] for p in own}):
    sel = sorted((p for p in own if p[1] == names), key=lambda p: p[0])
    lib.plot([p[0] * p[1] for p in sel], [p[2] * 1000 for p in sel],
             marker=markers.get(names, "x"), label=f"{names} names")
pairs = sorted({p[0] * p[1] for p in own})
big = [p for p in own if p[1] == max(q[1] for q in own)]
per_pair = sum(p[2] for p in big) / sum(p[0] * p[1] for p in big) * 1000  # us per pair
lib.plot(pairs, [x * per_pair for x in pairs], color="0.5", linestyle="--",
         label=f"{per_pair * 1000:.1f} ns per pair (at {max(q[1] for q in own)} names)")
lib.set_xscale("log")
lib.set_yscale("log")
lib.set_xlabel("processes x names")
lib.set_ylabel("us per call (median)")
lib.set_title(f"the library's own work{build}\n(snapshot replayed from memory)")
lib.legend()
lib.grid(True, which="both", alpha=0.3)

fig.tight_layout()
os.makedirs(os.path.dirname(target), exist_ok=True)
fig.savefig(target, dpi=110)
print(target)
