/* Entry points whose work is not built yet: each answers that the request
 * does not apply.  Each one goes when its real implementation lands. */
#include "vxtiff.h"

VXTIFF_API FilterResult VX_CALL fltStartSaveData(StreamSaveRequest* request) { return FLT_NOT_HANDLED; }
VXTIFF_API FilterResult VX_CALL fltSaveData(StreamSaveRequest* request) { return FLT_NOT_HANDLED; }
VXTIFF_API FilterResult VX_CALL fltStopSaveData(StreamSaveRequest* request) { return FLT_NOT_HANDLED; }
