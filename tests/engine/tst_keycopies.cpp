// The engine's own copies of the key are wiped when they go. This program
// has an OPENSSL_cleanse of its own, which takes the place of the library's
// for the engine: it records what it is asked to wipe, then wipes it.

#include "containertest.h"
#include "qovencAndDec.h"

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/crypto.h>

#include <mutex>

namespace {

std::mutex g_wipesMutex;
QList<QByteArray> g_wipes; // what each wipe found, before it wiped it

QList<QByteArray> takeWipes()
{
    const std::lock_guard<std::mutex> lock(g_wipesMutex);
    QList<QByteArray> wipes;
    wipes.swap(g_wipes);
    return wipes;
}

} // namespace

extern "C" void OPENSSL_cleanse(void* ptr, size_t len)
{
    {
        const std::lock_guard<std::mutex> lock(g_wipesMutex);
        g_wipes.append(QByteArray(static_cast<const char*>(ptr), static_cast<int>(len)));
    }
    volatile auto* bytes = static_cast<volatile unsigned char*>(ptr);
    for (size_t i = 0; i < len; ++i) {
        bytes[i] = 0;
    }
}

class TestKeyCopies : public QObject
{
    Q_OBJECT

private slots:
    void paddedKeyIsWiped_data();
    void paddedKeyIsWiped();
};

void TestKeyCopies::paddedKeyIsWiped_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QByteArray>("password");

    // Padded to 16 and to 32 bytes. (A password of whole blocks is its own
    // padded key, and the verifier's hash wipes a copy of the password: such
    // a row would pass without the engine's wipe.)
    for (const QByteArray& password : {QByteArray("岚匣"), QByteArray(17, 'k')}) {
        QTest::addRow("encrypt, %d bytes", int(password.size())) << true << password;
        QTest::addRow("decrypt, %d bytes", int(password.size())) << false << password;
    }
}

void TestKeyCopies::paddedKeyIsWiped()
{
    QFETCH(bool, encrypt);
    QFETCH(QByteArray, password);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("a.txt"));
    QVERIFY(writeFile(plain, sample(1000)));
    if (!encrypt) {
        encrypt_file(password, plain);
    }
    takeWipes();

    if (encrypt) {
        encrypt_file(password, plain);
    } else {
        decrypt_file(password, dir.filePath(QStringLiteral("a.zkep")));
    }
    QVERIFY(takeWipes().contains(add_to_16(password)));
    QCOMPARE(readFile(plain), sample(1000));
}

QTEST_APPLESS_MAIN(TestKeyCopies)
#include "tst_keycopies.moc"
