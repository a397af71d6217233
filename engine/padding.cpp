/*
 * Implements PKCS#7 padding, with padInPlace and unpaddedLength doing the work on raw buffers. pad
 * and unpad wrap them, around a grown copy and a left slice of a QByteArray. Every entry point
 * first checks that the block size fits in a single nonzero padding byte.
 */
#include "padding.h"

#include "qoverror.h"

#include <cstring>

const QString MsgPaddingIncorrect = QStringLiteral("Padding is incorrect.");

namespace {

void checkBlockSize(int block_size)
{
    if (block_size < 1 || block_size > 255) {
        throw QovError(QStringLiteral("填充的块长度必须在1到255之间！"));
    }
}

} // namespace

int padInPlace(char* data, int length, int block_size)
{
    checkBlockSize(block_size);
    // Always adds 1 to block_size bytes. With a block size of 16, a length of 5 gives p = 11 and
    // returns 16, while a length of 32 gives p = 16 and returns 48.
    const int p = block_size - length % block_size;
    std::memset(data + length, p, static_cast<std::size_t>(p));
    return length + p;
}

int unpaddedLength(const char* data, int length, int block_size)
{
    checkBlockSize(block_size);
    if (length == 0) {
        throw QovError(QStringLiteral("Zero-length input cannot be unpadded"));
    }
    if (length % block_size != 0) {
        throw QovError(QStringLiteral("Input data is not padded"));
    }
    const int p = static_cast<unsigned char>(data[length - 1]);
    // Rejects a last byte of 0 and any count longer than the block or the data. A 16-byte buffer
    // ending in 16 bytes of 0x10 is all padding and unpads to 0.
    if (p < 1 || p > qMin(block_size, length)) {
        throw QovError(MsgPaddingIncorrect);
    }
    for (int i = length - p; i < length; ++i) {
        if (static_cast<unsigned char>(data[i]) != p) {
            throw QovError(QStringLiteral("PKCS#7 padding is incorrect."));
        }
    }
    return length - p;
}

QByteArray pad(const QByteArray& data_to_pad, int block_size)
{
    checkBlockSize(block_size);
    // Room for a full extra block, which is the most padInPlace can add; the resize then trims to
    // the padded length.
    QByteArray result(data_to_pad.size() + block_size, Qt::Uninitialized);
    std::memcpy(result.data(), data_to_pad.constData(), static_cast<std::size_t>(data_to_pad.size()));
    result.resize(padInPlace(result.data(), data_to_pad.size(), block_size));
    return result;
}

QByteArray unpad(const QByteArray& padded_data, int block_size)
{
    return padded_data.left(unpaddedLength(padded_data.constData(), padded_data.size(), block_size));
}
