#pragma once

#include <QByteArray>
#include <QString>

// The container's password verifier: PBKDF2-HMAC-SHA256 with a random salt,
// written as "pbkdf2_sha256$<iterations>$<salt base64>$<hash base64>".
//
// Why so few iterations: the container's AES key is the zero-padded password
// itself and the header's filesize fixes the padding, so one AES block
// decryption of any non-empty container tests a password guess. No count here
// makes a container harder to attack; every iteration is paid again for each
// file of a batch. A few hundred keep one verifier near 0.1 ms and still cost
// a guesser more than that block, which matters only for an empty file's
// container, where the verifier is the one test there is.
constexpr int kVerifierIterations = 200;

// The most iterations a reader accepts. Earlier builds wrote 40,000, so their
// containers must stay readable; a crafted header still cannot make one check
// run longer than a fraction of a second.
constexpr int kVerifierMaxIterations = 400000;

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// `password` is the password text in UTF-8. Containers are written with the
// default count; another one serves tools that make containers to test with.
QString makeVerifier(const QByteArray& password, int iterations = kVerifierIterations);

// Match or no match; throws QovError for a verifier whose form or parameters
// are not ones this program writes.
bool checkVerifier(const QByteArray& password, const QString& verifier);
