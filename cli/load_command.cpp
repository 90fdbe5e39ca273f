/* vxtiff load FILE OUT.png: decodes one page through the filter, acting as a
 * host would (fltInfo first, a target bitmap at the page's depth, a row
 * callback), and writes it as a PNG with libpng.
 *
 * Rows go to the PNG as the batches arrive when they arrive top to bottom;
 * only pages whose rows come in another order (bottom-up view layouts,
 * reversed batches) are collected first.  The PNG is written to a temporary
 * name beside OUT and renamed at the end, so a failed load leaves no OUT. */
#include <png.h>
#include <fcntl.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace {

const char kUsage[] =
    "usage: vxtiff load FILE OUT.png [--page N] [--keep-orientation] [--keep-signed]\n"
    "                   [--clip X,Y,W,H]\n"
    "Decodes one page of a TIFF file through the filter and writes it as a PNG.\n"
    "  --page N            page to load, counted from 1 (default 1)\n"
    "  --keep-orientation  write the rows in their stored layout instead of turning\n"
    "                      the image upright\n"
    "  --keep-signed       keep signed samples as stored (negative values are\n"
    "                      otherwise delivered as 0)\n"
    "  --clip X,Y,W,H      write only this rectangle of the image\n";

struct LoadArgs {
    const char* input = nullptr;
    const char* output = nullptr;
    int32_t page = 1;
    bool keepOrientation = false;
    bool keepSigned = false;
    bool clip = false;
    int32_t clipX = 0, clipY = 0, clipW = 0, clipH = 0;
};

/* What one PNG pixel is made of. */
/* Most bytes of PNG rows collected for a page written out of order. */
const uint64_t kMaxCollectedBytes = (uint64_t)1 << 30;

enum PngKind { PNG_GRAY1, PNG_GRAY8, PNG_GRAY16, PNG_PALETTE, PNG_RGB8, PNG_RGBA8 };

struct PngWriter {
    const LoadArgs* args = nullptr;
    std::string output;         /* OUT as given */
    std::string tempPath;       /* set once the temporary file is created */
    bool tempCreated = false;   /* tempPath is ours to remove */
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool started = false;       /* header written */
    bool failed = false;        /* libpng or the file reported an error */
    char pngError[160] = "";

    BitmapDesc* target = nullptr;
    bool prepared = false;      /* pixel kind chosen at the first batch */
    PngKind kind = PNG_GRAY8;
    int pngBitDepth = 8;
    int channels = 1;
    bool invert1 = false;       /* 1-bit white-is-zero */
    bool sixteenSigned = false;
    int colorCount = 0;
    PaletteEntry palette[256];
    bool grayPalette = false;   /* palette entries used as grey levels */

    /* The rectangle written, in output rows and columns. */
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
    bool flipRows = false;      /* target row i is output row height-1-i */
    bool streaming = false;
    int32_t nextRow = 0;        /* streaming: next output row owed */
    int32_t rowsWritten = 0;
    uint8_t* image = nullptr;   /* collected rows when not streaming (malloc'd) */
    std::vector<uint8_t> have;  /* rows collected */
    std::vector<uint8_t> pngRow;
    std::vector<uint32_t> values;
    bool outOfOrder = false;
};

void onPngError(png_structp png, png_const_charp message) {
    PngWriter* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(w->pngError, sizeof w->pngError, "%s", message);
    w->failed = true;
    longjmp(png_jmpbuf(png), 1);
}

void onPngWarning(png_structp, png_const_charp) {}

bool parseClip(const char* text, LoadArgs* a) {
    int32_t v[4];
    std::string s = text ? text : "";
    size_t pos = 0;
    for (int i = 0; i < 4; i++) {
        size_t comma = s.find(',', pos);
        if ((i < 3) != (comma != std::string::npos)) return false;
        std::string part = s.substr(pos, i < 3 ? comma - pos : std::string::npos);
        if (!parseInt32(part.c_str(), &v[i])) return false;
        pos = comma + 1;
    }
    if (v[0] < 0 || v[1] < 0 || v[2] < 1 || v[3] < 1) return false;
    a->clip = true;
    a->clipX = v[0];
    a->clipY = v[1];
    a->clipW = v[2];
    a->clipH = v[3];
    return true;
}

