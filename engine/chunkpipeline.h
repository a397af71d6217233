#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>

// What happens to each chunk of a file, in this order.
struct ChunkSteps
{
    // Fills `buffer` with chunk `index` and returns its length.
    std::function<std::size_t(qint64 index, char* buffer)> read;
    // Works on the chunk in place and returns its new length.
    std::function<std::size_t(qint64 index, char* buffer, std::size_t length)> transform;
    std::function<void(const char* data, std::size_t length)> write;
    // Runs once after the last write (e.g. to make sure the input has not
    // grown while it was read and written).
    std::function<void()> afterLastWrite;
};

// Runs `count` chunks through the steps, each in a buffer of `bufferSize`
// bytes. The outcome is that of the serial loop
//     read(0), transform(0), write(0), read(1), ..., write(count - 1), afterLastWrite()
// with the same bytes written in the same order, and of all the steps that
// fail, the one that comes first in that loop is the one rethrown; the steps
// after it have no effect on the outcome.
//
// With more than one chunk, reading and writing run on threads of their own
// beside `transform`, which runs on the calling thread, so that none of the
// three waits for the others; `afterLastWrite` runs on the calling thread once
// they have ended. Every thread has ended when the call returns.
// A file of one chunk or none runs the serial loop itself, and so does any
// file when the threads cannot be started.
void runChunks(qint64 count, std::size_t bufferSize, const ChunkSteps& steps);
