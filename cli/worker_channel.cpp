/*
 * Packs a list of words into one length-prefixed frame and reads such a frame back piece by piece,
 * both sides checking the same bounds so that a frame sent is one the reader accepts.
 */
#include "cli/worker_channel.h"

#include <cstring>

#include "cli/whole_transfer.h"

namespace
{

void appendCount(std::string* frame, uint32_t value)
{
    frame->append((const char*)&value, sizeof value);
}

bool receiveCount(int fd, uint32_t* value)
{
    return readWhole(fd, (char*)value, sizeof *value);
}

} // namespace

bool sendWords(int fd, const std::vector<std::string>& words)
{
    if (words.size() > kMaxFrameWords)
        return false;
    std::string frame;
    appendCount(&frame, (uint32_t)words.size());
    for (const std::string& word : words) {
        // Words are checked while the frame is still only in memory, so a refused list puts no
        // bytes on the channel.
        if (word.size() > kMaxWordBytes)
            return false;
        appendCount(&frame, (uint32_t)word.size());
        frame += word;
    }
    /* One send for the whole frame: the reader wakes once. */
    return sendWhole(fd, frame.data(), frame.size());
}

// After a false return, words may still hold those read before the failure.
bool receiveWords(int fd, std::vector<std::string>* words)
{
    words->clear();
    uint32_t count = 0;
    if (!receiveCount(fd, &count) || count > kMaxFrameWords)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t length = 0;
        if (!receiveCount(fd, &length) || length > kMaxWordBytes)
            return false;
        std::string word(length, '\0');
        if (length > 0 && !readWhole(fd, &word[0], length))
            return false;
        words->push_back(std::move(word));
    }
    return true;
}