int usageError(const std::string& what) { return reportUsageError("load", what); }

int inputError(const char* file, const std::string& what, int32_t code) {
    return reportFileError(file, what, code);
}

/* ---- pixel conversion ---- */

uint32_t readLe(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint32_t)p[i] << (8 * i);
    return v;
}

/* One delivered pixel value per column: the sample bits for depths below 8,
 * 12-bit and 16-bit values as numbers, deeper pixels as their bytes. */
void unpackRow(const uint8_t* row, int32_t width, int32_t bpp, uint32_t* out) {
    if (bpp < 8) {
        uint64_t bit = 0;
        for (int32_t x = 0; x < width; x++) {
            uint32_t v = 0;
            for (int32_t i = 0; i < bpp; i++, bit++)
                v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
            out[x] = v;
        }
        return;
    }
    if (bpp == 12) {
        /* Pairs low byte first; a last odd pixel stays as stored. */
        int32_t x = 0;
        for (; x + 1 < width; x += 2) {
            const uint8_t* g = row + (size_t)x / 2 * 3;
            out[x] = g[0] | ((uint32_t)(g[1] & 0x0F) << 8);
            out[x + 1] = (uint32_t)(g[1] >> 4) | ((uint32_t)g[2] << 4);
        }
        if (x < width) {
            const uint8_t* g = row + (size_t)x / 2 * 3;
            out[x] = ((uint32_t)g[0] << 4) | (g[1] >> 4);
        }
        return;
    }
    int n = bpp / 8;
    for (int32_t x = 0; x < width; x++) out[x] = readLe(row + (size_t)x * n, n);
}

uint8_t scaleTo8(uint32_t v, int bits) {
    if (bits >= 8) return (uint8_t)(v >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    return (uint8_t)((v * 255 + max / 2) / max);
}

bool isGreyPalette(const PaletteEntry* p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i].red != p[i].green || p[i].green != p[i].blue) return false;
    return n > 0;
}

/* Chooses the PNG form from what the filter reported on the target. */
void choosePngKind(PngWriter* w) {
    const BitmapDesc* t = w->target;
    const int bpp = t->bitsPerPixel;
    w->sixteenSigned = (t->flags & BITMAP_SIGNED) != 0;
    if (bpp <= 8) {
        int32_t count = 0;
        const PaletteEntry* entries = t->palette ? hostPaletteEntries(t->palette, &count) : nullptr;
        if (count > 256) count = 256;
        if (t->colorCount > 0 && t->colorCount < count) count = t->colorCount;
        std::memset(w->palette, 0, sizeof w->palette);
        if (entries && count > 0) std::memcpy(w->palette, entries, sizeof(PaletteEntry) * count);
        w->colorCount = entries ? count : 0;
        if (w->colorCount == 0) {
            /* No colour table: packed RGB samples (2-2-2, 1-1-1) or plain grey. */
            w->kind = bpp % 3 == 0 ? PNG_RGB8 : PNG_GRAY8;
            w->channels = w->kind == PNG_RGB8 ? 3 : 1;
            return;
        }
        if (bpp == 1 && w->colorCount == 2 && isGreyPalette(w->palette, 2) &&
            ((w->palette[0].red == 0 && w->palette[1].red == 255) ||
             (w->palette[0].red == 255 && w->palette[1].red == 0))) {
            w->kind = PNG_GRAY1;
            w->pngBitDepth = 1;
            w->invert1 = w->palette[0].red == 255;
            return;
        }
        if (isGreyPalette(w->palette, w->colorCount)) {
            w->kind = PNG_GRAY8;
            w->grayPalette = true;
            return;
        }
        w->kind = PNG_PALETTE;
        w->pngBitDepth = (bpp == 1 || bpp == 2 || bpp == 4) ? bpp : 8;
        return;
    }
    const bool grey = t->colorOrder == PIXEL_GRAY;
    if (bpp == 12 || bpp == 16) {
        w->kind = grey ? PNG_GRAY16 : PNG_RGB8;
        w->pngBitDepth = grey ? 16 : 8;
        w->channels = grey ? 1 : 3;
        return;
    }
    if (grey) {
        w->kind = PNG_GRAY16;
        w->pngBitDepth = 16;
        return;
    }
    w->kind = bpp == 32 ? PNG_RGBA8 : PNG_RGB8;
    w->channels = bpp == 32 ? 4 : 3;
}

