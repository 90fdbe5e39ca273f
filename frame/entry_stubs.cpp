/* Entry points whose work is not built yet: each answers that the request
 * does not apply.  Each one goes when its real implementation lands. */
#include "vxtiff.h"

VXTIFF_API FilterResult VX_CALL fltComment(CommentRequest* request) { return FLT_NOT_HANDLED; }
VXTIFF_API FilterResult VX_CALL fltGetStamp(StampRequest* request) { return FLT_NOT_HANDLED; }
