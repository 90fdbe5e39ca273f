/* CCITT T.4 / T.6 code words, shared by the fax codec (Group 3 and 4) and
 * the filter's Modified Huffman codec (TIFF Compression 2).
 *
 * Each code is stored right-aligned in `bits`, `length` bits long, and is
 * sent most significant bit first.  Runs of 0..63 use a terminating code; a
 * longer run is sent as make-up codes (multiples of 64) followed by one
 * terminating code.  The extended make-up codes (1792..2560) are the same
 * for both colours; a run beyond 2560 repeats the 2560 code. */
#ifndef VX_FAX_CCITT_CODES_H
#define VX_FAX_CCITT_CODES_H

#include <stdint.h>

typedef struct CcittCode {
    uint16_t bits;
    uint8_t length;
    uint8_t reserved;
} CcittCode;

#define CCITT_TERMINATING_COUNT 64
#define CCITT_MAKEUP_COUNT 27           /* 64, 128, ... 1728 */
#define CCITT_EXTENDED_MAKEUP_COUNT 13  /* 1792, 1856, ... 2560 */
#define CCITT_MAKEUP_STEP 64
#define CCITT_LARGEST_MAKEUP 2560
#define CCITT_FIRST_EXTENDED_MAKEUP 1792  /* shared by both colours from here up */

/* The end-of-line code: eleven 0 bits and a 1. */
#define CCITT_EOL_BITS 0x001u
#define CCITT_EOL_LENGTH 12
#define CCITT_EOL_ZEROS (CCITT_EOL_LENGTH - 1)  /* an EOL: this many 0 bits, then a 1 */

/* White runs 0..63. */
inline constexpr CcittCode kCcittWhiteTerminating[CCITT_TERMINATING_COUNT] = {
    {0x35, 8, 0}, {0x07, 6, 0}, {0x07, 4, 0}, {0x08, 4, 0}, {0x0B, 4, 0}, {0x0C, 4, 0},
    {0x0E, 4, 0}, {0x0F, 4, 0}, {0x13, 5, 0}, {0x14, 5, 0}, {0x07, 5, 0}, {0x08, 5, 0},
    {0x08, 6, 0}, {0x03, 6, 0}, {0x34, 6, 0}, {0x35, 6, 0}, {0x2A, 6, 0}, {0x2B, 6, 0},
    {0x27, 7, 0}, {0x0C, 7, 0}, {0x08, 7, 0}, {0x17, 7, 0}, {0x03, 7, 0}, {0x04, 7, 0},
    {0x28, 7, 0}, {0x2B, 7, 0}, {0x13, 7, 0}, {0x24, 7, 0}, {0x18, 7, 0}, {0x02, 8, 0},
    {0x03, 8, 0}, {0x1A, 8, 0}, {0x1B, 8, 0}, {0x12, 8, 0}, {0x13, 8, 0}, {0x14, 8, 0},
    {0x15, 8, 0}, {0x16, 8, 0}, {0x17, 8, 0}, {0x28, 8, 0}, {0x29, 8, 0}, {0x2A, 8, 0},
    {0x2B, 8, 0}, {0x2C, 8, 0}, {0x2D, 8, 0}, {0x04, 8, 0}, {0x05, 8, 0}, {0x0A, 8, 0},
    {0x0B, 8, 0}, {0x52, 8, 0}, {0x53, 8, 0}, {0x54, 8, 0}, {0x55, 8, 0}, {0x24, 8, 0},
    {0x25, 8, 0}, {0x58, 8, 0}, {0x59, 8, 0}, {0x5A, 8, 0}, {0x5B, 8, 0}, {0x4A, 8, 0},
    {0x4B, 8, 0}, {0x32, 8, 0}, {0x33, 8, 0}, {0x34, 8, 0},
};

/* Black runs 0..63. */
inline constexpr CcittCode kCcittBlackTerminating[CCITT_TERMINATING_COUNT] = {
    {0x037, 10, 0}, {0x002, 3, 0},  {0x003, 2, 0},  {0x002, 2, 0},  {0x003, 3, 0},
    {0x003, 4, 0},  {0x002, 4, 0},  {0x003, 5, 0},  {0x005, 6, 0},  {0x004, 6, 0},
    {0x004, 7, 0},  {0x005, 7, 0},  {0x007, 7, 0},  {0x004, 8, 0},  {0x007, 8, 0},
    {0x018, 9, 0},  {0x017, 10, 0}, {0x018, 10, 0}, {0x008, 10, 0}, {0x067, 11, 0},
    {0x068, 11, 0}, {0x06C, 11, 0}, {0x037, 11, 0}, {0x028, 11, 0}, {0x017, 11, 0},
    {0x018, 11, 0}, {0x0CA, 12, 0}, {0x0CB, 12, 0}, {0x0CC, 12, 0}, {0x0CD, 12, 0},
    {0x068, 12, 0}, {0x069, 12, 0}, {0x06A, 12, 0}, {0x06B, 12, 0}, {0x0D2, 12, 0},
    {0x0D3, 12, 0}, {0x0D4, 12, 0}, {0x0D5, 12, 0}, {0x0D6, 12, 0}, {0x0D7, 12, 0},
    {0x06C, 12, 0}, {0x06D, 12, 0}, {0x0DA, 12, 0}, {0x0DB, 12, 0}, {0x054, 12, 0},
    {0x055, 12, 0}, {0x056, 12, 0}, {0x057, 12, 0}, {0x064, 12, 0}, {0x065, 12, 0},
    {0x052, 12, 0}, {0x053, 12, 0}, {0x024, 12, 0}, {0x037, 12, 0}, {0x038, 12, 0},
    {0x027, 12, 0}, {0x028, 12, 0}, {0x058, 12, 0}, {0x059, 12, 0}, {0x02B, 12, 0},
    {0x02C, 12, 0}, {0x05A, 12, 0}, {0x066, 12, 0}, {0x067, 12, 0},
};