/* Converts one delivered row into the PNG row of the output rectangle. */
void convertRow(PngWriter* w, const uint8_t* row) {
    const BitmapDesc* t = w->target;
    const int bpp = t->bitsPerPixel;
    unpackRow(row, t->width, bpp, w->values.data());
    const uint32_t* v = w->values.data() + w->x0;
    uint8_t* out = w->pngRow.data();
    switch (w->kind) {
        case PNG_GRAY1:
            std::memset(out, 0, ((size_t)w->width + 7) / 8);
            for (int32_t x = 0; x < w->width; x++)
                if ((v[x] & 1u) != (w->invert1 ? 1u : 0u)) out[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
            break;
        case PNG_GRAY8:
            for (int32_t x = 0; x < w->width; x++) {
                uint32_t p = v[x];
                if (w->grayPalette) {
                    if (w->sixteenSigned && bpp == 8) /* kept signed: negatives as black */
                        out[x] = (p & 0x80) ? 0 : (uint8_t)(p << 1);
                    else
                        out[x] = p < (uint32_t)w->colorCount ? w->palette[p].red : 0;
                } else {
                    out[x] = scaleTo8(p, bpp);
                }
            }
            break;
        case PNG_PALETTE:
            if (w->pngBitDepth == 8) {
                for (int32_t x = 0; x < w->width; x++) out[x] = (uint8_t)v[x];
            } else {
                const int d = w->pngBitDepth;
                std::memset(out, 0, ((size_t)w->width * d + 7) / 8);
                for (int32_t x = 0; x < w->width; x++) {
                    size_t bit = (size_t)x * d;
                    out[bit >> 3] |= (uint8_t)(v[x] << (8 - d - (bit & 7)));
                }
            }
            break;
        case PNG_GRAY16:
            for (int32_t x = 0; x < w->width; x++) {
                uint32_t p = v[x];
                uint32_t g;
                if (bpp == 12) g = (p << 4) | (p >> 8);
                else if (bpp == 16) g = w->sixteenSigned ? ((p & 0x8000) ? 0 : p << 1) : p;
                else g = p >> (bpp - 16);   /* 24- and 32-bit grey: the top 16 bits */
                out[2 * x] = (uint8_t)(g >> 8);
                out[2 * x + 1] = (uint8_t)g;
            }
            break;
        case PNG_RGB8:
        case PNG_RGBA8:
            for (int32_t x = 0; x < w->width; x++) {
                uint32_t p = v[x];
                uint8_t* o = out + (size_t)x * w->channels;
                if (bpp >= 24) {
                    for (int c = 0; c < w->channels; c++) o[c] = (uint8_t)(p >> (8 * c));
                } else if (bpp == 16) {  /* 5-5-5: red in bits 10-14 */
                    o[0] = scaleTo8((p >> 10) & 31, 5);
                    o[1] = scaleTo8((p >> 5) & 31, 5);
                    o[2] = scaleTo8(p & 31, 5);
                } else {                 /* n-n-n packed, red first */
                    int n = bpp / 3;
                    uint32_t m = (1u << n) - 1;
                    o[0] = scaleTo8((p >> (2 * n)) & m, n);
                    o[1] = scaleTo8((p >> n) & m, n);
                    o[2] = scaleTo8(p & m, n);
                }
            }
            break;
    }
}

size_t pngRowBytes(const PngWriter* w) {
    switch (w->kind) {
        case PNG_GRAY1: return ((size_t)w->width + 7) / 8;
        case PNG_PALETTE: return ((size_t)w->width * w->pngBitDepth + 7) / 8;
        case PNG_GRAY16: return (size_t)w->width * 2;
        case PNG_RGB8: return (size_t)w->width * 3;
        case PNG_RGBA8: return (size_t)w->width * 4;
        default: return (size_t)w->width;
    }
}

/* ---- the temporary file ---- */

/* Creates a new file beside OUT for the PNG.  Only a name that does not
 * exist yet is taken (O_EXCL): a file or symbolic link planted at the
 * guessable name is neither followed nor overwritten, the next name is
 * tried instead. */
FILE* createTempBeside(PngWriter* w) {
    const std::string base = w->output + ".tmp" + std::to_string((long)getpid());
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string path = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            std::snprintf(w->pngError, sizeof w->pngError, "cannot create %s: %s", path.c_str(),
                          std::strerror(errno));
            return nullptr;
        }
        w->tempPath = path;
        w->tempCreated = true;
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            std::snprintf(w->pngError, sizeof w->pngError, "cannot create %s: %s", path.c_str(),
                          std::strerror(errno));
            close(fd);
        }
        return file;
    }
    std::snprintf(w->pngError, sizeof w->pngError, "cannot create a new file beside %s",
                  w->output.c_str());
    return nullptr;
}

