// Writes the seed corpus: containers made by our own encryptor with the
// fuzzing password, and digit forms made by our own header scrambler.
//
//   make_seeds <corpus folder>      (fills <folder>/container and <folder>/scrambler)
//
// A password check of a few hundred iterations still costs more than reading
// a short container, and seeds written by earlier builds carry verifiers of
// 40,000 iterations, about 20 ms a check. Beside the containers that encrypt_file
// writes, each plain file therefore also gets a container made by hand from
// the same parts with a verifier of one iteration: the reader accepts it,
// and mutations of it reach the ciphertext loop quickly.

#include "cipher.h"
#include "fuzzing.h"
#include "padding.h"
#include "qovencAndDec.h"
#include "qoverror.h"
#include "scrambler.h"
#include "verifier.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw QovError(QStringLiteral("cannot write ") + path);
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw QovError(QStringLiteral("cannot read ") + path);
    }
    return file.readAll();
}

QByteArray cheapContainer(const QString& extension, const QByteArray& plain)
{
    const QByteArray iv = randomBytes(kAesBlockSize);
    const QString info = qov_add_encrypt(extension + QLatin1Char('|') + makeVerifier(kFuzzPassword, 1), infopw);
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian(static_cast<quint64>(plain.size()), bytes.data());
    bytes += iv;
    bytes += (qovAdditionalInfo(QString::number(info.size())) + info).toLatin1();
    if (!plain.isEmpty()) {
        AesCbc aes(add_to_16(kFuzzPassword), iv, AesCbc::Direction::Encrypt);
        bytes += aes.process(pad(plain, kAesBlockSize));
    }
    return bytes;
}

void makeContainerSeeds(const QString& folder)
{
    struct Seed
    {
        const char* name;
        QString fileName;
        int size;
    };
    const Seed seeds[] = {
        {"empty", QStringLiteral("a.txt"), 0},
        {"one-byte", QStringLiteral("a.txt"), 1},
        {"one-block", QStringLiteral("a.txt"), 16},
        {"chunks", QStringLiteral("a.txt"), 200}, // crosses chunks of kFuzzChunkSize
        {"no-extension", QStringLiteral("README"), 33},
        {"chinese-extension", QStringLiteral("笔记.文档"), 20},
    };
    QTemporaryDir work;
    for (const Seed& seed : seeds) {
        QByteArray plain(seed.size, Qt::Uninitialized);
        for (int i = 0; i < plain.size(); ++i) {
            plain[i] = static_cast<char>('a' + i % 26);
        }
        const QString path = QDir(work.path()).filePath(seed.fileName);
        writeFile(path, plain);
        encrypt_file(kFuzzPassword, path);
        const QString name = QString::fromLatin1(seed.name);
        writeFile(QDir(folder).filePath(name), readFile(splitExtension(path).root + houzhui));
        writeFile(QDir(folder).filePath(name + QStringLiteral("-cheap")),
                  cheapContainer(splitExtension(path).extension, plain));
    }
}

void makeScramblerSeeds(const QString& folder)
{
    const QString texts[] = {
        QStringLiteral("|"),
        QStringLiteral(".txt|") + makeVerifier(kFuzzPassword),
        QStringLiteral(".文档|x"),
        QString(QChar(0)),
        QStringLiteral("A\u00e9\u4e2d\U0001F600"),
    };
    int n = 0;
    for (const QString& text : texts) {
        writeFile(QDir(folder).filePath(QStringLiteral("digits-%1").arg(n++)),
                  qov_add_encrypt(text, infopw).toLatin1());
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
        return 2;
    }
    const QDir corpus(QString::fromLocal8Bit(argv[1]));
    try {
        for (const char* sub : {"container", "scrambler"}) {
            if (!corpus.mkpath(QLatin1String(sub))) {
                throw QovError(QStringLiteral("cannot make ") + corpus.filePath(QLatin1String(sub)));
            }
        }
        makeContainerSeeds(corpus.filePath(QStringLiteral("container")));
        makeScramblerSeeds(corpus.filePath(QStringLiteral("scrambler")));
    } catch (const QovError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