/* White make-up runs 64..1728: index run / 64 - 1. */
inline constexpr CcittCode kCcittWhiteMakeUp[CCITT_MAKEUP_COUNT] = {
    {0x01B, 5, 0}, {0x012, 5, 0}, {0x017, 6, 0}, {0x037, 7, 0}, {0x036, 8, 0},
    {0x037, 8, 0}, {0x064, 8, 0}, {0x065, 8, 0}, {0x068, 8, 0}, {0x067, 8, 0},
    {0x0CC, 9, 0}, {0x0CD, 9, 0}, {0x0D2, 9, 0}, {0x0D3, 9, 0}, {0x0D4, 9, 0},
    {0x0D5, 9, 0}, {0x0D6, 9, 0}, {0x0D7, 9, 0}, {0x0D8, 9, 0}, {0x0D9, 9, 0},
    {0x0DA, 9, 0}, {0x0DB, 9, 0}, {0x098, 9, 0}, {0x099, 9, 0}, {0x09A, 9, 0},
    {0x018, 6, 0}, {0x09B, 9, 0},
};

/* Black make-up runs 64..1728: index run / 64 - 1. */
inline constexpr CcittCode kCcittBlackMakeUp[CCITT_MAKEUP_COUNT] = {
    {0x00F, 10, 0}, {0x0C8, 12, 0}, {0x0C9, 12, 0}, {0x05B, 12, 0}, {0x033, 12, 0},
    {0x034, 12, 0}, {0x035, 12, 0}, {0x06C, 13, 0}, {0x06D, 13, 0}, {0x04A, 13, 0},
    {0x04B, 13, 0}, {0x04C, 13, 0}, {0x04D, 13, 0}, {0x072, 13, 0}, {0x073, 13, 0},
    {0x074, 13, 0}, {0x075, 13, 0}, {0x076, 13, 0}, {0x077, 13, 0}, {0x052, 13, 0},
    {0x053, 13, 0}, {0x054, 13, 0}, {0x055, 13, 0}, {0x05A, 13, 0}, {0x05B, 13, 0},
    {0x064, 13, 0}, {0x065, 13, 0},
};

/* Make-up runs 1792..2560 of either colour: index (run - 1792) / 64. */
inline constexpr CcittCode kCcittExtendedMakeUp[CCITT_EXTENDED_MAKEUP_COUNT] = {
    {0x008, 11, 0}, {0x00C, 11, 0}, {0x00D, 11, 0}, {0x012, 12, 0}, {0x013, 12, 0},
    {0x014, 12, 0}, {0x015, 12, 0}, {0x016, 12, 0}, {0x017, 12, 0}, {0x01C, 12, 0},
    {0x01D, 12, 0}, {0x01E, 12, 0}, {0x01F, 12, 0},
};

/* Two-dimensional coding modes (T.4 section 4.2, T.6). */
typedef enum CcittMode {
    CCITT_MODE_PASS = 0,
    CCITT_MODE_HORIZONTAL,
    CCITT_MODE_V0,
    CCITT_MODE_VR1,
    CCITT_MODE_VR2,
    CCITT_MODE_VR3,
    CCITT_MODE_VL1,
    CCITT_MODE_VL2,
    CCITT_MODE_VL3,
    CCITT_MODE_EXTENSION,  /* 0000001 followed by three bits naming the extension */
    CCITT_MODE_COUNT
} CcittMode;

inline constexpr CcittCode kCcittModeCodes[CCITT_MODE_COUNT] = {
    {0x1, 4, 0},  /* pass        0001 */
    {0x1, 3, 0},  /* horizontal  001 */
    {0x1, 1, 0},  /* V0          1 */
    {0x3, 3, 0},  /* VR1         011 */
    {0x3, 6, 0},  /* VR2         000011 */
    {0x3, 7, 0},  /* VR3         0000011 */
    {0x2, 3, 0},  /* VL1         010 */
    {0x2, 6, 0},  /* VL2         000010 */
    {0x2, 7, 0},  /* VL3         0000010 */
    {0x1, 7, 0},  /* extension   0000001 */
};

/* Extension value of 2D uncompressed mode (0000001 111). */
#define CCITT_EXTENSION_UNCOMPRESSED 7u

/* The code of a make-up run (a multiple of 64, 64..2560) of either colour. */
static constexpr CcittCode ccittMakeUpCode(int32_t run, int32_t black) {
    if (run >= CCITT_FIRST_EXTENDED_MAKEUP)
        return kCcittExtendedMakeUp[(run - CCITT_FIRST_EXTENDED_MAKEUP) / CCITT_MAKEUP_STEP];
    return black ? kCcittBlackMakeUp[run / CCITT_MAKEUP_STEP - 1]
                 : kCcittWhiteMakeUp[run / CCITT_MAKEUP_STEP - 1];
}

#endif
