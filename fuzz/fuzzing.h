#pragma once

#include <QByteArray>

// The password of every seed container, so that the fuzzer starts from
// containers whose verifier matches and reaches the ciphertext.
inline const QByteArray kFuzzPassword = QByteArrayLiteral("fuzz-password");

// Small chunks, so that short inputs already cross chunk boundaries.
constexpr qint64 kFuzzChunkSize = 64;
