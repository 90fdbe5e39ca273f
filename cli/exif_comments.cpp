/* EXIF and GPS comment values: numbers as the field's type wants them
 * (rationals as N/D or a decimal, GPS coordinates as D,M,S or decimal
 * degrees), texts with their terminating zero, checked against the
 * length the field must have. */
#include "cli/exif_comments.h"

#include <math.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>

#include "reader/tiff_names.h"
#include "save/exif_ifd.h"

namespace
{

/* Slots whose three rationals are a position in degrees, and the two
 * letters their reference takes. */
const struct {
    // The slot of the coordinate itself. Its reference letter is taken to sit in the slot just
    // before, which exifCommentBytes tests as slot + 1 == p.slot, so a new row needs that
    // neighbour.
    int slot;
    const char* hemispheres;
} kPositions[] = {
    {43, "NS"},
    {45, "EW"},
    {61, "NS"},
    {63, "EW"},
};
const int kTimeStampSlot = 48;
/* UserComment starts with its character code. */
const char kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
// 10^9 is the largest power of ten that 32 bits hold, signed or unsigned.
const uint32_t kMaxDenominatorDigits = 9;

// Lowest byte first. A rational is two calls, numerator and then denominator.
void putU32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back((uint8_t)(v >> (8 * i)));
}

/* A decimal number (digits, one optional point, optional sign) as an
 * exact fraction n / 10^k, k as large as n's 32 bits allow. */
bool parseDecimal(const std::string& text, bool allowNegative, int64_t* n, uint32_t* d)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    if (negative && !allowNegative)
        return false;
    // The limit is on the magnitude, so a signed field takes -2147483647 to 2147483647. As value
    // never passes 32 bits, value * 10 cannot overflow the int64_t.
    const int64_t limit = allowNegative ? 0x7FFFFFFFll : 0xFFFFFFFFll;
    int64_t value = 0;
    uint32_t denominator = 1;
    bool digits = false, point = false, fits = true;
    uint32_t fractionDigits = 0;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        digits = true;
        // Digits past the precision are dropped without rounding, yet the loop goes on so that a
        // stray character after them is still refused.
        if (!fits)
            continue;
        // Tested before the digit is taken in. 3.14159265358979 becomes 3141592653/1000000000
        // unsigned, but 314159265/100000000 signed, where a ninth decimal would pass the limit.
        if (point && (fractionDigits == kMaxDenominatorDigits || value * 10 + (c - '0') > limit ||
                      (uint64_t)denominator * 10 > 0xFFFFFFFFull)) {
            fits = false; /* further digits are below what 32 bits can say */
            continue;
        }
        value = value * 10 + (c - '0');
        // Only digits before the point get here too large; they cannot be dropped without changing
        // the size of the number, so the text is refused.
        if (value > limit)
            return false;
        if (point) {
            denominator *= 10;
            fractionDigits++;
        }
    }
    // Refuses an empty text, a lone sign and a lone point.
    if (!digits)
        return false;
    *n = negative ? -value : value;
    *d = denominator;
    return true;
}

/* N/D or a decimal. */
bool parseRational(const std::string& text, bool allowNegative, std::vector<uint8_t>* out)
{
    const size_t slash = text.find('/');
    int64_t n;
    uint32_t d;
    // Both sides of the slash must be whole, which a denominator of 1 shows: 1/250 passes, 1.5/2
    // does not. A second slash ends up in the right-hand part, where parseDecimal refuses it.
    if (slash != std::string::npos) {
        int64_t dn;
        uint32_t one;
        if (!parseDecimal(text.substr(0, slash), allowNegative, &n, &one) || one != 1 ||
            !parseDecimal(text.substr(slash + 1), false, &dn, &one) || one != 1 || dn == 0 ||
            dn > (allowNegative ? 0x7FFFFFFF : 0xFFFFFFFFll))
            return false;
        d = (uint32_t)dn;
    } else if (!parseDecimal(text, allowNegative, &n, &d)) {
        return false;
    }
    // Nothing is appended until the whole text has parsed. A negative numerator goes out as two's
    // complement: -0.5 is n = -5, d = 10, stored as FB FF FF FF 0A 00 00 00.
    putU32(out, (uint32_t)n);
    putU32(out, d);
    return true;
}

// Empty parts are kept, so "1,,2" gives three parts and an empty text gives one. The callers'
// counts therefore see a missing number, and parseDecimal refuses the empty part.
std::vector<std::string> split(const std::string& text, const char* separators)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

/* Decimal degrees as whole degrees, whole minutes and seconds to 1/10000. */
bool degreesToDms(const std::string& text, std::vector<uint8_t>* out)
{
    int64_t n;
    uint32_t d;
    if (!parseDecimal(text, false, &n, &d))
        return false;
    // 48.8584 gives 48 degrees, 51.504 minutes, so 51 whole minutes, and 0.504 * 60 = 30.24
    // seconds, written as 302400/10000.
    const double degrees = (double)n / d;
    if (degrees > 360.0)
        return false;
    const uint32_t whole = (uint32_t)floor(degrees);
    const double minutes = (degrees - whole) * 60.0;
    uint32_t wholeMinutes = (uint32_t)floor(minutes);
    uint32_t seconds = (uint32_t)llround((minutes - wholeMinutes) * 60.0 * 10000.0);
    // Rounding can reach a full 60 seconds: 0.016666666 degrees is 59.9999976 seconds, which
    // rounds to 600000 and becomes 1 minute 0 seconds.
    if (seconds >= 60u * 10000u) {
        seconds -= 60u * 10000u;
        wholeMinutes++;
    }
    putU32(out, whole);
    putU32(out, 1);
    putU32(out, wholeMinutes);
    putU32(out, 1);
    putU32(out, seconds);
    putU32(out, 10000);
    return true;
}

