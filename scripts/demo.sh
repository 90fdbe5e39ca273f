#!/usr/bin/env bash
# The main job on the bundled sample: installs what is missing, builds
# build/vxtiff and describes samples/rgb-lzw.tif (text and JSON) and the
# second page of samples/two-pages.tif.  Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh native

set -x
build/vxtiff info samples/rgb-lzw.tif
build/vxtiff info samples/rgb-lzw.tif --json
build/vxtiff info samples/two-pages.tif --page 2 --json
