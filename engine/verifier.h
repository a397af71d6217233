#pragma once

#include <QByteArray>
#include <QString>

// The container's password verifier: PBKDF2-HMAC-SHA256 with a random salt,
// written as "pbkdf2_sha256$<iterations>$<salt base64>$<hash base64>".
//
// The container's AES key is the zero-padded password itself, so a slow
// verifier makes no container harder to attack; its cost is paid once per
// file of a batch. The count aims at about 10 ms on a current desktop core.
constexpr int kVerifierIterations = 40000;

// A verifier of a higher count than this is not one of ours: refusing it keeps
// a crafted header from making one check run for minutes.
constexpr int kVerifierMaxIterations = 10 * kVerifierIterations;

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// `password` is the password text in UTF-8.
QString makeVerifier(const QByteArray& password);

// Match or no match; throws QovError for a verifier whose form or parameters
// are not ones this program writes.
bool checkVerifier(const QByteArray& password, const QString& verifier);
