#!/usr/bin/env bash
# Whole-process TIFF-to-PNG timing: `vxtiff load` beside the PNG writers of
# ImageMagick, GraphicsMagick, vips and Pillow, at equal settings (zlib level
# 6, adaptive filters), run in turn (A B C ... A B C ...) and reported as
# medians with the spread, the ratio of each peer's median to ours, and each
# output's size beside ours (equal settings should give sizes within 1%).
#
#   bench/png_bench.sh [VXTIFF] [RUNS]     (defaults: build/vxtiff, 5)
#
# The pages are made here with Pillow and numpy: a 4096x4096 photo-like RGB
# page (gradients, discs, noise) in LZW and a 2480x3508 text-like Group 4
# page. Writes a Markdown table to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
vxtiff=$(realpath "${1:-build/vxtiff}")
runs=${2:-5}
py=${PYTHON:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$py" - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
out = sys.argv[1]
rng = np.random.default_rng(1)
h = w = 4096
y, x = np.mgrid[0:h, 0:w]
img = np.stack([x * 255 // w, y * 255 // h, (x + y) * 127 // w], -1).astype(np.float32)
for _ in range(60):
    cx, cy, r = rng.integers(0, w), rng.integers(0, h), rng.integers(50, 400)
    m = (x - cx) ** 2 + (y - cy) ** 2 < r * r
    img[m] = img[m] * 0.4 + rng.integers(0, 255, 3) * 0.6
img += rng.normal(0, 6, size=img.shape)
Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).save(out + "/photo.tif", compression="tiff_lzw")
h, w = 3508, 2480
page = np.ones((h, w), bool)
for line in range(100):
    yy, xx = 150 + line * 32, 150
    while xx < w - 200:
        n = rng.integers(10, 80)
        page[yy:yy + rng.integers(8, 20), xx:xx + n] = False
        xx += n + rng.integers(8, 30)
Image.fromarray(page).save(out + "/text.tif", compression="group4", dpi=(300, 300))
PY

# name|command with IN and OUT; peers that are not installed are left out.
tools=("vxtiff|'$vxtiff' load IN OUT")
command -v convert-im6.q16 >/dev/null && tools+=("ImageMagick|convert-im6.q16 IN -quality 65 OUT")
command -v gm >/dev/null && tools+=("GraphicsMagick|gm convert IN -quality 65 OUT")
command -v vips >/dev/null && tools+=("vips|vips pngsave IN OUT --compression 6 --filter all")
"$py" -c "import PIL" 2>/dev/null &&
  tools+=("Pillow|$py -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compress_level=6)\" IN OUT")

seconds() { # command: wall seconds of one run
  local start end
  start=$(date +%s.%N)
  eval "$1" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

echo "| page | tool | median s (min-max) | peer / vxtiff | PNG bytes | size vs vxtiff |"
echo "| --- | --- | --- | --- | --- | --- |"
for page in photo text; do
  declare -A times=()
  for ((r = 0; r <= runs; r++)); do # run 0 warms up
    for t in "${tools[@]}"; do
      name=${t%%|*}
      cmd=${t#*|}
      cmd=${cmd//IN/"$work/$page.tif"}
      cmd=${cmd//OUT/"$work/$page-$name.png"}
      s=$(seconds "$cmd")
      [ "$r" = 0 ] || times[$name]+="$s "
    done
  done
  ours=""
  oursize=""
  for t in "${tools[@]}"; do
    name=${t%%|*}
    read -r med lo hi < <(echo "${times[$name]}" | tr ' ' '\n' | sed '/^$/d' | sort -g |
      awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; print m, v[1], v[NR]}')
    size=$(stat -c %s "$work/$page-$name.png")
    [ -n "$ours" ] || { ours=$med; oursize=$size; }
    ratio=$(echo "$med / $ours" | bc -l)
    delta=$(echo "($size - $oursize) * 100 / $oursize" | bc -l)
    printf "| %s | %s | %.3f (%.3f-%.3f) | %.2fx | %d | %+.2f%% |\n" \
      "$page" "$name" "$med" "$lo" "$hi" "$ratio" "$size" "$delta"
  done
  unset times
done
echo
echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
