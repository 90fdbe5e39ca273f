/* Decoding one IFD into the page descriptor: defaults, one read of all
 * entries, the action of each tag, and the end steps. */
#include "reader/ifd_fields.h"

#include "vxhost.h"

/* Every field an IFD sets starts from its default here, so that nothing of
 * a page decoded before (the same record serves a whole walk) carries over. */
static void setPageDefaults(TiffPage* page)
{
    page->width = -1;
    page->height = -1;
    page->compression = COMPRESSION_NONE;
    page->stripOffsets = nullptr;
    page->stripByteCounts = nullptr;
    page->stripCount = 0;
    page->samplesPerPixel = 1;
    page->rowsPerStrip = 0;
    page->colorMapOffset = 0;
    page->colorMapCount = 0;
    page->colorCount = 0;
    page->colorMapKept = 0;
    page->colorMapLargest = 0;
    page->photometric = PHOTOMETRIC_WHITE_IS_ZERO;
    page->planarConfig = 0;
    page->fillOrder = FILL_ORDER_MSB_FIRST;
    page->t4Options = 0;
    page->t6Options = 0;
    page->viewLayout = VIEW_TOP_LEFT;
    page->predictor = PREDICTOR_NONE;
    page->xResolution = 0;
    page->yResolution = 0;
    page->tileWidth = -1;
    page->orientation = ORIENTATION_TOP_LEFT;
    for (int32_t i = 0; i < TIFF_MAX_SAMPLES; ++i)
        page->bitsPerSample[i] = TIFF_DEFAULT_SAMPLE_BITS;
    page->bitsPerSampleCount = 0;
    page->fileBitsPerPixel = TIFF_DEFAULT_SAMPLE_BITS;
    page->extraSampleBits = 0;
    page->extraSampleCount = 0;
    page->sampleFormat = SAMPLE_FORMAT_UINT;
    page->pageFlags = PAGE_NO_COLORMAP;
    page->ycbcrSubsampleH = 2;
    page->ycbcrSubsampleV = 2;
    page->refBlackY = 0;
    page->refWhiteY = 255;
    page->refBlackCb = 128;
    page->refWhiteCb = 255;
    page->refBlackCr = 128;
    page->refWhiteCr = 255;
    page->lumaRed = 299;
    page->lumaGreen = 587;
    page->lumaBlue = 114;
    page->tiled = 0;
}

/* Tag, type and count in host order, and the value field by type.  0 for
 * field types whose entries are ignored. */
static int32_t prepareEntry(char order, const uint8_t* raw, IfdEntry* entry)
{
    entry->tag = decodeU16(order, raw);
    entry->type = decodeU16(order, raw + 2);
    entry->count = decodeU32(order, raw + 4);
    const uint8_t* field = raw + 8;
    for (int i = 0; i < 4; ++i)
        entry->bytes[i] = field[i];
    entry->shorts[0] = entry->shorts[1] = 0;
    switch (entry->type) {
    case TIFF_BYTE:
        /* Up to four bytes in the entry; past that the field is an offset. */
        entry->value = entry->count > 4 ? decodeU32(order, field) : decodeU32('I', field);
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        if (entry->count > 2) {
            entry->value = decodeU32(order, field);
        } else {
            entry->shorts[0] = decodeU16(order, field);
            entry->shorts[1] = entry->count == 2 ? decodeU16(order, field + 2) : 0;
            entry->value = (uint32_t)entry->shorts[0] | ((uint32_t)entry->shorts[1] << 16);
        }
        return 1;
    case TIFF_LONG:
    case TIFF_RATIONAL:
    case TIFF_SLONG:
    case TIFF_SRATIONAL:
        entry->value = decodeU32(order, field);
        return 1;
    default:
        return 0;
    }
}

