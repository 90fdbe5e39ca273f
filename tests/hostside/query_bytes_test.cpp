/* queryTagBytes and queryCommentBytes against fake filters: the values go
 * into a buffer of exactly the size the first answer gives; a size larger
 * than the file is refused before anything is allocated or asked again,
 * and a second answer that disagrees with the first is not trusted. */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "hostside/comment_bytes.h"
#include "hostside/tag_bytes.h"

namespace
{

/* What the fake filter answers, and how it was asked. */
struct FakeAnswer {
    uint16_t type;
    uint32_t count;         /* tags: the value count; comments: the size */
    uint32_t countWithData; /* the second answer's count (or size) */
    // fakeGetTag copies all of these whatever counts it reports, so a case must not list more
    // bytes than its first count and type call for.
    std::vector<uint8_t> bytes;
    int calls = 0;
    int callsWithData = 0;
};

// The filter callbacks take no context argument, so the current case reaches them through this
// pointer. It must be set before a query, and is cleared once the local case table is done with.
thread_local FakeAnswer* gAnswer = nullptr;

FilterResult VX_CALL fakeGetTag(TagRequest* request)
{
    gAnswer->calls++;
    bool withData = request->data != nullptr;
    if (request->typeOut)
        *request->typeOut = gAnswer->type;
    if (request->countOut)
        *request->countOut = withData ? gAnswer->countWithData : gAnswer->count;
    if (withData) {
        gAnswer->callsWithData++;
        memcpy(request->data, gAnswer->bytes.data(), gAnswer->bytes.size());
    }
    return 1;
}

FilterResult VX_CALL fakeComment(CommentRequest* request)
{
    gAnswer->calls++;
    // Without a buffer the result itself carries the size, or an error code that the case stored
    // as unsigned and that is cast back here.
    if (request->buffer == nullptr)
        return (FilterResult)gAnswer->count;
    gAnswer->callsWithData++;
    // The copy is limited to the caller's buffer, but the reported size is countWithData
    // regardless: the differing case copies 8 bytes and claims 16.
    uint32_t size = request->bufferSize < gAnswer->bytes.size() ? request->bufferSize
                                                                : (uint32_t)gAnswer->bytes.size();
    memcpy(request->buffer, gAnswer->bytes.data(), size);
    return (FilterResult)gAnswer->countWithData;
}

TEST(QueryBytes, TagValuesGoIntoABufferOfTheirSize)
{
    const FilterEntries fake = {nullptr, nullptr, fakeGetTag, nullptr};
    // Sizes are count times the type's width: two DOUBLEs give 2 * 8 = 16. The LONG case gives
    // 0x40000000 * 4 = 2^32, which would wrap to 0 in 32 bits. The UINT64_MAX length keeps the
    // file-size limit from catching the last oversized case, so the 32-bit limit has to.
    struct Case {
        const char* name;
        FakeAnswer answer;
        uint64_t fileLength;
        FilterResult result;
        uint32_t size;
    } cases[] = {
        {"two DOUBLEs", {12, 2, 2, std::vector<uint8_t>(16, 7)}, 1000, 1, 16},
        {"ASCII", {2, 4, 4, {'a', 'b', 'c', 0}}, 1000, 1, 4},
        {"a type without values", {13, 3, 3, {}}, 1000, 1, 0},
        {"larger than the file", {4, 0x40000000u, 0x40000000u, {}}, 1000, FLT_READ_FAILED, 0},
        {"count times size past 32 bits",
         {12, 0x80000000u, 0x80000000u, {}},
         UINT64_MAX,
         FLT_READ_FAILED,
         0},
        {"the second answer differs",
         {3, 2, 3, std::vector<uint8_t>(4, 1)},
         1000,
         FLT_INVALID_FILE,
         0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        gAnswer = &c.answer;
        TagBytes got;
        EXPECT_EQ(queryTagBytes(&fake, "page.tif", 1, FMT_TIFF, 700, c.fileLength, &got), c.result);
        EXPECT_EQ(got.size, c.size);
        // A size refused on the first answer must not lead to a second call. The mismatch case
        // differs: it is found only after the values were asked for.
        if (c.result == FLT_READ_FAILED) {
            EXPECT_EQ(c.answer.callsWithData, 0);
        }
        // A type without values succeeds with size 0, so there is nothing to compare.
        if (c.result == 1 && c.size > 0) {
            EXPECT_EQ(memcmp(got.data, c.answer.bytes.data(), c.size), 0);
        }
        // Even when a buffer was already filled, as in the mismatch case, a failed query must hand
        // back no data.
        if (c.result != 1) {
            EXPECT_EQ(got.data, nullptr);
        }
        releaseTagBytes(&got);
    }
    gAnswer = nullptr;
}

TEST(QueryBytes, CommentItemsGoIntoABufferOfTheirSize)
{
    const FilterEntries fake = {nullptr, nullptr, nullptr, fakeComment};
    // The leading 0 in each answer fills the type field, which fakeComment does not read.
    struct Case {
        const char* name;
        FakeAnswer answer;
        uint64_t fileLength;
        FilterResult result;
        uint32_t size;
    } cases[] = {
        {"a text", {0, 5, 5, {'A', 'n', 'n', 'a', 0}}, 1000, 1, 5},
        {"absent", {0, 0, 0, {}}, 1000, 0, 0},
        {"a failure", {0, (uint32_t)FLT_READ_FAILED, 0, {}}, 1000, FLT_READ_FAILED, 0},
        {"larger than the file", {0, 5000, 5000, {}}, 1000, FLT_READ_FAILED, 0},
        {"the second answer differs",
         {0, 8, 16, std::vector<uint8_t>(8, 1)},
         1000,
         FLT_INVALID_FILE,
         0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        gAnswer = &c.answer;
        CommentBytes got;
        EXPECT_EQ(queryCommentBytes(&fake, "page.tif", 1, FMT_TIFF, 3, c.fileLength, &got),
                  c.result);
        EXPECT_EQ(got.size, c.size);
        if (c.result != 1) {
            EXPECT_EQ(got.data, nullptr);
            // Limits the no-second-call check to first answers above the file length, such as 5000
            // against 1000; the mismatch case has to make that call.
            if (c.answer.count > c.fileLength) {
                EXPECT_EQ(c.answer.callsWithData, 0);
            }
        } else {
            EXPECT_EQ(memcmp(got.data, c.answer.bytes.data(), c.size), 0);
        }
        releaseCommentBytes(&got);
    }
    const FilterEntries withoutComments = {nullptr, nullptr, nullptr, nullptr};
    CommentBytes none;
    // A filter with no comment entry gives 0, the same result as an absent comment.
    EXPECT_EQ(queryCommentBytes(&withoutComments, "page.tif", 1, FMT_TIFF, 3, 1000, &none), 0);
    gAnswer = nullptr;
}

} // namespace