/* ---- libpng ---- */

bool startPng(PngWriter* w) {
    if (w->started) return !w->failed;
    w->started = true;
    w->file = createTempBeside(w);
    if (!w->file) {
        w->failed = true;
        return false;
    }
    w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, onPngError, onPngWarning);
    if (w->png) w->info = png_create_info_struct(w->png);
    if (!w->png || !w->info) {
        std::snprintf(w->pngError, sizeof w->pngError, "out of memory");
        w->failed = true;
        return false;
    }
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_init_io(w->png, w->file);
    int colorType = PNG_COLOR_TYPE_GRAY;
    if (w->kind == PNG_PALETTE) colorType = PNG_COLOR_TYPE_PALETTE;
    if (w->kind == PNG_RGB8) colorType = PNG_COLOR_TYPE_RGB;
    if (w->kind == PNG_RGBA8) colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(w->png, w->info, (png_uint_32)w->width, (png_uint_32)w->height, w->pngBitDepth,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (w->kind == PNG_PALETTE) {
        int entries = 1 << (w->target->bitsPerPixel < 8 ? w->target->bitsPerPixel : 8);
        png_color colours[256];
        for (int i = 0; i < entries; i++) {
            colours[i].red = w->palette[i].red;
            colours[i].green = w->palette[i].green;
            colours[i].blue = w->palette[i].blue;
        }
        png_set_PLTE(w->png, w->info, colours, entries);
    }
    const BitmapDesc* t = w->target;
    if (t->xResolution > 0 && t->yResolution > 0) {
        /* pixels per inch to pixels per metre */
        png_uint_32 x = (png_uint_32)(((uint64_t)t->xResolution * 10000 + 127) / 254);
        png_uint_32 y = (png_uint_32)(((uint64_t)t->yResolution * 10000 + 127) / 254);
        png_set_pHYs(w->png, w->info, x, y, PNG_RESOLUTION_METER);
    }
    png_write_info(w->png, w->info);
    return true;
}

bool writePngRow(PngWriter* w, const uint8_t* row) {
    if (!startPng(w)) return false;
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_write_row(w->png, row);
    w->rowsWritten++;
    return true;
}

bool finishPng(PngWriter* w) {
    if (!startPng(w)) return false;
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_write_end(w->png, w->info);
    return true;
}

void closePng(PngWriter* w) {
    if (w->png) png_destroy_write_struct(&w->png, w->info ? &w->info : nullptr);
    if (w->file) {
        if (std::fclose(w->file) != 0 && !w->failed) {
            std::snprintf(w->pngError, sizeof w->pngError, "cannot write %s", w->tempPath.c_str());
            w->failed = true;
        }
        w->file = nullptr;
    }
}

/* ---- the row callback ---- */

/* Called at the first batch: everything the filter settles about the target
 * (palette, colour order, view layout) is known by then. */