static void takeOrientation(IfdDecode* decode, uint32_t value)
{
    TiffPage* page = decode->page;
    int32_t keep = decode->keepOrientation;
    page->viewLayout = VIEW_TOP_LEFT;
    page->orientation = (value >= ORIENTATION_TOP_RIGHT && value <= ORIENTATION_LEFT_BOTTOM)
                            ? (int32_t)value
                            : ORIENTATION_TOP_LEFT;
    switch (page->orientation) {
    case ORIENTATION_TOP_RIGHT:
        page->pageFlags |= PAGE_REORIENT;
        break;
    case ORIENTATION_BOTTOM_RIGHT:
        page->viewLayout = VIEW_BOTTOM_LEFT;
        page->pageFlags |= PAGE_REORIENT;
        break;
    case ORIENTATION_BOTTOM_LEFT:
        page->viewLayout = VIEW_BOTTOM_LEFT;
        break;
    case ORIENTATION_LEFT_TOP:
    case ORIENTATION_RIGHT_TOP:
        decode->swapPending = 1;
        page->pageFlags |= PAGE_REORIENT;
        if (keep)
            page->viewLayout = VIEW_RIGHT_TOP;
        break;
    case ORIENTATION_RIGHT_BOTTOM:
    case ORIENTATION_LEFT_BOTTOM:
        decode->swapPending = 1;
        page->pageFlags |= PAGE_REORIENT;
        if (keep)
            page->viewLayout = VIEW_LEFT_BOTTOM;
        break;
    default:
        break;
    }
}

/* XResolution or YResolution: numerator / denominator, truncated.  A
 * value outside the file gives 0, a zero denominator keeps what was there,
 * and a quotient beyond 31 bits is no usable resolution (0).  1, or the
 * host's failure to read a value the file holds. */
static int32_t takeResolution(IfdDecode* decode, uint32_t offset, int32_t* resolution)
{
    uint8_t rational[8];
    FilterResult read = readBytesInFile(&decode->reader, offset, rational, sizeof rational);
    if (read < 0)
        return read;
    if (read != FLT_OK) {
        *resolution = 0;
        return 1;
    }
    uint32_t numerator = decodeU32(decode->reader.byteOrder, rational);
    uint32_t denominator = decodeU32(decode->reader.byteOrder, rational + 4);
    if (denominator == 0)
        return 1;
    uint32_t quotient = numerator / denominator;
    *resolution = quotient > (uint32_t)INT32_MAX ? 0 : (int32_t)quotient;
    return 1;
}

static void takeColorMap(IfdDecode* decode, const IfdEntry* entry)
{
    TiffPage* page = decode->page;
    uint32_t count;
    if (entry->type == TIFF_SHORT) {
        /* Old writers set the top bit of a SHORT entry's offset: it is
         * cleared, unless the file is large enough to hold the offset as
         * stored (a map past 2 GiB). */
        const uint32_t stored = entry->value;
        const int32_t inFile = fileRangeInside(&decode->reader, stored, 2 * (entry->count & 0xFFFFu));
        page->colorMapOffset = stored > 0xFFFFu && !inFile ? stored & 0x7FFFFFFFu : stored;
        count = entry->count & 0xFFFFu;
    } else {
        page->colorMapOffset = entry->value;
        count = entry->count;
    }
    /* The 16-bit colour values must lie inside the file; a map that does
     * not is dropped and the page is read as grey. */
    uint64_t bytes = (uint64_t)count * 2u;
    if (count / 3 == 0 || bytes > decode->reader.fileLength ||
        !fileRangeInside(&decode->reader, page->colorMapOffset, (uint32_t)bytes)) {
        page->colorMapCount = 0;
        page->colorCount = 0;
        return;
    }
    page->colorMapCount = (int32_t)count;
    page->colorCount = (int32_t)(count / 3);
    page->pageFlags &= ~PAGE_NO_COLORMAP;
}

static void takeCompression(TiffPage* page, uint32_t value)
{
    page->compression = value;
    if (value == COMPRESSION_CCITT_MH || value == COMPRESSION_CCITT_G3 ||
        value == COMPRESSION_CCITT_G4) {
        /* CCITT: one 1-bit sample */
        page->bitsPerSample[0] = 1;
        page->bitsPerSampleCount = 1;
        page->fileBitsPerPixel = 1;
    }
}

static int32_t clampToInt32(uint32_t value)
{
    return value > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)value;
}

