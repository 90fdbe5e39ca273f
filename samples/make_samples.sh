#!/usr/bin/env bash
# Re-makes the bundled samples from synthetic pictures (see README).
# Needs Debian's python3-pil and python3-numpy, and libtiff-tools.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" <<'PY'
import sys
import numpy as np
from PIL import Image, ImageDraw

out = sys.argv[1]
w, h = 320, 240
y, x = np.mgrid[0:h, 0:w]
rgb = np.zeros((h, w, 3), np.uint8)
rgb[..., 0] = (x * 255 // (w - 1)).astype(np.uint8)          # red ramp left to right
rgb[..., 1] = (y * 255 // (h - 1)).astype(np.uint8)          # green ramp top to bottom
rgb[..., 2] = np.where(((x // 20) + (y // 20)) % 2 == 0, 200, 40).astype(np.uint8)  # checker
picture = Image.fromarray(rgb, "RGB")
draw = ImageDraw.Draw(picture)
draw.ellipse((110, 70, 210, 170), outline=(255, 255, 255), width=4)
draw.text((12, 12), "vxtiff", fill=(255, 255, 255))
picture.save(f"{out}/rgb.tif", compression=None, dpi=(72, 72))

grey = Image.fromarray(((x + y) * 255 // (w + h - 2)).astype(np.uint8), "L")
grey.save(f"{out}/grey.tif", compression=None, dpi=(72, 72))
PY

tiffcp -c lzw:2 -r 16 "$tmp/rgb.tif" rgb-lzw.tif
tiffcp -c lzw:2 -r 16 "$tmp/rgb.tif" "$tmp/grey.tif" two-pages.tif
tiffinfo rgb-lzw.tif two-pages.tif >/dev/null
echo "made rgb-lzw.tif ($(stat -c %s rgb-lzw.tif) bytes), two-pages.tif ($(stat -c %s two-pages.tif) bytes)"
