#pragma once

#include <QByteArray>

// PKCS#7 padding. The batch worker reads the exact text of unpad's third
// check ("Padding is incorrect.") as a wrong password, so the four messages
// must stay as they are.
QByteArray pad(const QByteArray& data_to_pad, int block_size);
QByteArray unpad(const QByteArray& padded_data, int block_size);

// The same on a buffer in place, for the file loops. padInPlace needs room for
// `block_size` more bytes and returns the padded length; unpaddedLength runs
// unpad's checks and returns the length without the padding.
int padInPlace(char* data, int length, int block_size);
int unpaddedLength(const char* data, int length, int block_size);

extern const QString MsgPaddingIncorrect;