/* The action of one tag.  1 to go on, anything else ends the decode. */
static int32_t takeEntry(IfdDecode* decode, const IfdEntry* entry)
{
    TiffPage* page = decode->page;
    int32_t full = decode->fullMode;
    switch (entry->tag) {
    case TAG_IMAGE_WIDTH:
        page->width = page->imageWidth = page->tileWidth = clampToInt32(entry->value);
        return 1;
    case TAG_IMAGE_LENGTH:
        page->height = page->imageLength = clampToInt32(entry->value);
        return 1;
    case TAG_BITS_PER_SAMPLE:
        return takeBitsPerSample(decode, entry);
    case TAG_COMPRESSION:
        takeCompression(page, entry->value);
        return 1;
    case TAG_PHOTOMETRIC:
        page->photometric = (int32_t)entry->value;
        decode->photometricGiven = 1;
        return 1;
    case TAG_FILL_ORDER:
        if (full)
            page->fillOrder = (int32_t)entry->value;
        return 1;
    case TAG_STRIP_OFFSETS:
    case TAG_TILE_OFFSETS:
        if (!full)
            return 1;
        if (entry->tag == TAG_TILE_OFFSETS)
            page->tiled = 1;
        return takeStripTable(decode, entry, &page->stripOffsets, &decode->offsetsCount);
    case TAG_ORIENTATION:
        takeOrientation(decode, entry->value);
        return 1;
    case TAG_SAMPLES_PER_PIXEL:
        return takeSamplesPerPixel(decode, entry);
    case TAG_ROWS_PER_STRIP:
    case TAG_TILE_LENGTH:
        if (!full)
            return 1;
        if (entry->tag == TAG_TILE_LENGTH)
            page->tiled = 1;
        page->rowsPerStrip = (int32_t)entry->value;
        return 1;
    case TAG_STRIP_BYTE_COUNTS:
    case TAG_TILE_BYTE_COUNTS:
        if (!full)
            return 1;
        if (entry->tag == TAG_TILE_BYTE_COUNTS)
            page->tiled = 1;
        decode->byteCountsRead = 1;
        return takeStripTable(decode, entry, &page->stripByteCounts, &decode->byteCountsCount);
    case TAG_X_RESOLUTION:
        return takeResolution(decode, entry->value, &page->xResolution);
    case TAG_Y_RESOLUTION:
        return takeResolution(decode, entry->value, &page->yResolution);
    case TAG_PLANAR_CONFIG:
        if (full)
            page->planarConfig = (int32_t)entry->value;
        return 1;
    case TAG_T4_OPTIONS:
        page->t4Options = entry->value;
        return 1;
    case TAG_T6_OPTIONS:
        page->t6Options = entry->value;
        return 1;
    case TAG_RESOLUTION_UNIT:
        decode->resolutionUnit = entry->value;
        return 1;
    case TAG_PREDICTOR:
        if (full)
            page->predictor = (int32_t)entry->value;
        return 1;
    case TAG_COLOR_MAP:
        takeColorMap(decode, entry);
        return 1;
    case TAG_TILE_WIDTH:
        if (!full)
            return 1;
        page->tiled = 1;
        page->tileWidth = clampToInt32(entry->value);
        return 1;
    case TAG_EXTRA_SAMPLES:
        takeExtraSamples(decode, entry);
        return 1;
    case TAG_SAMPLE_FORMAT:
        return takeSampleFormat(decode, entry);
    case TAG_YCBCR_COEFFICIENTS:
        return full ? takeYCbCrCoefficients(decode, entry) : 1;
    case TAG_YCBCR_SUBSAMPLING:
        return takeYCbCrSubSampling(decode, entry);
    case TAG_REFERENCE_BLACK_WHITE:
        return full ? takeReferenceBlackWhite(decode, entry) : 1;
    case TAG_EXIF_IFD:
        page->pageFlags |= PAGE_EXIF;
        return 1;
    default:
        return 1;
    }
}

static int32_t isSaneDimension(int32_t value)
{
    return value >= 1 && value <= TIFF_MAX_DIMENSION;
}

static int32_t inchesFromCentimetres(int32_t resolution)
{
    int64_t perInch = ((int64_t)resolution * 254 + 50) / 100;
    return perInch > INT32_MAX ? 0 : (int32_t)perInch;
}

