/* Lines of the load table.  Two FNV-1a checksums: `pixels` over the image,
 * row 0 first, each row's significant bits (padding left out), so that the
 * same picture gives the same value whatever the compression or the order
 * of delivery; and `delivery` over the batches in the order they came
 * (first row and row count), which pins down that order. */
#include "win/load_table.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hostside/page_load.h"
#include "vxhost.h"

/* Pages loaded per file at most; bounds the page loop. */
static const int32_t kMaxLoadPages = 16;

static const uint32_t kFnvOffset = 2166136261u;
static const uint32_t kFnvPrime = 16777619u;

static uint32_t fnvBytes(uint32_t hash, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

static uint32_t fnvWord(uint32_t hash, uint32_t value)
{
    uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                        (uint8_t)(value >> 24)};
    return fnvBytes(hash, bytes, 4);
}

struct LoadSink {
    uint32_t* rowHashes; /* one per bitmap row, 0 until delivered */
    int32_t rowCount;    /* entries of rowHashes */
    uint32_t delivery;
    int32_t batches;
    int32_t rows;
    int32_t runRows;
    int32_t contractBroken; /* a batch outside the bitmap or a wrong context */
};

static int32_t VX_CALL hashRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                                int32_t firstRow, int32_t rowCount, void* userData)
{
    LoadSink* sink = (LoadSink*)userData;
    if (context != sink || rows == nullptr || firstRow < 0 || rowCount < 1 ||
        rowCount > bitmap->height - firstRow || bitmap->height > sink->rowCount) {
        sink->contractBroken = 1;
        return FLT_BAD_REQUEST;
    }
    sink->delivery = fnvWord(sink->delivery, (uint32_t)firstRow);
    sink->delivery = fnvWord(sink->delivery, (uint32_t)rowCount);
    sink->batches++;
    sink->rows += rowCount;
    const uint8_t* row = rows;
    const uint64_t rowBits = (uint64_t)bitmap->width * (uint32_t)bitmap->bitsPerPixel;
    for (int32_t r = 0; r < rowCount; ++r) {
        uint32_t hash = kFnvOffset;
        if (flags & ROWS_RUNS) {
            uint32_t runs;
            memcpy(&runs, row, 4);
            hash = fnvBytes(hash, row, 4 + 2 * runs);
            row += 4 + 2 * (size_t)runs;
            sink->runRows++;
        } else {
            uint32_t whole = (uint32_t)(rowBits / 8);
            hash = fnvBytes(hash, row, whole);
            if (rowBits % 8) {
                uint8_t last = (uint8_t)(row[whole] & (0xFF00u >> (rowBits % 8)));
                hash = fnvBytes(hash, &last, 1);
            }
            row += bitmap->bytesPerLine;
        }
        sink->rowHashes[firstRow + r] = hash;
    }
    return 1;
}

static uint32_t paletteHash(const BitmapDesc* target)
{
    if (!target->palette)
        return 0;
    int32_t count = 0;
    const PaletteEntry* entries = hostPaletteEntries(target->palette, &count);
    if (!entries || count <= 0)
        return 0;
    return fnvBytes(kFnvOffset, (const uint8_t*)entries, (uint32_t)count * sizeof *entries);
}

/* One load of the page `load` describes, into a target prepared from that
 * description. */
static void printLoad(PageLoad* load, const char* name)
{
    HostStats before;
    hostGetStats(&before);
    const ImageInfo* info = &load->info;
    const int32_t page = load->pageNumber;
    const uint32_t optionFlags = load->optionFlags;

    LoadSink sink;
    memset(&sink, 0, sizeof sink);
    sink.delivery = kFnvOffset;
    sink.rowCount = info->height > 0 ? info->height : 0;
    sink.rowHashes = (uint32_t*)calloc((size_t)sink.rowCount + 1, sizeof *sink.rowHashes);
    if (!sink.rowHashes) {
        printf("load %s page=%d out-of-memory\n", name, (int)page);
        return;
    }
    /* A page without pixels still goes to the filter, whose answer is the line's. */
    prepareTarget(load, TARGET_WITHOUT_STORAGE);
    setRowReceiver(load, hashRows, &sink);
    FilterResult result = runLoad(load);

    uint32_t pixels = kFnvOffset;
    for (int32_t r = 0; r < sink.rowCount; ++r)
        pixels = fnvWord(pixels, sink.rowHashes[r]);
    free(sink.rowHashes);
    const BitmapDesc* target = &load->target;
    uint32_t palette = paletteHash(target);
    printf("load %s page=%d keep=%d result=%d bpp=%d size=%dx%d view=%d order=%d batches=%d "
           "rows=%d runrows=%d pixels=%08x delivery=%08x palette=%08x%s\n",
           name, (int)page, (optionFlags & LOAD_KEEP_ORIENTATION) ? 1 : 0, (int)result,
           (int)target->bitsPerPixel, (int)target->width, (int)target->height,
           (int)target->viewLayout, (int)target->colorOrder, (int)sink.batches, (int)sink.rows,
           (int)sink.runRows, (unsigned)pixels, (unsigned)sink.delivery, (unsigned)palette,
           sink.contractBroken ? " batch-outside-bitmap" : "");
    releasePageLoad(load);

    HostStats after;
    hostGetStats(&after);
    if (after.liveBlocks != before.liveBlocks || after.openHandles != before.openHandles ||
        after.liveBitmaps != before.liveBitmaps || after.livePalettes != before.livePalettes)
        printf("load %s page=%d leaked blocks=%lld handles=%lld bitmaps=%lld palettes=%lld\n", name,
               (int)page, (long long)(after.liveBlocks - before.liveBlocks),
               (long long)(after.openHandles - before.openHandles),
               (long long)(after.liveBitmaps - before.liveBitmaps),
               (long long)(after.livePalettes - before.livePalettes));
}

int printLoadTable(const FilterEntries* filter, const char* root, int count, char** names)
{
    static PageLoad load; /* 2.4 KB of host records: off the stack */
    int missing = 0;
    for (int i = 0; i < count; ++i) {
        char path[1024];
        if (snprintf(path, sizeof path, "%s/%s", root, names[i]) >= (int)sizeof path ||
            describePage(&load, filter, path, 1, 0) == FLT_OPEN_FAILED) {
            printf("load %s open=failed\n", names[i]);
            ++missing;
            continue;
        }
        for (int32_t page = 1; page <= kMaxLoadPages; ++page) {
            FilterResult described = describePage(&load, filter, path, page, 0);
            if (described != FLT_OK) {
                printf("load %s page=%d info=%d\n", names[i], (int)page, (int)described);
                break;
            }
            /* Past the last page fltInfo answers with the pages reached. */
            if (load.info.pageNumber != page)
                break;
            const bool reoriented =
                load.info.viewLayout != VIEW_TOP_LEFT || (load.info.infoFlags & INFO_REORIENT);
            printLoad(&load, names[i]);
            /* A host that keeps the stored orientation asks fltInfo so too. */
            if (reoriented &&
                describePage(&load, filter, path, page, LOAD_KEEP_ORIENTATION) == FLT_OK)
                printLoad(&load, names[i]);
        }
    }
    return missing;
}