// Returns an empty text on success, else the words that exifCommentBytes puts after its "--comment
// NAME=VALUE: " prefix. The size of bytes afterwards includes the terminating zero.
std::string textBytes(const std::string& value, std::vector<uint8_t>* bytes)
{
    if (value.find('\0') != std::string::npos)
        return "a text without zero bytes";
    bytes->assign(value.begin(), value.end());
    bytes->push_back(0);
    return "";
}

} // namespace

// Table entries without an EXIF or GPS rule are passed over, so a name that belongs only to
// another kind of field gives -1.
int exifCommentSlot(const std::string& name)
{
    for (const CommentField& f : kCommentFields)
        if (exifFieldRule(f.slot) && strcasecmp(name.c_str(), f.name) == 0)
            return f.slot;
    return -1;
}

// The rule's type picks the parser. After a failure bytes may hold part of a value, for example
// the first rational of "1,x,3", so use it only when the returned text is empty.
std::string exifCommentBytes(int slot, const std::string& name, const std::string& value,
                             std::vector<uint8_t>* bytes)
{
    const CommentField* rule = exifFieldRule((uint32_t)slot);
    if (!rule)
        return name + " is not an EXIF or GPS field";
    bytes->clear();
    const std::string bad = "--comment " + name + "=" + value + ": ";
    switch (rule->type) {
    case TIFF_ASCII: {
        const std::string why = textBytes(value, bytes);
        if (!why.empty())
            return bad + why;
        // Length 2 is one character and its zero. The size test comes before strchr, so value[0]
        // exists, and textBytes has already refused a zero character, which strchr would otherwise
        // find at the end of the letters.
        if (rule->length == 2) {
            /* A reference: one letter; a position's is its hemisphere. */
            for (const auto& p : kPositions)
                if (slot + 1 == p.slot &&
                    (value.size() != 1 || !std::strchr(p.hemispheres, value[0])))
                    return bad + "a reference is one of the letters " + p.hemispheres;
            if (value.size() != 1)
                return bad + "a reference is one letter";
        } else if (rule->length != COMMENT_FREE_LENGTH && bytes->size() != rule->length) {
            // The rule's length counts the terminating zero, so a length of 20 asks for 19
            // characters.
            return bad + "needs " + std::to_string(rule->length - 1) +
                   " characters (YYYY:MM:DD HH:MM:SS)";
        }
        return "";
    }
    case TIFF_UNDEFINED:
        if (value.empty())
            return bad + "needs a value";
        // The code goes in first and the text is appended after it, with no terminating zero: "AB"
        // takes 8 + 2 = 10 bytes.
        if (rule->tag == TAG_USER_COMMENT)
            bytes->assign(kAsciiCode, kAsciiCode + sizeof kAsciiCode);
        bytes->insert(bytes->end(), value.begin(), value.end());
        return "";
    case TIFF_SHORT: {
        int64_t n;
        uint32_t d;
        // d != 1 turns away any decimals, even 2.0, which parses as 20/10.
        if (!parseDecimal(value, false, &n, &d) || d != 1 || n > 0xFFFF)
            return bad + "needs a whole number from 0 to 65535";
        // Low byte first, as in putU32: 400 is stored as 90 01.
        bytes->push_back((uint8_t)n);
        bytes->push_back((uint8_t)(n >> 8));
        return "";
    }
    case TIFF_BYTE: {
        const std::vector<std::string> parts = split(value, ".,");
        if (parts.size() != rule->length)
            return bad + "needs " + std::to_string(rule->length) +
                   (rule->length == 1 ? " number" : " numbers separated by dots") +
                   " from 0 to 255";
        for (const std::string& p : parts) {
            int64_t n;
            uint32_t d;
            if (!parseDecimal(p, false, &n, &d) || d != 1 || n > 255)
                return bad + "needs numbers from 0 to 255";
            bytes->push_back((uint8_t)n);
        }
        return "";
    }
    default:
        break;
    }
    // What is left is handled as rationals of 8 bytes each, so a rule length of 24 means three of
    // them.
    const bool signedValue = rule->type == TIFF_SRATIONAL;
    const uint32_t count = rule->length / 8;
    if (count == 1) {
        if (!parseRational(value, signedValue, bytes))
            return bad + (signedValue ? "needs N/D or a decimal number"
                                      : "needs N/D or a decimal number, not negative");
        return "";
    }
    bool position = false;
    for (const auto& p : kPositions)
        position = position || p.slot == slot;
    // Only the time stamp may use colons; elsewhere a colon stays inside its part and parseDecimal
    // refuses it.
    const std::vector<std::string> parts = split(value, slot == kTimeStampSlot ? ",:" : ",");
    // A single part is decimal degrees here, and N/D is refused because degreesToDms parses no
    // slash. With D,M,S each part keeps its own fraction: 30.24 seconds is stored as 3024/100.
    if (parts.size() == 1 && position) {
        if (!degreesToDms(value, bytes))
            return bad + "needs D,M,S or decimal degrees from 0 to 360 (the reference gives "
                         "the hemisphere)";
        return "";
    }
    if (parts.size() != count)
        return bad + (position ? "needs D,M,S or decimal degrees"
                               : "needs hours, minutes and seconds as H,M,S or H:M:S");
    for (const std::string& p : parts)
        if (!parseRational(p, false, bytes))
            return bad + "each part needs N/D or a decimal number, not negative";
    return "";
}
