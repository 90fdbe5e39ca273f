/* The fax path of a save, through faxEncodePage. */
#include "save/fax_page.h"

#include "vxfax.h"

namespace
{

// Puts adapter callbacks between the fax library and the host. faxPage builds a Relay on its stack
// and passes its address as user data; the callbacks cast that back to reach the prepared buffers
// or the host's own getRow. The Relay must therefore outlive every callback, and it ends when
// faxPage returns.
struct Relay {
    SaveRequest* request; /* the host's request */
    BitmapDesc* working;
    uint8_t* rowBuffer;
    void* conversion;
};

int32_t VX_CALL relayBeginRows(BitmapDesc* bitmap, BitmapDesc** working, int32_t bitsPerPixel,
                               uint32_t* saveFlags, uint8_t** rowBuffer, int32_t oneRow,
                               void* userData, int32_t userValue, void** conversion)
{
    const Relay* relay = (const Relay*)userData;
    *working = relay->working;
    *rowBuffer = relay->rowBuffer;
    *conversion = relay->conversion;
    return FLT_OK;
}

int32_t VX_CALL relayEndRows(BitmapDesc* bitmap, BitmapDesc** working, uint32_t* saveFlags,
                             uint8_t** rowBuffer, void** conversion)
{
    return FLT_OK;
}

int32_t VX_CALL relayGetRow(BitmapDesc* bitmap, BitmapDesc* working, uint8_t* rowBuffer,
                            int32_t rowIndex, int32_t oneRow, uint32_t saveFlags, void* userData,
                            int32_t userValue, void* conversion)
{
    const SaveRequest* host = ((const Relay*)userData)->request;
    // Goes through the original request: the copy's getRow is this function and would recurse. The
    // host also gets its own userData here, not the Relay.
    return host->getRow(bitmap, working, rowBuffer, rowIndex, oneRow, saveFlags, host->userData,
                        host->userValue, conversion);
}

} // namespace

FilterResult faxPage(SaveRequest* request, int32_t file, int32_t mode, BitmapDesc* working,
                     uint8_t* rowBuffer, void* conversion, int32_t* byteCount)
{
    Relay relay = {request, working, rowBuffer, conversion};
    // A copy by value, so replacing the callbacks below leaves the host's request unchanged.
    SaveRequest copy = *request;
    copy.beginRows = relayBeginRows;
    copy.endRows = relayEndRows;
    copy.getRow = relayGetRow;
    copy.userData = &relay;
    const int32_t lsbFirst = (request->options.optionFlags & SAVE_FILL_LSB_FIRST) ? 1 : 0;
    // The Relay is both this argument and copy.userData, so the callbacks' cast holds for either.
    return faxEncodePage(&copy, file, request->bitmap, 1, mode, request->saveFlags, &relay,
                         request->userValue, byteCount, lsbFirst, 0, 0);
}
