#include <QtTest>
class TestCipher : public QObject { Q_OBJECT private slots: void nothing() {} };
QTEST_APPLESS_MAIN(TestCipher)
#include "tst_cipher.moc"