/* False when the rows of a page that is not streamed cannot be held. */
bool prepare(PngWriter* w, int32_t firstRow) {
    BitmapDesc* t = w->target;
    w->prepared = true;
    choosePngKind(w);
    const LoadArgs* a = w->args;
    w->x0 = 0;
    w->y0 = 0;
    w->width = t->width;
    w->height = t->height;
    if (a->clip) {
        w->x0 = a->clipX;
        w->y0 = a->clipY;
        /* In 64 bits: X + W may pass INT32_MAX. */
        w->width = (int64_t)a->clipX + a->clipW > t->width ? t->width - a->clipX : a->clipW;
        w->height = (int64_t)a->clipY + a->clipH > t->height ? t->height - a->clipY : a->clipH;
    }
    w->flipRows = t->viewLayout == VIEW_BOTTOM_LEFT && !a->keepOrientation;
    /* Top-down batches can be written as they come. */
    w->streaming = !w->flipRows && firstRow <= w->y0;
    w->nextRow = w->y0;
    w->values.assign((size_t)t->width, 0);
    w->pngRow.assign(pngRowBytes(w), 0);
    if (!w->streaming) {
        /* The whole picture is held: refuse what this process cannot hold
         * (the product is taken in 64 bits, size_t may have 32). */
        uint64_t bytes = (uint64_t)pngRowBytes(w) * (uint64_t)(w->height > 0 ? w->height : 0);
        if (bytes == 0 || bytes > kMaxCollectedBytes) return false;
        w->image = (uint8_t*)std::calloc(1, (size_t)bytes);
        if (!w->image) return false;
        w->have.assign((size_t)w->height, 0);
    }
    return true;
}

int32_t VX_CALL receiveRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                            int32_t firstRow, int32_t rowCount, void* userData) {
    PngWriter* w = static_cast<PngWriter*>(userData);
    if (!w->prepared) {
        if (w->width <= 0 && w->args->clip && (w->args->clipX >= bitmap->width ||
                                                w->args->clipY >= bitmap->height))
            return FLT_BAD_REQUEST;
        bool held = prepare(w, firstRow);
        if (w->width <= 0 || w->height <= 0) return FLT_BAD_REQUEST;
        if (!held) {
            std::snprintf(w->pngError, sizeof w->pngError, "the page is too large to hold");
            return FLT_NO_MEMORY;
        }
        if (w->streaming && !startPng(w)) return FLT_WRITE_FAILED;
    }
    if (flags & ROWS_RUNS) return FLT_BAD_REQUEST;  /* run rows are not asked for here */
    const int32_t stride = bitmap->bytesPerLine;
    for (int32_t r = 0; r < rowCount; r++) {
        int32_t stored = firstRow + r;
        if (stored < 0 || stored >= bitmap->height) continue;
        int32_t out = (w->flipRows ? bitmap->height - 1 - stored : stored) - w->y0;
        if (out < 0 || out >= w->height) continue;
        const uint8_t* src = rows + (size_t)r * stride;
        if (w->streaming) {
            if (out != w->nextRow - w->y0) {
                w->outOfOrder = true;
                return FLT_BAD_REQUEST;
            }
            convertRow(w, src);
            if (!writePngRow(w, w->pngRow.data())) return FLT_WRITE_FAILED;
            w->nextRow++;
        } else {
            convertRow(w, src);
            std::memcpy(w->image + (size_t)out * w->pngRow.size(), w->pngRow.data(),
                        w->pngRow.size());
            if (!w->have[(size_t)out]) w->rowsWritten++;
            w->have[(size_t)out] = 1;
        }
    }
    (void)context;
    return 1;
}

}  // namespace

