/* What a refusal of the filter means for the person who ran the command,
 * as the "what" of the one-line error (the FLT_ name follows it). */
#ifndef VXTIFF_CLI_REFUSAL_TEXT_H
#define VXTIFF_CLI_REFUSAL_TEXT_H

#include <string>

#include "cli/page_facts.h"
#include "vxtiff.h"

/* "floating-point samples are not supported", "not a TIFF file", ...;
 * the facts sharpen the text where the code alone has several causes. */
std::string refusalText(FilterResult code, const PageFacts& facts);

#endif