static void exchange(int32_t* a, int32_t* b)
{
    int32_t keep = *a;
    *a = *b;
    *b = keep;
}

/* End steps after the last entry.  The dimension check comes first: every
 * later step multiplies by them. */
static int32_t finishPage(IfdDecode* decode, uint32_t nextField)
{
    TiffPage* page = decode->page;
    if (!isSaneDimension(page->imageWidth) || !isSaneDimension(page->imageLength) ||
        page->width == -1 || page->height == -1)
        return FLT_INVALID_FILE;
    if (decode->swapPending && !decode->keepOrientation) {
        exchange(&page->width, &page->height);
        exchange(&page->xResolution, &page->yResolution);
    }
    int32_t result = settleSamples(decode);
    if (result != 1)
        return result;
    if (decode->fullMode) {
        if (!decode->byteCountsRead) {
            result = completeByteCounts(decode);
            if (result != 1)
                return result;
        }
        result = settleStripLayout(decode);
        if (result != 1)
            return result;
        if (page->colorMapCount != 0) {
            result = readColorMapValues(decode->reader.file, decode->reader.byteOrder, page);
            if (result != 1)
                return result;
        }
    }
    /* nextField lies inside the file (the entries were): only the host can
     * fail here. */
    result = seekReader(&decode->reader, nextField);
    if (result != FLT_OK)
        return result;
    if (decode->resolutionUnit == RESOLUTION_UNIT_CENTIMETER) {
        page->xResolution = inchesFromCentimetres(page->xResolution);
        page->yResolution = inchesFromCentimetres(page->yResolution);
    }
    return 1;
}

void releaseStripTables(TiffPage* page)
{
    if (page->stripOffsets != nullptr)
        hostFree(page->stripOffsets);
    if (page->stripByteCounts != nullptr)
        hostFree(page->stripByteCounts);
    page->stripOffsets = nullptr;
    page->stripByteCounts = nullptr;
}

static int32_t decodeEntries(IfdDecode* decode, const uint8_t* entries, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        IfdEntry entry;
        if (!prepareEntry(decode->reader.byteOrder, entries + IFD_ENTRY_BYTES * i, &entry))
            continue;
        int32_t result = takeEntry(decode, &entry);
        if (result != 1)
            return result;
    }
    return 1;
}

int32_t decodeIfd(int32_t file, const IfdCursor* cursor, TiffPage* page, int32_t mode,
                  int32_t keepOrientation)
{
    /* The user of the record has released the tables of an earlier page. */
    setPageDefaults(page);

    IfdDecode decode = {};
    decode.page = page;
    decode.fullMode = mode == IFD_MODE_FULL;
    decode.keepOrientation = keepOrientation != 0;
    decode.resolutionUnit = RESOLUTION_UNIT_INCH;
    uint32_t fileLength = cursor->fileLength > 0 ? (uint32_t)cursor->fileLength : 0u;
    attachFileReader(&decode.reader, file, fileLength, 0, cursor->byteOrder);

    /* A negative count is one above 32767; an IFD without entries describes
     * no image. */
    if (cursor->entryCount <= 0 || cursor->ifdOffset < TIFF_HEADER_BYTES ||
        cursor->ifdOffset > UINT32_MAX - IFD_COUNT_BYTES)
        return 0;
    uint32_t count = (uint32_t)cursor->entryCount;
    uint32_t firstEntry = (uint32_t)cursor->ifdOffset + IFD_COUNT_BYTES;
    uint32_t entryBytes = IFD_ENTRY_BYTES * count;
    if (!fileRangeInside(&decode.reader, firstEntry, entryBytes))
        return 0;
    uint8_t* entries = (uint8_t*)hostAlloc(entryBytes);
    if (entries == nullptr)
        return FLT_NO_MEMORY;
    /* The entries lie inside the file: a failing read is the host's. */
    int32_t result = readBytesAt(&decode.reader, firstEntry, entries, entryBytes);
    if (result == 1)
        result = decodeEntries(&decode, entries, count);
    hostFree(entries);
    if (result == 1)
        result = finishPage(&decode, firstEntry + entryBytes);
    if (result != 1)
        releaseStripTables(page);
    return result;
}
