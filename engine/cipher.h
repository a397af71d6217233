#pragma once

#include <QByteArray>

#include <cstddef>

struct evp_cipher_ctx_st;

constexpr int kAesBlockSize = 16;

// AES in CBC mode on whole blocks, one direction per object. The chaining
// value runs on from one call to the next, so a file treated chunk by chunk
// gives the same bytes as the file treated in one piece. Padding is not done
// here (see padding.h).
class AesCbc
{
public:
    enum class Direction { Encrypt, Decrypt };

    // Refuses a key of any length but 16, 24 or 32 bytes before the vector is
    // looked at.
    AesCbc(const QByteArray& key, const QByteArray& iv, Direction direction);
    ~AesCbc();
    AesCbc(const AesCbc&) = delete;
    AesCbc& operator=(const AesCbc&) = delete;

    // Works in place; `size` must be a multiple of the block size.
    void process(char* data, std::size_t size);
    QByteArray process(const QByteArray& data);

private:
    evp_cipher_ctx_st* m_ctx = nullptr;
};

// Bytes from the operating system's secure random source.
QByteArray randomBytes(int count);

// Overwrites a secret's bytes in a way the compiler keeps, then empties it.
// Only bytes that `secret` alone holds are reached: hand it over by moving.
void wipeSecret(QByteArray& secret);

// One known-answer encryption; throws QovError when the crypto library does
// not give the expected block, so a broken library is found at start-up.
void aesSelfTest();
