// qov_add_decrypt on arbitrary text: it returns a text or throws QovError,
// and what it returns comes back unchanged through the writer.

#include "qoverror.h"
#include "scrambler.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString decoded;
    try {
        decoded = qov_add_decrypt(text, infopw);
    } catch (const QovError&) {
        return 0;
    }
    if (qov_add_decrypt(qov_add_encrypt(decoded, infopw), infopw) != decoded) {
        std::fprintf(stderr, "the writer does not give back what the reader read\n");
        std::abort();
    }
    return 0;
}
