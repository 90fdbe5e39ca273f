#!/usr/bin/env bash
# The main job on the bundled sample: installs what is missing, builds
# build/vxtiff, loads samples/rgb-lzw.tif through the filter into out.png,
# describes the page (text and JSON) and the second page of
# samples/two-pages.tif, saves the page again as PackBits (out.tif) and
# appends it once more as uncompressed YCbCr, then describes what it wrote.
# Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
VX_TARGETS=vxtiff scripts/build.sh native

set -x
build/vxtiff load samples/rgb-lzw.tif out.png
build/vxtiff info samples/rgb-lzw.tif
build/vxtiff info samples/rgb-lzw.tif --json
build/vxtiff info samples/two-pages.tif --page 2 --json
rm -f out.tif
build/vxtiff save samples/rgb-lzw.tif out.tif --compression packbits
build/vxtiff save samples/rgb-lzw.tif out.tif --compression none --ycbcr --append
build/vxtiff info out.tif
{ set +x; } 2>/dev/null
echo "demo: wrote out.png ($(wc -c <out.png) bytes), the 320 x 240 sample page as RGB"
echo "demo: wrote out.tif ($(wc -c <out.tif) bytes), the page saved as PackBits and as YCbCr"