int runLoadCommand(int argc, char** argv) {
    LoadArgs a;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(arg, "--page")) {
            if (i + 1 >= argc || !parseInt32(argv[i + 1], &a.page) || a.page < 1)
                return usageError("--page needs a page number of 1 or more");
            i++;
        } else if (!std::strcmp(arg, "--keep-orientation")) {
            a.keepOrientation = true;
        } else if (!std::strcmp(arg, "--keep-signed")) {
            a.keepSigned = true;
        } else if (!std::strcmp(arg, "--clip")) {
            if (i + 1 >= argc || !parseClip(argv[i + 1], &a))
                return usageError("--clip needs X,Y,W,H with X, Y >= 0 and W, H >= 1");
            i++;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return usageError(std::string("unknown option ") + arg);
        } else if (!a.input) {
            a.input = arg;
        } else if (!a.output) {
            a.output = arg;
        } else {
            return usageError("too many arguments");
        }
    }
    if (!a.input || !a.output) return usageError("FILE and OUT.png are needed");

    const uint32_t optionFlags = (a.keepOrientation ? LOAD_KEEP_ORIENTATION : 0u) |
                                 (a.keepSigned ? LOAD_KEEP_SIGNED : 0u);

    /* Ask what the page is, as a host does before it prepares a bitmap. */
    int32_t handle = hostOpen(a.input, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0) return inputError(a.input, "cannot open the file", FLT_OPEN_FAILED);
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    InfoRequest infoRequest;
    std::memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.fileHandle = handle;
    infoRequest.info = &info;
    infoRequest.options.optionFlags = optionFlags;
    infoRequest.options.pageNumber = a.page;
    FilterResult r = fltInfo(&infoRequest);
    hostClose(handle);
    if (r == FLT_NOT_HANDLED)
        return inputError(a.input, "not a TIFF page this filter reads (file, compression or samples)", r);
    if (r != FLT_OK) return inputError(a.input, "cannot describe the page", r);
    if (info.pageNumber < a.page) {
        char what[96];
        std::snprintf(what, sizeof what, "page %d asked for, the file has %d", a.page,
                      info.pageNumber);
        return inputError(a.input, what, FLT_BAD_REQUEST);
    }
    if (info.width <= 0 || info.height <= 0)
        return inputError(a.input, "the page has no pixels", FLT_INVALID_FILE);
    if (a.clip && (a.clipX >= info.width || a.clipY >= info.height))
        return usageError("the clip rectangle lies outside the image");

    BitmapDesc target;
    std::memset(&target, 0, sizeof target);
    hostInitBitmap(&target, info.width, info.height, info.bitsPerPixel);
    target.colorCount = info.bitsPerPixel <= 8 ? 256 : 0;
    target.lowBit = -1;
    target.highBit = -1;

    PngWriter writer;
    writer.args = &a;
    writer.target = &target;
    writer.output = a.output;

    static LoadRequest request;  /* 1,136 bytes of host fields: keep it off the stack */
    std::memset(&request, 0, sizeof request);
    request.fileName = a.input;
    request.target = &target;
    request.callback = receiveRows;
    request.userData = &writer;
    request.callbackContext = &writer;
    request.options.optionFlags = optionFlags;
    request.options.pageNumber = a.page;
    /* The filter skips rows outside a clip only on upright pages; other
     * layouts are cropped here after the rows arrive. */
    if (a.clip && info.viewLayout == VIEW_TOP_LEFT && !(info.infoFlags & INFO_REORIENT)) {
        request.clipEnabled = 1;
        request.clipLeft = a.clipX;
        request.clipTop = a.clipY;
        request.clipWidth = a.clipW;
        request.clipHeight = a.clipH;
    }
    request.viewWidth = info.width;
    request.viewHeight = info.height;

    r = fltLoad(&request);

    int status = 0;
    if (r != FLT_OK) {
        if (writer.failed)
            status = inputError(a.output, writer.pngError[0] ? writer.pngError : "cannot write the PNG",
                                FLT_WRITE_FAILED);
        else if (writer.outOfOrder)
            status = inputError(a.input, "rows arrived out of order", r);
        else if (r == FLT_NO_MEMORY && writer.pngError[0])
            status = inputError(a.input, writer.pngError, r);
        else
            status = inputError(a.input, "cannot load the page", r);
    } else if (!writer.prepared) {
        status = inputError(a.input, "the filter delivered no rows", FLT_READ_FAILED);
    } else if (writer.rowsWritten < writer.height) {
        status = inputError(a.input, "the filter left rows out", FLT_READ_FAILED);
    } else {
        if (!writer.streaming) {
            for (int32_t y = 0; y < writer.height && !writer.failed; y++)
                writePngRow(&writer, writer.image + (size_t)y * writer.pngRow.size());
        }
        if (!writer.failed) finishPng(&writer);
        closePng(&writer);
        if (writer.failed)
            status = inputError(a.output, writer.pngError[0] ? writer.pngError : "cannot write the PNG",
                                FLT_WRITE_FAILED);
        else if (std::rename(writer.tempPath.c_str(), a.output) != 0)
            status = inputError(a.output, std::strerror(errno), FLT_WRITE_FAILED);
    }
    closePng(&writer);
    if (status != 0 && writer.tempCreated) std::remove(writer.tempPath.c_str());
    std::free(writer.image);
    if (target.palette) hostFreePalette(target.palette);
    return status;
}
