#!/usr/bin/env bash
# Makes the fuzz seeds: small crops of the libtiff test pictures, re-encoded
# with tiffcp in every compression, layout and byte order the filter reads.
# Each seed is a few KB.  Run from anywhere; writes fuzz/seeds/{info,load}/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/../../shared/corpus/libtiffpic"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
out="$here/seeds/load"
mkdir -p "$out" "$here/seeds/info"
rm -f "$out"/*.tif "$here/seeds/info"/*.tif

crop() { # source name geometry [extra convert options]
  local src=$1 name=$2 geom=$3; shift 3
  convert "$src" -crop "$geom" +repage "$@" -compress none "$tmp/$name.tif"
}
crop "$corpus/quad-lzw.tif" rgb 40x28+200+150
crop "$corpus/strike.tif" rgba 36x24+100+80
crop "$corpus/jim___cg.tif" grey8 40x30+120+150
crop "$corpus/jello.tif" palette 40x30+100+80 -type Palette
crop "$corpus/g3test.tif" bilevel 96x40+300+200 -type Bilevel
crop "$corpus/depth/flower-minisblack-16.tif" grey16 40x30+10+5
crop "$corpus/depth/flower-minisblack-04.tif" grey4 40x30+10+5
crop "$corpus/depth/flower-separated-contig-08.tif" cmyk 40x30+10+5
cp "$corpus/depth/flower-minisblack-02.tif" "$tmp/grey2.tif"

n=0
variant() { # base suffix tiffcp-options...
  local base=$1 suffix=$2; shift 2
  tiffcp "$@" "$tmp/$base.tif" "$out/$base-$suffix.tif" 2>/dev/null && n=$((n + 1)) || true
}
for base in rgb rgba grey8 palette grey16 grey4 grey2 cmyk bilevel; do
  variant $base none -c none -r 8
  variant $base lzw -c lzw -r 8
  variant $base lzw1strip -c lzw -r 1000
  variant $base packbits -c packbits -r 8
  variant $base lzw-tiled -c lzw -t -w 16 -l 16
  variant $base be-lzw -B -c lzw -r 8
done
for base in rgb rgba grey8 grey16 cmyk; do
  variant $base lzw-pred -c lzw:2 -r 8
  variant $base be-lzw-pred -B -c lzw:2 -r 8
done
for base in rgb cmyk; do
  variant $base planar-lzw -p separate -c lzw -r 8
  variant $base planar-packbits -p separate -c packbits -r 8
done
variant bilevel g3 -c g3 -r 8
variant bilevel g3-2d -c g3:2d -r 8
variant bilevel g4 -c g4
variant bilevel fill2 -f lsb2msb -c none -r 8
variant rgb orient6 -c lzw -r 8
tiffset -s 274 6 "$out/rgb-orient6.tif" 2>/dev/null || true
variant grey8 orient3 -c packbits -r 8
tiffset -s 274 3 "$out/grey8-orient3.tif" 2>/dev/null || true
convert "$corpus/ycbcr-cat.tif" -crop 40x30+100+100 +repage "$tmp/ycc.tif" 2>/dev/null || true
variant ycc ycbcr-lzw -c lzw -r 8 
cp "$corpus/ycbcr-cat.tif" "$tmp/ycc-full.tif"
# Modified Huffman (Compression 2): tiffcp re-strips such pages but cannot
# make one, Pillow's libtiff writes it.
/usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).convert("1").save(sys.argv[2], compression="tiff_ccitt")' \
  "$tmp/bilevel.tif" "$out/bilevel-mh.tif" && n=$((n + 1)) || true
cp "$out/bilevel-mh.tif" "$tmp/bilevel-mh.tif" 2>/dev/null || true
variant bilevel-mh r8 -r 8
variant bilevel-mh fill2 -r 8 -f lsb2msb
# Multi-page: three small pages.
tiffcp "$out/grey8-lzw.tif" "$out/rgb-packbits.tif" "$out/bilevel-g4.tif" "$out/multipage.tif" \
  2>/dev/null && n=$((n + 1)) || true
# fltInfo reads only directories: one seed per kind is enough.
cp "$out"/*-lzw.tif "$out"/*-be-lzw.tif "$out"/multipage.tif "$out"/bilevel-g[34]*.tif "$out"/bilevel-mh.tif \
  "$out"/*orient*.tif "$here/seeds/info/"
echo "made $n seeds in $out ($(du -sh "$out" | cut -f1))"
