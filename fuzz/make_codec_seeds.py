#!/usr/bin/python3
"""Makes the seeds of the codec harnesses (fuzz/seeds/{lzw,packbits,mh}/):
raw strips cut from the load seeds and from Modified Huffman pages that
Pillow writes, each behind the parameter bytes its harness reads first
(see lzw_fuzz.cpp, packbits_fuzz.cpp, mh_fuzz.cpp).  Run after make_seeds.sh."""
import glob
import io
import os
import struct
import sys

import tifffile
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "..", "..", "shared", "corpus", "libtiffpic")
MAX_STRIP = 6000


def strips(path, compression):
    """(raw strip bytes, decoded strip length, row width, rows) of a file's first page."""
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        if page.compression != compression:
            return
        with open(path, "rb") as f:
            data = f.read()
        rows_per = min(page.rowsperstrip or page.imagelength, page.imagelength)
        samples = page.samplesperpixel if page.planarconfig == 1 else 1
        bits = page.bitspersample * samples
        row_bytes = (page.imagewidth * bits + 7) // 8
        for offset, count in list(zip(page.dataoffsets, page.databytecounts))[:2]:
            if 0 < count <= MAX_STRIP:
                yield data[offset:offset + count], row_bytes * rows_per, page.imagewidth, rows_per


def write(kind, name, blob):
    out = os.path.join(here, "seeds", kind)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, name), "wb") as f:
        f.write(blob)


def lzw_and_packbits():
    made = 0
    for path in sorted(glob.glob(os.path.join(here, "seeds", "load", "*.tif"))):
        base = os.path.splitext(os.path.basename(path))[0]
        if "tiled" in base:
            continue
        for kind, compression in (("lzw", 5), ("packbits", 32773)):
            for i, (raw, length, width, rows) in enumerate(strips(path, compression)):
                row = max(1, length // max(rows, 1))
                modes = (made * 5) & 0xFF
                if kind == "lzw":
                    params = struct.pack(">BHB", modes, min(length, 65536) - 1, min(255, row // 3))
                else:
                    params = struct.pack(">BHB", modes, min(length, 65535), min(255, row - 1))
                write(kind, "%s-%d" % (base, i), params + raw)
                made += 1
    return made


def mh():
    made = 0
    sources = [("g3test", os.path.join(corpus, "g3test.tif"), (300, 200, 700, 240)),
               ("fax2d", os.path.join(corpus, "fax2d.tif"), (0, 0, 1728, 12)),
               ("g3test-narrow", os.path.join(corpus, "g3test.tif"), (500, 300, 523, 340))]
    for name, path, box in sources:
        im = Image.open(path).convert("1").crop(box)
        for fill in (1, 2):
            buf = io.BytesIO()
            im.save(buf, format="TIFF", compression="tiff_ccitt", tiffinfo={266: fill})
            tmp = os.path.join(here, "seeds", ".mh.tif")
            with open(tmp, "wb") as f:
                f.write(buf.getvalue())
            for raw, _, width, rows in strips(tmp, 2):
                modes = (8 if fill == 2 else 0) | (made << 5 & 0xE0)
                params = struct.pack(">BHBB", modes, width - 1, made % 3, min(rows, 256) - 1)
                write("mh", "%s-fill%d" % (name, fill), params + raw)
                made += 1
            os.remove(tmp)
    return made


if __name__ == "__main__":
    counts = (lzw_and_packbits(), mh())
    print("made %d LZW/PackBits and %d Modified Huffman seeds" % counts, file=sys.stderr)
