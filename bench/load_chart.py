#!/usr/bin/env python3
"""Bar chart of the ratio column of bench_load's Markdown table.

    load_chart.py TABLE.md CHART.png

Bars at or above 1.0 (as fast as libtiff's better mode) are green, the
others red.  Uses matplotlib, or draws a plain chart with Pillow when
matplotlib is missing."""
import sys


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 5 or not cells[4].endswith("x"):
                continue
            try:
                rows.append((cells[0], float(cells[4][:-1])))
            except ValueError:
                pass
    return rows


def chart_matplotlib(rows, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    names = [r[0] for r in rows][::-1]
    ratios = [r[1] for r in rows][::-1]
    fig, ax = plt.subplots(figsize=(9, 0.32 * len(rows) + 1.2))
    colours = ["#3a8f3a" if v >= 1.0 else "#c0392b" for v in ratios]
    ax.barh(names, ratios, color=colours)
    ax.axvline(1.0, color="black", linewidth=0.8)
    for y, v in enumerate(ratios):
        ax.text(v, y, f" {v:.2f}x", va="center", fontsize=8)
    ax.set_xlabel("vxtiff throughput / libtiff's better mode (median)")
    ax.set_title("fltLoad against libtiff, same run")
    fig.tight_layout()
    fig.savefig(out, dpi=100)


def chart_pillow(rows, out):
    from PIL import Image, ImageDraw
    bar_h, left, width = 18, 260, 420
    top = max([r[1] for r in rows] + [1.0]) * 1.1
    img = Image.new("RGB", (left + width + 70, bar_h * len(rows) + 20), "white")
    d = ImageDraw.Draw(img)
    for i, (name, v) in enumerate(rows):
        y = 10 + i * bar_h
        d.text((4, y + 3), name, fill="black")
        colour = (58, 143, 58) if v >= 1.0 else (192, 57, 43)
        d.rectangle([left, y + 2, left + int(width * v / top), y + bar_h - 3], fill=colour)
        d.text((left + int(width * v / top) + 4, y + 3), f"{v:.2f}x", fill="black")
    one = left + int(width / top)
    d.line([one, 0, one, img.size[1]], fill="black")
    img.save(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: load_chart.py TABLE.md CHART.png")
    rows = read_rows(sys.argv[1])
    if not rows:
        sys.exit("load_chart.py: no ratios in " + sys.argv[1])
    try:
        chart_matplotlib(rows, sys.argv[2])
    except ImportError:
        chart_pillow(rows, sys.argv[2])


if __name__ == "__main__":
    main()
