#!/usr/bin/env bash
# Makes the seeds of the metadata query harnesses (comment, tag, stamp):
# small pages of the load seeds, joined and re-ordered with tiffcp, with
# EXIF and GPS fields written by exiftool, in both byte orders.  Run
# make_seeds.sh first; writes fuzz/seeds/{comment,tag,stamp}/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
load="$here/seeds/load"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for name in comment tag stamp; do mkdir -p "$here/seeds/$name"; rm -f "$here/seeds/$name"/*.tif; done

exif_fields=(
  -Artist='Ann Example' -Copyright='(c) Ann' -Make=Vx -Model='Model 7' -Software=vxtest
  -ExposureTime=1/250 -FNumber=2.8 -MeteringMode#=5 -ExifIFD:Flash#=16 -ShutterSpeedValue=1/200
  -ExposureCompensation=-1/3 -DateTimeOriginal='2024:05:06 07:08:09' -SubSecTime=123
  -UserComment='hello there' -GPSVersionID=2.3.0.0 -GPSLatitude=48.8583 -GPSLatitudeRef=N
  -GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35.5 -GPSTimeStamp=10:20:30
  -GPSMapDatum=WGS-84
)
n=0
for order in L B; do
  tiffcp -$order "$load/grey8-lzw.tif" "$tmp/one-$order.tif"
  tiffcp -$order "$load/grey8-lzw.tif" "$load/rgb-packbits.tif" "$tmp/two-$order.tif"
  tiffcp -$order "$load/rgb-lzw.tif" "$load/grey8-none.tif" "$load/bilevel-g4.tif" "$tmp/three-$order.tif"
  for base in one two three; do
    cp "$tmp/$base-$order.tif" "$tmp/$base-$order-exif.tif"
    exiftool -q -q -overwrite_original "${exif_fields[@]}" "$tmp/$base-$order-exif.tif" || true
  done
  for f in "$tmp"/*-$order*.tif; do
    for name in comment tag stamp; do cp "$f" "$here/seeds/$name/"; done
    n=$((n + 1))
  done
done
echo "made $n seeds for each of comment, tag and stamp"
