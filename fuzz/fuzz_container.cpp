// The container reader on arbitrary bytes: the bytes become a container in a
// folder of its own, and decrypt_file either succeeds or throws QovError.
// Either way the container stays as it was, nothing appears outside the
// folder and no temporary file is left; a success leaves exactly its output.

#include "fuzzing.h"
#include "qovencAndDec.h"
#include "qoverror.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir* g_root = nullptr; // holds only the folder "box"
QString g_box;
QString g_container;

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

[[noreturn]] void fail(const char* what, const QStringList& names = {})
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(names.join(QStringLiteral(" | "))));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static QTemporaryDir root;
    if (!root.isValid() || !QDir(root.path()).mkdir(QStringLiteral("box"))) {
        fail("cannot make the fuzzing folder");
    }
    g_root = &root;
    g_box = QDir(root.path()).filePath(QStringLiteral("box"));
    g_container = QDir(g_box).filePath(QStringLiteral("c.zkep"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    {
        QFile file(g_container);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            fail("cannot write the container");
        }
    }

    bool succeeded = false;
    try {
        decrypt_file(kFuzzPassword, g_container, QString(), kFuzzChunkSize);
        succeeded = true;
    } catch (const QovError&) {
    }

    if (entries(g_root->path()) != QStringList{QStringLiteral("box")}) {
        fail("a file appeared outside the container's folder", entries(g_root->path()));
    }
    QFile container(g_container);
    if (!container.open(QIODevice::ReadOnly) || container.readAll() != bytes) {
        fail("the container changed");
    }
    QStringList made = entries(g_box);
    made.removeOne(QStringLiteral("c.zkep"));
    if (made.size() != (succeeded ? 1 : 0)) {
        fail(succeeded ? "a success left other than one output" : "a failure left files", made);
    }
    for (const QString& name : made) {
        if (!QFile::remove(QDir(g_box).filePath(name))) {
            fail("cannot remove the output", made);
        }
    }
    return 0;
}
