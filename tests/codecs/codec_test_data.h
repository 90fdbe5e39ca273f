/* Inputs for the codec tests and libtiff as the independent coder: images
 * written with libtiff and their raw strips read back, raw strips of ours
 * wrapped in a TIFF and decoded by libtiff. */
#ifndef VXTIFF_TESTS_CODECS_CODEC_TEST_DATA_H
#define VXTIFF_TESTS_CODECS_CODEC_TEST_DATA_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "codecs/lzw.h"
#include "tests/support/temp_file.h"

using Bytes = std::vector<uint8_t>;

/* A codec's state in storage the test owns, as a caller keeps it. */
struct LzwDecoderStorage {
    std::vector<uint64_t> words = std::vector<uint64_t>(lzwDecoderStateSize() / 8 + 1);
    LzwDecoder* decoder = lzwDecoderInit(words.data(), (uint32_t)(words.size() * 8));
};
struct LzwEncoderStorage {
    std::vector<uint64_t> words = std::vector<uint64_t>(lzwEncoderStateSize() / 8 + 1);
    LzwEncoder* encoder = lzwEncoderInit(words.data(), (uint32_t)(words.size() * 8));
};

/* One strip from data handed over `piece` bytes at a time. */
inline Bytes encodeStrip(LzwEncoder* encoder, const Bytes& data, size_t piece)
{
    lzwEncoderStart(encoder);
    Bytes out(lzwEncodeBound((uint32_t)data.size()) + data.size() / piece * 8 + LZW_FINISH_ROOM);
    uint32_t at = 0;
    for (size_t k = 0; k < data.size(); k += piece) {
        const uint32_t n = (uint32_t)std::min(piece, data.size() - k);
        EXPECT_EQ(lzwEncode(encoder, data.data() + k, n, out.data(), (uint32_t)out.size(), &at),
                  CODEC_OK);
    }
    EXPECT_EQ(lzwEncoderFinish(encoder, out.data(), (uint32_t)out.size(), &at), CODEC_OK);
    out.resize(at);
    return out;
}

/* Deterministic pseudo-random bytes (xorshift). */
inline Bytes randomBytes(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)(x >> 24);
    }
    return b;
}

/* Text-like rows: white (255) paper with short dark strokes. */
inline Bytes textLike(uint32_t width, uint32_t height, uint32_t seed)
{
    Bytes noise = randomBytes((size_t)width * height, seed);
    Bytes b((size_t)width * height, 255);
    for (uint32_t y = 0; y < height; y++) {
        if ((y / 6) % 3 == 2)
            continue; /* line gap */
        for (uint32_t x = 0; x < width; x++) {
            size_t i = (size_t)y * width + x;
            if (noise[i] < 40)
                b[i] = 0;
            else if (noise[i] < 48)
                b[i] = 128;
        }
    }
    return b;
}

/* Photo-like samples: smooth gradients with a little noise, spp samples per
 * pixel of 8 bits (or 16 bits, native byte order, when wide). */
inline Bytes photoLike(uint32_t width, uint32_t height, uint32_t spp, bool wide, uint32_t seed)
{
    Bytes noise = randomBytes((size_t)width * height * spp, seed);
    Bytes b((size_t)width * height * spp * (wide ? 2 : 1));
    size_t k = 0;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            for (uint32_t s = 0; s < spp; s++, k++) {
                uint32_t v = (x * (s + 1) * 3 + y * 2 + (noise[k] & 7)) & 0xFF;
                if (!wide) {
                    b[k] = (uint8_t)v;
                } else {
                    uint16_t w = (uint16_t)(v * 257 + (noise[k] >> 5));
                    memcpy(&b[k * 2], &w, 2);
                }
            }
    return b;
}

struct ImageSpec {
    uint32_t width = 1, height = 1, spp = 1, bps = 8;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    bool bigEndian = false;
    uint32_t rowsPerStrip = 0; /* 0: one strip */
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
};

inline uint32_t specRowBytes(const ImageSpec& s)
{
    return (s.width * s.spp * s.bps + 7) / 8;
}

inline void setFields(TIFF* t, const ImageSpec& s)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)s.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (s.photometric == PHOTOMETRIC_RGB && s.spp == 4) {
        uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.height);
}

/* Writes image (rows of specRowBytes, native byte order) with libtiff and
 * returns the raw (compressed) strips; empty on failure. */
inline std::vector<Bytes> libtiffRawStrips(const ImageSpec& s, const Bytes& image)
{
    TempFile file;
    TIFF* t = TIFFOpen(file.path.c_str(), s.bigEndian ? "wb" : "wl");
    if (!t)
        return {};
    setFields(t, s);
    uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    uint32_t rowBytes = specRowBytes(s);
    for (uint32_t y = 0, strip = 0; y < s.height; y += rps, strip++) {
        uint32_t rows = s.height - y < rps ? s.height - y : rps;
        Bytes chunk(image.begin() + (size_t)y * rowBytes,
                    image.begin() + (size_t)(y + rows) * rowBytes);
        if (TIFFWriteEncodedStrip(t, strip, chunk.data(), (tmsize_t)chunk.size()) < 0) {
            TIFFClose(t);
            return {};
        }
    }
    TIFFClose(t);
    t = TIFFOpen(file.path.c_str(), "r");
    if (!t)
        return {};
    std::vector<Bytes> strips;
    for (uint32_t i = 0; i < TIFFNumberOfStrips(t); i++) {
        Bytes raw((size_t)TIFFRawStripSize(t, i));
        tmsize_t got = TIFFReadRawStrip(t, i, raw.data(), (tmsize_t)raw.size());
        raw.resize(got < 0 ? 0 : (size_t)got);
        strips.push_back(raw);
    }
    TIFFClose(t);
    return strips;
}

/* Wraps our raw strips in a TIFF and decodes them with libtiff: the image
 * as libtiff returns it (native byte order); empty on failure. */
inline Bytes libtiffDecodeRaw(const ImageSpec& s, const std::vector<Bytes>& strips)
{
    TempFile file;
    TIFF* t = TIFFOpen(file.path.c_str(), s.bigEndian ? "wb" : "wl");
    if (!t)
        return {};
    setFields(t, s);
    for (uint32_t i = 0; i < strips.size(); i++)
        TIFFWriteRawStrip(t, i, (void*)strips[i].data(), (tmsize_t)strips[i].size());
    TIFFClose(t);
    t = TIFFOpen(file.path.c_str(), "r");
    if (!t)
        return {};
    Bytes image;
    for (uint32_t i = 0; i < TIFFNumberOfStrips(t); i++) {
        Bytes part((size_t)TIFFStripSize(t));
        tmsize_t got = TIFFReadEncodedStrip(t, i, part.data(), (tmsize_t)part.size());
        if (got < 0) {
            TIFFClose(t);
            return {};
        }
        image.insert(image.end(), part.begin(), part.begin() + got);
    }
    TIFFClose(t);
    return image;
}

/* Swaps 16-bit samples (native to big-endian on our little-endian hosts). */
inline Bytes swapped16(Bytes b)
{
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

#endif
