/* TIFF's own names for the tag numbers, field types and field values the
 * filter reads and writes (TIFF 6.0 and its technical notes).  Code that
 * knows TIFF structure (reader/, load/, save/, meta/) says these names
 * instead of bare numbers; codecs/ and convert/ know none of them. */
#ifndef VXTIFF_READER_TIFF_NAMES_H
#define VXTIFF_READER_TIFF_NAMES_H

/* ---- the file's structure ---- */
#define TIFF_HEADER_BYTES 8   /* byte order, version, first IFD offset */
#define TIFF_VERSION      42
#define TIFF_FIRST_IFD_LINK 4 /* the header's first-IFD offset */
#define IFD_COUNT_BYTES   2u  /* an IFD's entry count */
#define IFD_ENTRY_BYTES   12u /* tag, field type, value count, value or offset */
#define IFD_LINK_BYTES    4u  /* the next-IFD offset after the entries */
#define IFD_VALUE_BYTES   4u  /* values of up to 4 bytes stand in the entry itself */

/* ---- tags ---- */
#define TAG_NEW_SUBFILE_TYPE       254
#define TAG_IMAGE_WIDTH            256
#define TAG_IMAGE_LENGTH           257
#define TAG_BITS_PER_SAMPLE        258
#define TAG_COMPRESSION            259
#define TAG_PHOTOMETRIC            262
#define TAG_FILL_ORDER             266
#define TAG_DOCUMENT_NAME          269
#define TAG_IMAGE_DESCRIPTION      270
#define TAG_MAKE                   271
#define TAG_MODEL                  272
#define TAG_STRIP_OFFSETS          273
#define TAG_ORIENTATION            274
#define TAG_SAMPLES_PER_PIXEL      277
#define TAG_ROWS_PER_STRIP         278
#define TAG_STRIP_BYTE_COUNTS      279
#define TAG_X_RESOLUTION           282
#define TAG_Y_RESOLUTION           283
#define TAG_PLANAR_CONFIG          284
#define TAG_PAGE_NAME              285
#define TAG_T4_OPTIONS             292
#define TAG_T6_OPTIONS             293
#define TAG_RESOLUTION_UNIT        296
#define TAG_PAGE_NUMBER            297
#define TAG_SOFTWARE               305
#define TAG_DATE_TIME              306
#define TAG_ARTIST                 315
#define TAG_HOST_COMPUTER          316
#define TAG_PREDICTOR              317
#define TAG_COLOR_MAP              320
#define TAG_TILE_WIDTH             322
#define TAG_TILE_LENGTH            323
#define TAG_TILE_OFFSETS           324
#define TAG_TILE_BYTE_COUNTS       325
#define TAG_INK_SET                332
#define TAG_EXTRA_SAMPLES          338
#define TAG_SAMPLE_FORMAT          339
#define TAG_YCBCR_COEFFICIENTS     529
#define TAG_YCBCR_SUBSAMPLING      530
#define TAG_YCBCR_POSITIONING      531
#define TAG_REFERENCE_BLACK_WHITE  532
#define TAG_COPYRIGHT              33432
#define TAG_EXIF_IFD               34665
#define TAG_GPS_IFD                34853

/* ---- field types ---- */
#define TIFF_BYTE      1
#define TIFF_ASCII     2
#define TIFF_SHORT     3
#define TIFF_LONG      4
#define TIFF_RATIONAL  5
#define TIFF_SBYTE     6
#define TIFF_UNDEFINED 7
#define TIFF_SSHORT    8
#define TIFF_SLONG     9
#define TIFF_SRATIONAL 10
#define TIFF_FLOAT     11
#define TIFF_DOUBLE    12

/* ---- Compression ---- */
#define COMPRESSION_NONE      1
#define COMPRESSION_CCITT_MH  2      /* Modified Huffman, byte-aligned rows */
#define COMPRESSION_CCITT_G3  3      /* T.4 */
#define COMPRESSION_CCITT_G4  4      /* T.6 */
#define COMPRESSION_LZW       5
#define COMPRESSION_PACKBITS  32773

/* ---- PhotometricInterpretation ---- */
#define PHOTOMETRIC_WHITE_IS_ZERO 0
#define PHOTOMETRIC_BLACK_IS_ZERO 1
#define PHOTOMETRIC_RGB           2
#define PHOTOMETRIC_PALETTE       3
#define PHOTOMETRIC_MASK          4
#define PHOTOMETRIC_SEPARATED     5  /* CMYK */
#define PHOTOMETRIC_YCBCR         6
#define PHOTOMETRIC_CIELAB        8

/* ---- Orientation: where row 0 and column 0 of the stored image are ---- */
#define ORIENTATION_TOP_LEFT     1
#define ORIENTATION_TOP_RIGHT    2
#define ORIENTATION_BOTTOM_RIGHT 3
#define ORIENTATION_BOTTOM_LEFT  4
#define ORIENTATION_LEFT_TOP     5
#define ORIENTATION_RIGHT_TOP    6
#define ORIENTATION_RIGHT_BOTTOM 7
#define ORIENTATION_LEFT_BOTTOM  8

/* ---- other field values ---- */
#define PLANAR_CHUNKY   1
#define PLANAR_SEPARATE 2
#define FILL_ORDER_MSB_FIRST 1
#define FILL_ORDER_LSB_FIRST 2
#define PREDICTOR_NONE       1
#define PREDICTOR_HORIZONTAL 2
#define RESOLUTION_UNIT_NONE       1
#define RESOLUTION_UNIT_INCH       2
#define RESOLUTION_UNIT_CENTIMETER 3
#define TIFF_DEFAULT_SAMPLE_BITS 1  /* BitsPerSample absent */
#define SAMPLE_FORMAT_UINT  1
#define SAMPLE_FORMAT_INT   2
#define SAMPLE_FORMAT_FLOAT 3
#define SAMPLE_FORMAT_VOID  4   /* undefined: read as unsigned */
#define SAMPLE_FORMAT_COMPLEX_INT   5
#define SAMPLE_FORMAT_COMPLEX_FLOAT 6
#define EXTRA_SAMPLE_UNSPECIFIED    0
#define EXTRA_SAMPLE_ASSOCIATED     1   /* premultiplied alpha */
#define EXTRA_SAMPLE_UNASSOCIATED   2
#define T4_OPTION_2D           0x1u
#define T4_OPTION_UNCOMPRESSED 0x2u
#define T4_OPTION_FILL_BITS    0x4u
#define T6_OPTION_UNCOMPRESSED 0x2u
#define YCBCR_POSITION_CENTERED 1
#define YCBCR_POSITION_COSITED  2

#endif
